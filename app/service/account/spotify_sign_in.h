#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "clock.h"
#include "http_client.h"
#include "json_text.h"
#include "result.h"
#include "spotify_account_file.h"
#include "spotify_web_api.h"

namespace quillmere {

inline constexpr std::string_view kSpotifyScopes =
    "user-read-playback-state user-read-currently-playing "
    "user-modify-playback-state";
inline constexpr std::chrono::seconds kPendingSignInLifetime{600};

// The PKCE sign-in in the person's own browser: the authorization address,
// and the code Spotify sends back to /callback exchanged for tokens.
class SpotifySignIn {
 public:
  SpotifySignIn(HttpClient& http, const Clock& clock,
                const SpotifyAccountFile& file, std::string accounts);
  SpotifySignIn(const SpotifySignIn&) = delete;
  SpotifySignIn& operator=(const SpotifySignIn&) = delete;

  static std::string redirect_uri(uint16_t port);

  // The authorization address to open in the person's browser. The sign-in
  // waits for its code until it is used or, once a newer one begins, older
  // than kPendingSignInLifetime.
  [[nodiscard]] Result<std::string> begin(uint16_t port);
  // Spotify's token answer, with both tokens in it, for the code in the
  // callback's `params`; or why the sign-in did not finish.
  [[nodiscard]] Result<Json> finish(const QueryFields& params);

 private:
  struct Pending {
    std::string verifier;
    std::string redirect;
    Clock::TimePoint created;
  };

  HttpClient& http_;
  const Clock& clock_;
  const SpotifyAccountFile& file_;
  std::string accounts_;

  std::mutex pending_mutex_;
  std::map<std::string, Pending> pending_;  // by state
};

// The page the browser shows after the callback: connected, or the failure
// in words.
std::string sign_in_result_page(const Status& finished);

}  // namespace quillmere
