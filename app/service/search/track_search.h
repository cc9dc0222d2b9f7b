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
#include "spotify_account.h"

namespace quillmere {

using namespace std::chrono_literals;

// No reply ever carries more results than this.
inline constexpr size_t MAX_RESULTS = 200;
inline constexpr std::chrono::milliseconds kSearchRequestLimit = 8s;
inline constexpr std::string_view kSearchUserAgent = "Quillmere/1.0";

inline constexpr std::string_view kAppleCatalogue = "https://itunes.apple.com";
inline constexpr std::string_view kDeezerCatalogue = "https://api.deezer.com";

// Where the search's web services live. The developer-credentials search
// always uses Spotify's standard addresses (the account link's overrides do
// not reach it); only tests point these at stand-ins.
struct SearchAddresses {
  std::string apple{kAppleCatalogue};                      // + "/search"
  std::string deezer{kDeezerCatalogue};                    // + "/search"
  std::string spotify_accounts{kStandardSpotifyAccounts};  // + "/api/token"
  std::string spotify_api{kStandardSpotifyApi};            // + "/search"
};

// What the search takes from the process's surroundings.
struct SearchEnvironment {
  std::string spotify_client_id;      // SPOTIFY_CLIENT_ID
  std::string spotify_client_secret;  // SPOTIFY_CLIENT_SECRET
  // LC_ALL, LC_MESSAGES and LANG in that order, empty when unset.
  std::vector<std::string> locale_variables;
  // The name of the locale the process runs with for character types. Asked
  // at each search: the window's start-up adopts the person's locale after
  // the service is built.
  std::function<std::string()> ctype_locale;
};

// The environment variables as they are when the service is built, and the
// process's character-type locale as it is at each search.
SearchEnvironment search_environment_from_process();

// Why an outside search failed; turned into the reply's `error` text.
struct SearchFailure {
  enum class Kind {
    kRejected,     // an HTTP error status
    kNotJson,      // the answer did not parse; `detail` is the parser's text
    kUnavailable,  // no answer, or an answer we cannot use
  };
  Kind kind = Kind::kUnavailable;
  int status = 0;
  std::string detail;
};

// A value, or why the search could not get it.
template <typename T>
class [[nodiscard]] SearchOutcome {
 public:
  SearchOutcome(T value) : value_(std::move(value)) {}
  SearchOutcome(SearchFailure failure) : failure_(std::move(failure)) {}

  [[nodiscard]] bool ok() const { return value_.has_value(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  const SearchFailure& failure() const { return failure_; }

 private:
  std::optional<T> value_;
  SearchFailure failure_;
};

struct CatalogueResults {
  std::vector<Json> items;
  std::string label;  // "Apple + Deezer catalogues", "Apple catalogue", ...
};

// Track search for /api/search: the signed-in account first, then developer
// credentials from the environment, else Apple's and Deezer's catalogues
// searched together.
class TrackSearch {
 public:
  TrackSearch(HttpClient& http, const Clock& clock, SpotifyAccount& account,
              SearchEnvironment environment, SearchAddresses addresses = {});
  TrackSearch(const TrackSearch&) = delete;
  TrackSearch& operator=(const TrackSearch&) = delete;

  // The reply object: `results`, `source`, and `error` only on failure.
  Json search_response(std::string_view query);

  SearchOutcome<CatalogueResults> catalogue_search(std::string_view query);
  SearchOutcome<std::vector<Json>> itunes(std::string_view query);
  SearchOutcome<std::vector<Json>> deezer(std::string_view query);
  SearchOutcome<std::vector<Json>> client_credentials_search(
      std::string_view query);
  SearchOutcome<std::string> spotify_token();
  // Two upper-case letters; "US" when the locale names no country.
  std::string system_country() const;

 private:
  SearchOutcome<Json> fetch_json(HttpRequest request);
  SearchOutcome<std::vector<Json>> deezer_page(std::string_view query,
                                               int index, bool& more);

  HttpClient& http_;
  const Clock& clock_;
  SpotifyAccount& account_;
  SearchEnvironment environment_;
  SearchAddresses addresses_;

  // The developer token. Guarded only for memory safety: the lock is never
  // held over the token request, so two searches may both fetch one, and
  // either token is good.
  std::mutex token_mutex_;
  std::string token_;
  Clock::TimePoint token_expiry_{};
};

}  // namespace quillmere
