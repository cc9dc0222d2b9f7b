#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clock.h"
#include "http_client.h"
#include "http_types.h"
#include "log.h"
#include "process.h"
#include "result.h"

namespace quillmere {

using namespace std::chrono_literals;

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

inline constexpr std::string_view kSpotifyScopes =
    "user-read-playback-state user-read-currently-playing "
    "user-modify-playback-state";
// A Development Mode app may ask for at most ten results per request.
inline constexpr int SEARCH_PAGE = 10;
inline constexpr int SEARCH_TOTAL = 50;
inline constexpr std::chrono::seconds kPendingSignInLifetime = 600s;
// A token is renewed this long before Spotify would stop taking it, so it
// never runs out in the middle of a search.
inline constexpr std::chrono::seconds kTokenEarlyExpiry = 60s;
inline constexpr std::chrono::milliseconds kTokenRequestLimit = 10s;
inline constexpr std::chrono::milliseconds kApiCallLimit = 8s;
inline constexpr BodyBounds kAccountBody{0, 8191};

using QueryFields = std::vector<std::pair<std::string, std::string>>;

// One Web API answer: status 0 when no call was made or no answer came;
// `body` is null when the answer had none.
struct ApiReply {
  int status = 0;
  Json body;
};

enum class AccountSearchOutcome {
  kFound,
  kFailed,           // `message` says why; the caller shows it
  kUseOtherSources,  // Spotify refused the account: search elsewhere
};

struct AccountSearch {
  AccountSearchOutcome outcome = AccountSearchOutcome::kFailed;
  std::vector<Json> items;  // track items, exact matches first
  std::string message;
};

// The optional link to the person's own Spotify account: PKCE sign-in, the
// tokens, and the Web API calls built on them. Tokens stay in the account
// file and in memory; nothing this class answers to the page contains one.
class SpotifyAccount {
 public:
  SpotifyAccount(HttpClient& http, CommandRunner& runner, const Clock& clock,
                 std::filesystem::path data_dir, const Log& log,
                 SpotifyAddresses addresses);
  SpotifyAccount(const SpotifyAccount&) = delete;
  SpotifyAccount& operator=(const SpotifyAccount&) = delete;

  // Removes the account file's temporary twin, which a writer killed
  // mid-save leaves behind with the tokens in it.
  void remove_stale_twin();

  std::string client_id() const;
  // A Client ID and a refresh token are stored.
  bool connected() const;
  // Connected and not blocked by Spotify: worth calling the Web API.
  bool usable() const;

  [[nodiscard]] Status set_client_id(std::string_view cid);
  [[nodiscard]] Status disconnect();

  // A valid access token, refreshed when needed, or empty text.
  std::string access_token();

  // One Web API call. A 401 drops the cached token; a 403 notes the block.
  ApiReply api(std::string_view method, std::string_view path,
               const QueryFields& params = {},
               const std::optional<Json>& body = std::nullopt,
               std::chrono::milliseconds limit = kApiCallLimit);

  static std::string redirect_uri(uint16_t port);
  // The authorization address to open in the person's browser.
  [[nodiscard]] Result<std::string> begin_login(uint16_t port);
  [[nodiscard]] Status finish_login(const QueryFields& params);
  Json status(uint16_t port) const;

  // A Web API track or episode object as a track item; nothing for anything
  // that is not an object.
  static std::optional<Json> describe(const Json& item);
  // The smallest picture at least `wanted_width` wide, else the largest.
  static std::string art(const Json& images, int wanted_width = 300);

  std::optional<Json> next_up();
  AccountSearch search(std::string_view query);
  // True when the account has started playing the item.
  bool play(std::string_view uri);

  // Answers /callback and every path under /api/spotify/.
  Reply route(const Request& request);

 private:
  struct PendingSignIn {
    std::string verifier;
    std::string redirect;
    Clock::TimePoint created;
  };
  struct TokenReply {
    int status = 0;            // the HTTP status; 0 when no answer came
    std::optional<Json> json;  // set when a non-error answer parsed
    std::string error;         // why there is no `json`
    // A 400's `error_description`: Spotify's own reason (an expired code, a
    // wrong redirect address), cut to kTokenErrorCap characters.
    std::string description;
  };

  Json read_file() const;
  [[nodiscard]] Status write_file(const Json& account);
  TokenReply post_form(const QueryFields& fields);
  [[nodiscard]] Status store_tokens(const Json& reply);
  void note_block(std::string_view error_text);
  std::string cached_token() const;
  void cache_token(std::string token, Clock::TimePoint expiry);
  void drop_cached_token(std::string_view token);

  Reply callback_page(const Request& request);
  Reply client_route(const Request& request);
  Reply connect_route(const Request& request);
  Reply disconnect_route(const Request& request);

  HttpClient& http_;
  CommandRunner& runner_;
  const Clock& clock_;
  std::filesystem::path data_dir_;
  const Log& log_;
  SpotifyAddresses addresses_;

  // The account lock: the file, the pending sign-ins and every refresh.
  mutable std::recursive_mutex lock_;
  std::map<std::string, PendingSignIn> pending_;

  // The token cache has a lock of its own, so a 401 can drop the token
  // without waiting behind a refresh.
  mutable std::mutex cache_mutex_;
  std::string token_;
  Clock::TimePoint token_expiry_{};

  // At most one sign-in failure entry per second reaches the log.
  LogThrottle failure_log_{clock_, std::chrono::seconds(1)};
};

}  // namespace quillmere
