/*
 * Keeps the account record as one JSON object on disk, with no copy in memory: each change takes
 * the lock, reads the file, edits the object and writes it back whole. Members that a change does
 * not touch therefore survive it. The lock is recursive so that a caller can hold it over several
 * of these calls and the steps between them. It covers only this process; the separate lock file
 * named here is for other processes.
 */
#include "spotify_account_file.h"

#include <algorithm>
#include <cctype>

#include "data_files.h"
#include "json_members.h"
#include "text.h"

namespace quillmere {
namespace {

constexpr std::string_view kFileName = "spotify.json";
constexpr std::string_view kTempName = "spotify.tmp";
constexpr std::string_view kRefreshLockName = "spotify.lock";

constexpr std::string_view kPremiumReason =
    "Spotify only allows this for Premium accounts: the account that owns "
    "your developer app needs Premium.";
constexpr std::string_view kUserListReason =
    "Your Spotify account is not on the app's user list. Add it under User "
    "Management in the developer dashboard, then sign in again.";
constexpr std::string_view kRefusedReason =
    "Spotify refused access (403). Usually this means the account that owns "
    "the developer app has no Premium, or your account is not on the app's "
    "user list. Quillmere keeps working without it.";

bool is_client_id(std::string_view cid) {
  // The cast matters: isalnum is undefined for negative values, which a plain char can hold for
  // bytes above 127.
  return cid.size() == 32 && std::all_of(cid.begin(), cid.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) != 0;
         });
}

// Matching ignores case and the first hit wins, so a text that mentions both Premium and
// registration gives the Premium reason. Text that matches nothing, empty text included, gets the
// general one.
std::string_view block_reason(std::string_view error_text) {
  std::string lower = ascii_lower(std::string(error_text));
  if (lower.find("premium") != std::string::npos) return kPremiumReason;
  if (lower.find("not be registered") != std::string::npos ||
      lower.find("not registered") != std::string::npos) {
    return kUserListReason;
  }
  return kRefusedReason;
}

}  // namespace

bool AccountRecord::connected() const {
  return !client_id.empty() && !refresh_token.empty();
}

bool AccountRecord::usable() const { return connected() && blocked.empty(); }

SpotifyAccountFile::SpotifyAccountFile(std::filesystem::path data_dir,
                                       const Log& log)
    : data_dir_(std::move(data_dir)), log_(log) {}

std::filesystem::path SpotifyAccountFile::refresh_lock_file() const {
  return data_dir_ / kRefreshLockName;
}

// Expects the lock to be held, as write() does. A missing file also reads as an empty object, so
// the first change starts from there.
Json SpotifyAccountFile::read() const {
  auto parsed = read_json_file(data_dir_ / kFileName);
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

Status SpotifyAccountFile::write(const Json& account) {
  std::string text = account.dump(2, ' ', true, Json::error_handler_t::replace);
  auto written = write_file_atomically(data_dir_, kFileName, kTempName, text);
  if (!written) log_.log("Spotify account: " + written.error());
  return written;
}

void SpotifyAccountFile::remove_stale_twin() {
  const std::string_view twin[] = {kTempName};
  std::lock_guard guard(lock_);
  remove_temporary_twins(data_dir_, twin);
}

AccountRecord SpotifyAccountFile::record() const {
  std::lock_guard guard(lock_);
  Json account = read();
  return {text_of(account, "client_id"), text_of(account, "refresh_token"),
          text_of(account, "name"), text_of(account, "blocked")};
}

Status SpotifyAccountFile::set_client_id(
    std::string_view cid, const std::function<void()>& on_other_app) {
  std::string id = trim_whitespace(cid);
  if (!is_client_id(id)) return failure(std::string(kBadClientId));
  std::lock_guard guard(lock_);
  Json account = read();
  // Storing the same ID again keeps the sign-in. A different one starts from a fresh object, which
  // drops every other member at once.
  if (text_of(account, "client_id") != id) {
    account = Json::object({{"client_id", id}});
    on_other_app();
  }
  return write(account);
}

// The Client ID stays, so the person can sign in again without pasting it.
Status SpotifyAccountFile::sign_out(SignOut block) {
  std::lock_guard guard(lock_);
  Json account = read();
  account.erase("refresh_token");
  account.erase("name");
  if (block == SignOut::kForgetTheBlock) account.erase("blocked");
  return write(account);
}

Status SpotifyAccountFile::clear_block() {
  std::lock_guard guard(lock_);
  Json account = read();
  account.erase("blocked");
  return write(account);
}

Status SpotifyAccountFile::store_refresh_token(const Json& answer) {
  std::lock_guard guard(lock_);
  Json account = read();
  // An answer without a new refresh token leaves the stored one in force; erasing it here would
  // sign the person out.
  if (std::string refresh = text_of(answer, "refresh_token");
      !refresh.empty()) {
    account["refresh_token"] = refresh;
  }
  return write(account);
}

Status SpotifyAccountFile::set_name(std::string_view name) {
  std::lock_guard guard(lock_);
  Json account = read();
  account["name"] = std::string(name);
  return write(account);
}

void SpotifyAccountFile::note_block(std::string_view error_text) {
  std::string_view reason = block_reason(error_text);
  std::lock_guard guard(lock_);
  Json account = read();
  // A 403 can arrive after the person has signed out; noting it then would leave a block on an
  // account that is no longer linked.
  if (text_of(account, "refresh_token").empty()) return;
  // The same reason again is neither written nor logged, so repeated 403 answers cost one read
  // each.
  if (text_of(account, "blocked") == reason) return;
  account["blocked"] = reason;
  if (write(account)) log_.log("Spotify account: " + std::string(reason));
}

}  // namespace quillmere
