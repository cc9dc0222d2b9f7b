#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clock.h"
#include "http_client.h"
#include "json_text.h"
#include "web_fetch.h"

namespace quillmere {

// Where the Spotify accounts service and the Web API live. Tests and
// developers point these at stand-ins through the environment.
struct SpotifyAddresses {
  std::string accounts;  // the accounts service, without a final "/"
  std::string api;       // the Web API including its version path "/v1"
};

inline constexpr std::string_view kStandardSpotifyAccounts =
    "https://accounts.spotify.com";
inline constexpr std::string_view kStandardSpotifyApi =
    "https://api.spotify.com/v1";

// QUILLMERE_SPOTIFY_ACCOUNTS and QUILLMERE_SPOTIFY_API when set, else the
// standard addresses. Read once, when the service is built.
SpotifyAddresses spotify_addresses_from_environment();

// A token is renewed this long before Spotify would stop taking it, so it
// never runs out in the middle of a search.
inline constexpr std::chrono::seconds kTokenEarlyExpiry{60};
inline constexpr std::chrono::milliseconds kTokenRequestLimit =
    std::chrono::seconds(10);
inline constexpr std::chrono::milliseconds kApiCallLimit =
    std::chrono::seconds(8);

using QueryFields = std::vector<std::pair<std::string, std::string>>;

// How a form or query writes a space: "+" (Python-style, as Spotify's own
// examples write the scope list) or "%20".
enum class SpaceEncoding { kPlus, kPercent };

std::string encode_fields(const QueryFields& fields, SpaceEncoding spaces);

// --- The accounts service's token endpoint --------------------------------

struct TokenReply {
  int status = 0;            // the HTTP status; 0 when no answer came
  std::optional<Json> json;  // set when a non-error answer parsed
  std::string error;         // why there is no `json`
  // A 400's `error_description`: Spotify's own reason (an expired code, a
  // wrong redirect address), cut to 200 characters.
  std::string description;
};

// One form POST to `accounts` + "/api/token". `basic_credentials`
// ("id:secret"), when given, goes in a Basic Authorization header.
TokenReply request_token(
    HttpClient& http, std::string_view accounts, const QueryFields& fields,
    std::chrono::milliseconds limit,
    const std::optional<std::string>& basic_credentials = std::nullopt);

// --- Tokens ---------------------------------------------------------------

// One access token, kept until shortly before it runs out. Where a fresh one
// comes from is the cache's source: the account's refresh, or the developer
// credentials. The cache's lock is never held over the source: a caller that
// wants one refresh at a time holds its own lock around token().
class TokenCache {
 public:
  // Asks the accounts service for a token: its answer (an object with
  // `access_token` and `expires_in`), or why none came.
  using Source = std::function<WebOutcome<Json>()>;

  TokenCache(const Clock& clock, Source source);
  TokenCache(const TokenCache&) = delete;
  TokenCache& operator=(const TokenCache&) = delete;

  // The cached token while it is good, else a fresh one from the source.
  WebOutcome<std::string> token();
  // Keeps the answer's access token for its `expires_in` seconds (an hour
  // when it names none) less kTokenEarlyExpiry.
  void keep(const Json& answer);
  // Forgets `token` after a 401; a token fetched meanwhile by another call
  // is still good.
  void drop(std::string_view token);
  void forget();

 private:
  std::string cached() const;

  const Clock& clock_;
  Source source_;
  mutable std::mutex mutex_;
  std::string token_;
  Clock::TimePoint expiry_{};
};

// The developer credentials' token source: the client-credentials grant for
// the app `client_id`.
TokenCache::Source client_credentials_source(HttpClient& http,
                                             std::string accounts,
                                             std::string client_id,
                                             std::string client_secret,
                                             std::chrono::milliseconds limit);

// One Web API answer: status 0 when no call was made or no answer came;
// `body` is null when the answer had none.
struct ApiReply {
  int status = 0;
  Json body;
};

// Requests to one Web API address, each carrying the token it is given.
class SpotifyWebApi {
 public:
  // Told the answer's text when Spotify refuses the app (403).
  using RefusalNote = std::function<void(std::string_view error_text)>;

  SpotifyWebApi(HttpClient& http, std::string base, SpaceEncoding spaces,
                TokenCache& tokens, RefusalNote on_refused = {});
  SpotifyWebApi(const SpotifyWebApi&) = delete;
  SpotifyWebApi& operator=(const SpotifyWebApi&) = delete;

  // One call, read the account's way: a 401 drops the token from the cache,
  // a 403 is noted, and an error's body comes back as JSON or as a short
  // message, so the caller can tell Spotify's reasons apart.
  ApiReply call(std::string_view token, std::string_view method,
                std::string_view path, const QueryFields& params = {},
                const std::optional<Json>& body = std::nullopt,
                std::chrono::milliseconds limit = kApiCallLimit);

  // One GET read as found or not (see fetch_json).
  WebOutcome<Json> fetch(std::string_view token, std::string_view path,
                         const QueryFields& params,
                         std::chrono::milliseconds limit);

 private:
  HttpRequest request(std::string_view token, std::string_view method,
                      std::string_view path, const QueryFields& params,
                      const std::optional<Json>& body,
                      std::chrono::milliseconds limit) const;

  HttpClient& http_;
  std::string base_;
  SpaceEncoding spaces_;
  TokenCache& tokens_;
  RefusalNote on_refused_;
};

// --- Track search ---------------------------------------------------------

// Where the market goes among a search page's fields.
enum class MarketField { kLast, kAfterType };

// What a failed page does to the search.
enum class PageFailures {
  kFirstPageDecides,  // the first page's failure fails it; later ones are
                      // left out
  kAnyPageFails,      // any page's failure fails it: no partial results
};

// How a paged track search asks: `pages` requests of `page_size` results
// each, sent at once.
struct SearchPaging {
  int page_size = 0;
  int pages = 0;
  std::string market;  // "from_token", or a country
  MarketField market_field = MarketField::kLast;
  PageFailures failures = PageFailures::kFirstPageDecides;
};

// Asks for one page with these fields: its body, or why there is none.
using SearchPageFetch =
    std::function<WebOutcome<Json>(const QueryFields& fields)>;

// The track items of every page in page order, each link once (items without
// one are left out); or the failure that fails the search.
WebOutcome<std::vector<Json>> paged_track_search(std::string_view query,
                                                 const SearchPaging& paging,
                                                 const SearchPageFetch& fetch);

}  // namespace quillmere
