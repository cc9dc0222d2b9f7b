#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clock.h"
#include "http_client.h"
#include "json_text.h"
#include "spotify_account.h"
#include "spotify_web_api.h"
#include "web_fetch.h"

namespace quillmere {

// No reply ever carries more results than this.
inline constexpr size_t MAX_RESULTS = 200;
inline constexpr std::chrono::milliseconds kSearchRequestLimit =
    std::chrono::seconds(8);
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

  WebOutcome<CatalogueResults> catalogue_search(std::string_view query);
  WebOutcome<std::vector<Json>> itunes(std::string_view query);
  WebOutcome<std::vector<Json>> deezer(std::string_view query);
  WebOutcome<std::vector<Json>> client_credentials_search(
      std::string_view query);
  WebOutcome<std::string> spotify_token();
  // Two upper-case letters; "US" when the locale names no country.
  std::string system_country() const;

 private:
  WebOutcome<std::vector<Json>> deezer_page(std::string_view query, int index,
                                            bool& more);

  HttpClient& http_;
  SpotifyAccount& account_;
  SearchEnvironment environment_;
  SearchAddresses addresses_;

  // The developer token. Nothing is held over the token request, so two
  // searches may both fetch one, and either token is good.
  TokenCache developer_tokens_;
  SpotifyWebApi developer_api_;
};

}  // namespace quillmere
