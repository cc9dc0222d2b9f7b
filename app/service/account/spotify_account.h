#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"
#include "http_client.h"
#include "json_text.h"
#include "log.h"
#include "result.h"
#include "spotify_account_file.h"
#include "spotify_sign_in.h"
#include "spotify_web_api.h"

namespace quillmere {

// A Development Mode app may ask for at most ten results per request.
inline constexpr int SEARCH_PAGE = 10;
inline constexpr int SEARCH_TOTAL = 50;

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

// The optional link to the person's own Spotify account: the account file,
// the sign-in, the token it refreshes, and the Web API calls built on them.
// Tokens stay in the account file and in memory; nothing this class answers
// to the page contains one.
class SpotifyAccount {
 public:
  SpotifyAccount(HttpClient& http, const Clock& clock,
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

  // The authorization address to open in the person's browser.
  [[nodiscard]] Result<std::string> begin_login(uint16_t port);
  [[nodiscard]] Status finish_login(const QueryFields& params);
  // finish_login for the browser's return to /callback, which any web page
  // can open in a loop with an `error` of its choosing: a failure is logged
  // cut short, and repeats within a second are not logged.
  [[nodiscard]] Status finish_login_from_browser(const QueryFields& params);
  // The page's view of the account: never a token.
  Json status(uint16_t port) const;

  std::optional<Json> next_up();
  AccountSearch search(std::string_view query);
  // True when the account has started playing the item.
  bool play(std::string_view uri);

 private:
  // The token cache's source; runs with the account lock held.
  WebOutcome<Json> refresh();

  HttpClient& http_;
  const Log& log_;
  SpotifyAddresses addresses_;

  SpotifyAccountFile file_;
  SpotifySignIn sign_in_;
  // The token cache has a lock of its own, so a 401 can drop the token
  // without waiting behind a refresh.
  TokenCache tokens_;
  SpotifyWebApi web_api_;

  // At most one sign-in failure entry per second reaches the log.
  LogThrottle failure_log_;
};

}  // namespace quillmere
