#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "json_text.h"
#include "log.h"
#include "result.h"

namespace quillmere {

inline constexpr std::string_view kBadClientId =
    "That does not look like a Spotify Client ID (32 letters and numbers).";

// What the account file holds; a member of the wrong kind reads as empty.
struct AccountRecord {
  std::string client_id;
  std::string refresh_token;
  std::string name;
  std::string blocked;  // why Spotify refuses the app, for the person

  // A Client ID and a refresh token are stored.
  bool connected() const;
  // Connected and not blocked by Spotify: worth calling the Web API.
  bool usable() const;
};

// Whether signing out also forgets why Spotify blocks the app.
enum class SignOut { kForgetTheBlock, kKeepTheBlock };

// The account file, spotify.json in the data folder: the Client ID, the
// refresh token, the account's name and Spotify's block. A damaged file
// reads as an empty one.
class SpotifyAccountFile {
 public:
  SpotifyAccountFile(std::filesystem::path data_dir, const Log& log);
  SpotifyAccountFile(const SpotifyAccountFile&) = delete;
  SpotifyAccountFile& operator=(const SpotifyAccountFile&) = delete;

  // The account lock: every read and change of the file takes it, and the
  // account holds it around every token refresh.
  std::recursive_mutex& lock() const { return lock_; }
  // Held around every token refresh by every copy of the application that
  // shares the data folder.
  std::filesystem::path refresh_lock_file() const;

  // Removes the file's temporary twin, which a writer killed mid-save leaves
  // behind with the tokens in it.
  void remove_stale_twin();

  AccountRecord record() const;

  // Stores the Client ID, trimmed. Another developer app's sign-in, name
  // and block do not carry over: `on_other_app` runs then, with the lock
  // held, before the file is written.
  [[nodiscard]] Status set_client_id(std::string_view cid,
                                     const std::function<void()>& on_other_app);
  // Forgets the refresh token and the name.
  [[nodiscard]] Status sign_out(SignOut block);
  [[nodiscard]] Status clear_block();
  // Spotify may hand out a new refresh token with every token answer.
  [[nodiscard]] Status store_refresh_token(const Json& answer);
  [[nodiscard]] Status set_name(std::string_view name);
  // Keeps why Spotify refused the app (a 403 answer's text, in words for the
  // person) while signed in; a new reason is logged.
  void note_block(std::string_view error_text);

 private:
  Json read() const;
  [[nodiscard]] Status write(const Json& account);

  std::filesystem::path data_dir_;
  const Log& log_;
  mutable std::recursive_mutex lock_;
};

}  // namespace quillmere
