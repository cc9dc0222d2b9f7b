/*
 * Keeps one Spotify sign-in: the PKCE login, the account file, the access token and the Web API
 * calls made with it. The file is read afresh at each use under lock_, while the access token is
 * held only in memory behind cache_mutex_. begin_login leaves a pending entry that finish_login
 * takes out by its state; from then on api() gets its token from access_token, which refreshes it
 * when needed. A 403 is written to the file as a block, and usable() answers false until something
 * such as a new sign-in clears it.
 */
#include "spotify_account.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <set>
#include <system_error>
#include <thread>

#include "data_files.h"
#include "pkce.h"
#include "ranking.h"
#include "text.h"

namespace quillmere {
namespace {

constexpr std::string_view kFileName = "spotify.json";
constexpr std::string_view kTempName = "spotify.tmp";
// Held around every token refresh, by every copy of the application that
// shares the data folder.
constexpr std::string_view kRefreshLockName = "spotify.lock";

constexpr std::string_view kBadClientId =
    "That does not look like a Spotify Client ID (32 letters and numbers).";
constexpr std::string_view kNoClientId = "Paste your Spotify Client ID first.";
constexpr std::string_view kExpiredSignIn =
    "This sign-in link has expired. Start again from Quillmere Settings.";
constexpr std::string_view kSearchRateLimit =
    "Spotify search rate limit reached. Try again in a minute.";
constexpr std::string_view kSearchUnavailable =
    "Spotify search is unavailable right now.";
constexpr std::string_view kSearchRefused =
    "Spotify refused the account search.";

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

constexpr std::string_view kConnectedTitle = "Connected to Spotify";
constexpr std::string_view kConnectedMessage =
    "Quillmere can now search Spotify exactly and show the next song. You can "
    "close this tab.";
constexpr std::string_view kFailedTitle = "Sign-in did not finish";

constexpr size_t kErrorTextCap = 300;
constexpr size_t kTokenErrorCap = 200;
// Seconds, used when a token reply carries no numeric `expires_in`.
constexpr int kDefaultLifetime = 3600;

// Python-style form encoding (spaces as "+"), which Spotify's own examples
// use for the scope list.
std::string plus_encode(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t space = text.find(' ', start);
    // At the last piece `space` is npos and the count becomes huge, which `substr` cuts down to
    // the end of the text.
    out += url_encode(text.substr(start, space - start));
    if (space == std::string_view::npos) return out;
    out.push_back('+');
    start = space + 1;
  }
}

std::string plus_form(const QueryFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // The "&" goes only between pairs: {a, "b c"} and {d, e} give a=b+c&d=e, and no fields give
    // empty text.
    if (!out.empty()) out.push_back('&');
    out += plus_encode(name);
    out.push_back('=');
    out += plus_encode(value);
  }
  return out;
}

// A member that is text, or empty text for anything else.
std::string text_of(const Json& object, std::string_view member) {
  if (!object.is_object()) return {};
  auto it = object.find(member);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The pointer leads into `object` and is good only while that object lives unchanged. A missing
// member and one of another type both give nullptr.
const Json* object_member(const Json& object, std::string_view member) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(member);
  if (it == object.end() || !it->is_object()) return nullptr;
  return &*it;
}

// Takes nullptr too, so it can be put straight around object_member without a check in between.
const Json* array_member(const Json* object, std::string_view member) {
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(member);
  if (it == object->end() || !it->is_array()) return nullptr;
  return &*it;
}

// The first of several equal names wins, and a missing name looks the same as an empty value.
std::string first_param(const QueryFields& params, std::string_view name) {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return {};
}

bool is_client_id(std::string_view cid) {
  return cid.size() == 32 && std::all_of(cid.begin(), cid.end(), [](char c) {
           // The cast matters: a negative char passed to isalnum is undefined behaviour, and
           // pasted text may hold bytes above 127.
           return std::isalnum(static_cast<unsigned char>(c)) != 0;
         });
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Picks one of three fixed texts, so what gets stored as the block is never Spotify's own wording.
// "premium" is tested first and wins when the text matches both groups.
std::string_view block_reason(std::string_view error_text) {
  std::string lower = ascii_lower(error_text);
  if (lower.find("premium") != std::string::npos) return kPremiumReason;
  if (lower.find("not be registered") != std::string::npos ||
      lower.find("not registered") != std::string::npos) {
    return kUserListReason;
  }
  return kRefusedReason;
}

// A single pass over the input, so the "&" of an entity just added is not escaped again.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

enum class Outcome { kConnected, kFailed };

// `message_html` goes into the page as it stands, so the caller must escape it. callback_page does
// so for failures and passes a constant on success.
std::string result_page(Outcome outcome, std::string_view message_html) {
  bool ok = outcome == Outcome::kConnected;
  std::string title(ok ? kConnectedTitle : kFailedTitle);
  std::string colour = ok ? "#9cff73" : "#ff7a9a";
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n"
         "<meta charset=\"utf-8\">\n"
         "<title>Quillmere</title>\n<style>\n"
         "body{margin:0;height:100vh;display:grid;place-items:center;"
         "background:#07070b;color:#f4f4f8;font-family:system-ui,sans-serif}\n"
         ".card{text-align:center;max-width:460px;padding:24px}\n"
         ".brand{font-size:13px;font-weight:800;letter-spacing:.3em;"
         "color:#a99bff}\n"
         "h1{font-size:26px;margin:18px 0 10px;color:" +
         colour +
         "}\n"
         "p{color:#b8b8c6;line-height:1.6}\n"
         "</style>\n</head>\n<body>\n<div class=\"card\">\n"
         "<div class=\"brand\">QUILLMERE</div>\n<h1>" +
         title + "</h1>\n<p>" + std::string(message_html) +
         "</p>\n</div>\n</body>\n</html>\n";
}

// An unknown width counts as 0, which puts such pictures first in art()'s order and makes them
// miss any positive wanted width.
double width_of(const Json& image) {
  auto it = image.find("width");
  if (it == image.end() || !it->is_number()) return 0;
  return it->get<double>();
}

}  // namespace

SpotifyAddresses spotify_addresses_from_environment() {
  auto pick = [](const char* variable, std::string_view standard) {
    // An empty variable counts as unset, and both give the standard address.
    const char* value = std::getenv(variable);
    std::string base =
        value != nullptr && *value != '\0' ? value : std::string(standard);
    // The paths are appended with their own "/".
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
  };
  return {pick("QUILLMERE_SPOTIFY_ACCOUNTS", kStandardSpotifyAccounts),
          pick("QUILLMERE_SPOTIFY_API", kStandardSpotifyApi)};
}

SpotifyAccount::SpotifyAccount(HttpClient& http, CommandRunner& runner,
                               const Clock& clock,
                               std::filesystem::path data_dir, const Log& log,
                               SpotifyAddresses addresses)
    : http_(http),
      runner_(runner),
      clock_(clock),
      data_dir_(std::move(data_dir)),
      log_(log),
      addresses_(std::move(addresses)) {}

// --- The account file -------------------------------------------------------

Json SpotifyAccount::read_file() const {
  auto parsed = read_json_file(data_dir_ / kFileName);
  // A file that is missing, unreadable or not an object reads as an empty account, which the
  // callers see as signed out.
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

Status SpotifyAccount::write_file(const Json& account) {
  // The replace handler swaps invalid UTF-8 for a substitute character; the default one would
  // throw in the middle of a save.
  std::string text = account.dump(2, ' ', true, Json::error_handler_t::replace);
  auto written = write_file_atomically(data_dir_, kFileName, kTempName, text);
  // Logged here for every caller, which is why some of them can ignore the result.
  if (!written) log_.log("Spotify account: " + written.error());
  return written;
}

void SpotifyAccount::remove_stale_twin() {
  const std::string_view twin[] = {kTempName};
  // Holding the lock keeps this from deleting the temporary file of a save that another thread of
  // this process has under way.
  std::lock_guard guard(lock_);
  remove_temporary_twins(data_dir_, twin);
}

std::string SpotifyAccount::client_id() const {
  std::lock_guard guard(lock_);
  return text_of(read_file(), "client_id");
}

// Only asks whether there is a sign-in. A blocked account is still connected, but usable() refuses
// it.
bool SpotifyAccount::connected() const {
  std::lock_guard guard(lock_);
  Json account = read_file();
  return !text_of(account, "client_id").empty() &&
         !text_of(account, "refresh_token").empty();
}

bool SpotifyAccount::usable() const {
  std::lock_guard guard(lock_);
  // One read serves all three tests, so they describe the same state of the file.
  Json account = read_file();
  return !text_of(account, "client_id").empty() &&
         !text_of(account, "refresh_token").empty() &&
         text_of(account, "blocked").empty();
}

Status SpotifyAccount::set_client_id(std::string_view cid) {
  std::string id = trim_whitespace(cid);
  if (!is_client_id(id)) return failure(std::string(kBadClientId));
  std::lock_guard guard(lock_);
  Json account = read_file();
  // Saving the same ID again keeps the sign-in and only rewrites the file.
  if (text_of(account, "client_id") != id) {
    // Another developer app: its sign-in, name and block do not carry over.
    account = Json::object({{"client_id", id}});
    cache_token({}, {});
  }
  return write_file(account);
}

Status SpotifyAccount::disconnect() {
  std::lock_guard guard(lock_);
  Json account = read_file();
  // The client ID stays, so the person can sign in again without pasting it.
  account.erase("refresh_token");
  account.erase("name");
  account.erase("blocked");
  auto written = write_file(account);
  // access_token hands out a cached token without looking at the file, so clearing the file alone
  // would leave the account in use until the token expired.
  cache_token({}, {});
  return written;
}

// --- Tokens
// -------------------------------------------------------------------

std::string SpotifyAccount::cached_token() const {
  std::lock_guard guard(cache_mutex_);
  // Empty text means that there is no token to use. A token counts as expired from the very moment
  // of its expiry.
  if (token_.empty() || clock_.now() >= token_expiry_) return {};
  return token_;
}

// Empty text with a default time, as set_client_id and disconnect pass, clears the cache.
void SpotifyAccount::cache_token(std::string token, Clock::TimePoint expiry) {
  std::lock_guard guard(cache_mutex_);
  token_ = std::move(token);
  token_expiry_ = expiry;
}

void SpotifyAccount::drop_cached_token(std::string_view token) {
  std::lock_guard guard(cache_mutex_);
  // A token refreshed meanwhile by another call is still good.
  if (token_ == token) token_.clear();
}

// Sends a form to the token address and sorts the outcome. `json` is set only for a 2xx answer
// that parsed; otherwise `error` says why not, and a status of 0 means that no answer came.
// Callers can test `json` first and then use the status to tell the failures apart.
SpotifyAccount::TokenReply SpotifyAccount::post_form(
    const QueryFields& fields) {
  HttpRequest request;
  request.method = "POST";
  request.url = addresses_.accounts + "/api/token";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = plus_form(fields);
  request.limit = kTokenRequestLimit;
  HttpResponse response = http_.send(request);
  TokenReply reply;
  reply.status = response.status;
  if (response.status == 0) {
    reply.error = response.error.empty() ? "no answer" : response.error;
    return reply;
  }
  if (response.status < 200 || response.status >= 300) {
    reply.error = "HTTP " + std::to_string(response.status);
    // The body of a refusal is read only for a 400; other statuses are reported by number alone.
    if (response.status == 400) {
      auto body = parse_json(sanitize_utf8(response.body));
      std::string description =
          body ? text_of(*body, "error_description") : std::string();
      for (char& c : description) {
        // Control characters become spaces because this text ends up inside a one-line message
        // that is shown and logged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
      }
      reply.description =
          trim_whitespace(utf8_prefix(description, kTokenErrorCap));
    }
    return reply;
  }
  auto parsed = parse_json(response.body);
  if (!parsed) {
    reply.error = parsed.error();
    return reply;
  }
  reply.json = std::move(*parsed);
  return reply;
}

// access_token and finish_login call this with lock_ already held, so lock_ has to be a mutex that
// the same thread can take again.
Status SpotifyAccount::store_tokens(const Json& reply) {
  std::lock_guard guard(lock_);
  Json account = read_file();
  // Spotify may hand out a new refresh token with every refresh.
  if (std::string refresh = text_of(reply, "refresh_token"); !refresh.empty()) {
    account["refresh_token"] = refresh;
  }
  auto written = write_file(account);
  double lifetime = kDefaultLifetime;
  if (reply.is_object()) {
    auto it = reply.find("expires_in");
    if (it != reply.end() && it->is_number()) lifetime = it->get<double>();
  }
  // The token is retired early, so that it does not run out on its way to Spotify. A lifetime
  // shorter than kTokenEarlyExpiry gives 0 instead of a negative span, and the token then counts
  // as expired at once.
  double usable_for = std::max(0.0, lifetime - kTokenEarlyExpiry.count());
  auto expiry = clock_.now() + std::chrono::duration_cast<Clock::Duration>(
                                   std::chrono::duration<double>(usable_for));
  // Cached even when the write failed. The returned status leaves the choice to the caller:
  // finish_login gives up, access_token carries on.
  cache_token(text_of(reply, "access_token"), expiry);
  return written;
}

std::string SpotifyAccount::access_token() {
  // Held across the network request on purpose, so that threads needing a token queue here and one
  // refresh serves them all.
  std::lock_guard guard(lock_);
  // Callers that waited here while another refreshed find its token now.
  if (std::string token = cached_token(); !token.empty()) return token;
  Json account = read_file();
  // Checked before the file lock as well, so a signed-out copy neither waits for another one nor
  // touches the lock file.
  if (text_of(account, "client_id").empty() ||
      text_of(account, "refresh_token").empty()) {
    return {};
  }
  // Spotify may rotate the refresh token on every refresh, and a spent one
  // is refused (which signs the person out). A second copy of the
  // application on the same data folder therefore waits for the first's
  // refresh and then uses the refresh token that one stored.
  ExclusiveFileLock refresh_lock(data_dir_ / kRefreshLockName);
  // The copy read above may hold a refresh token that was spent while this one waited for the
  // lock, so the file is read again.
  account = read_file();
  std::string cid = text_of(account, "client_id");
  std::string refresh = text_of(account, "refresh_token");
  if (cid.empty() || refresh.empty()) return {};
  TokenReply reply = post_form({{"grant_type", "refresh_token"},
                                {"refresh_token", refresh},
                                {"client_id", cid}});
  // Only a 400 or 401 signs the person out. With no answer or a server error the refresh token is
  // kept, the caller gets empty text and the next call tries again.
  if (!reply.json) {
    if (reply.status == 400 || reply.status == 401) {
      // Revoked or expired: sign out, but keep why Spotify blocks the app.
      account.erase("refresh_token");
      account.erase("name");
      (void)write_file(account);
      log_.log("Spotify account: the sign-in is no longer valid (" +
               std::to_string(reply.status) + "); signed out");
    }
    return {};
  }
  // Valid JSON of another type holds no tokens, so nothing is stored.
  if (!reply.json->is_object()) return {};
  // A failed write is logged; the fresh token still serves this session.
  (void)store_tokens(*reply.json);
  // Taken from the reply and not from the cache, where a token with a very short lifetime already
  // counts as expired.
  return text_of(*reply.json, "access_token");
}

void SpotifyAccount::note_block(std::string_view error_text) {
  std::string_view reason = block_reason(error_text);
  std::lock_guard guard(lock_);
  Json account = read_file();
  // The request may have been under way during a sign-out, and a block without a sign-in would
  // mean nothing.
  if (text_of(account, "refresh_token").empty()) return;
  // The same block again is neither written nor logged, so a run of 403 answers leaves one entry.
  if (text_of(account, "blocked") == reason) return;
  account["blocked"] = reason;
  if (write_file(account)) log_.log("Spotify account: " + std::string(reason));
}

// --- Web API
// ------------------------------------------------------------------

ApiReply SpotifyAccount::api(std::string_view method, std::string_view path,
                             const QueryFields& params,
                             const std::optional<Json>& body,
                             std::chrono::milliseconds limit) {
  // An empty token means that nothing is sent. The default reply returned here is the same one
  // used for no answer and for an unreadable success, so callers cannot tell these apart.
  std::string token = access_token();
  if (token.empty()) return {};
  HttpRequest request;
  request.method = std::string(method);
  request.url = addresses_.api + std::string(path);
  if (!params.empty()) request.url += "?" + plus_form(params);
  request.headers = {{"Authorization", "Bearer " + token}};
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = to_ascii_json(*body);
  }
  request.limit = limit;
  HttpResponse response = http_.send(request);
  if (response.status == 0) return {};

  if (response.status >= 400) {
    // The rejected token is dropped, but this call is not repeated; the next one fetches a fresh
    // token.
    if (response.status == 401) drop_cached_token(token);
    std::string text = sanitize_utf8(response.body);
    if (response.status == 403) note_block(text);
    if (text.empty()) return {response.status, nullptr};
    auto parsed = parse_json(text);
    if (parsed) return {response.status, std::move(*parsed)};
    // An error that is not JSON is wrapped as {"error": {"message": ...}}, so the body keeps one
    // shape, and is cut because it may be a whole web page.
    Json wrapped = {{"error", {{"message", utf8_prefix(text, kErrorTextCap)}}}};
    return {response.status, std::move(wrapped)};
  }
  // An empty success is normal for commands such as play, so it keeps its status and gets a null
  // body.
  if (response.body.empty()) return {response.status, nullptr};
  auto parsed = parse_json(response.body);
  // A success that cannot be read is as good as no answer.
  if (!parsed) return {};
  return {response.status, std::move(*parsed)};
}

// --- Sign-in
// ------------------------------------------------------------------

std::string SpotifyAccount::redirect_uri(uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/callback";
}

Result<std::string> SpotifyAccount::begin_login(uint16_t port) {
  std::string cid = client_id();
  if (cid.empty()) return failure(std::string(kNoClientId));
  // The verifier stays in this process until the code is exchanged; the address carries only the
  // challenge derived from it.
  auto verifier = random_base64url(64);
  if (!verifier) return failure(verifier.error());
  std::string challenge = code_challenge(*verifier);
  if (challenge.empty()) return failure("SHA-256 is not available.");
  auto state = random_base64url(24);
  if (!state) return failure(state.error());
  std::string redirect = redirect_uri(port);
  {
    std::lock_guard guard(lock_);
    auto now = clock_.now();
    // Sign-ins that were started and abandoned are cleared whenever a new one begins, so they do
    // not pile up.
    std::erase_if(pending_, [now](const auto& entry) {
      return now - entry.second.created > kPendingSignInLifetime;
    });
    // Keyed by the state, so several sign-ins can be open at once and each callback finds its own
    // verifier and redirect address.
    pending_[*state] = PendingSignIn{*verifier, redirect, now};
  }
  return addresses_.accounts + "/authorize?" +
         plus_form({{"client_id", cid},
                    {"response_type", "code"},
                    {"redirect_uri", redirect},
                    {"code_challenge_method", "S256"},
                    {"code_challenge", challenge},
                    {"scope", std::string(kSpotifyScopes)},
                    {"state", *state}});
}

Status SpotifyAccount::finish_login(const QueryFields& params) {
  if (std::string error = first_param(params, "error"); !error.empty()) {
    return failure("Spotify did not allow the sign-in (" + error + ").");
  }
  std::string state = first_param(params, "state");
  std::string code = first_param(params, "code");
  std::optional<PendingSignIn> pending;
  {
    std::lock_guard guard(lock_);
    // Taken out whatever follows: each state serves at most once.
    if (auto node = pending_.extract(state)) pending = std::move(node.mapped());
  }
  // An unknown state and a missing code get the same message, and the person starts again in both
  // cases.
  if (!pending || code.empty()) return failure(std::string(kExpiredSignIn));

  // Sent without holding lock_, so other users of the account do not wait for the exchange. The
  // verifier and the redirect address must be those of the same begin_login call, or Spotify
  // refuses the code.
  TokenReply reply = post_form({{"grant_type", "authorization_code"},
                                {"code", code},
                                {"redirect_uri", pending->redirect},
                                {"client_id", client_id()},
                                {"code_verifier", pending->verifier}});
  // A status of 0 is left out here because it means no answer at all, which is reported further
  // down as unreachable.
  if (reply.status != 0 && (reply.status < 200 || reply.status >= 300)) {
    std::string text =
        "Spotify refused the sign-in (" + std::to_string(reply.status) +
        "). Check that the Redirect URI in your app is exactly " +
        pending->redirect;
    // Spotify's own reason tells an expired or reused code apart from a
    // wrong redirect address.
    if (!reply.description.empty()) {
      text += " (Spotify says: " + reply.description + ")";
    }
    return failure(text);
  }
  if (!reply.json) {
    if (reply.status == 0) {
      return failure("Could not reach Spotify: " + reply.error);
    }
    return failure("Spotify's answer could not be read: " + reply.error);
  }
  // Without tokens the sign-in did not happen, whatever the status says.
  if (text_of(*reply.json, "access_token").empty() ||
      text_of(*reply.json, "refresh_token").empty()) {
    return failure("Spotify did not send the sign-in tokens.");
  }
  {
    // One lock spans both writes, so no other thread of this process sees the state in between.
    // store_tokens reads the file again, so the cleared block has to be written before it runs, or
    // the old one would stay.
    std::lock_guard guard(lock_);
    Json account = read_file();
    account.erase("blocked");
    if (auto written = write_file(account); !written) return written;
    if (auto stored = store_tokens(*reply.json); !stored) return stored;
  }

  // A 403 here is noted as a block by api(), so the page learns at once.
  ApiReply me = api("GET", "/me");
  std::string name;
  // The name is only for display: if it cannot be fetched the sign-in still stands, under a
  // general name.
  if (me.status == 200) {
    name = text_of(me.body, "display_name");
    if (name.empty()) name = text_of(me.body, "id");
  }
  if (name.empty()) name = "your account";
  std::lock_guard guard(lock_);
  // Read again because api() may have stored a block in the meantime; writing back an older copy
  // would wipe it out.
  Json account = read_file();
  account["name"] = name;
  if (auto written = write_file(account); !written) return written;
  log_.log("Spotify account: signed in");
  return success();
}

// `connected` stays true for a blocked account, with the reason in `blocked`, so the page can show
// both. The port is needed because the redirect address depends on where this service listens.
Json SpotifyAccount::status(uint16_t port) const {
  std::lock_guard guard(lock_);
  Json account = read_file();
  std::string cid = text_of(account, "client_id");
  bool is_connected =
      !cid.empty() && !text_of(account, "refresh_token").empty();
  return {{"ok", true},
          {"clientId", cid},
          {"connected", is_connected},
          {"name", text_of(account, "name")},
          {"blocked", text_of(account, "blocked")},
          {"redirectUri", redirect_uri(port)}};
}

// --- Track items
// ----------------------------------------------------------------

std::string SpotifyAccount::art(const Json& images, int wanted_width) {
  if (!images.is_array()) return {};
  std::vector<const Json*> usable_images;
  // Pictures without an address are left out first, so any picture chosen below has one. The
  // pointers lead into `images`, which must not change meanwhile.
  for (const Json& image : images) {
    if (!text_of(image, "url").empty()) usable_images.push_back(&image);
  }
  if (usable_images.empty()) return {};
  // Sorted by width, the first picture that is wide enough is also the smallest such one. From
  // widths 640, 300 and 64 a wanted 300 gives 300, and a wanted 1000 falls through to the widest,
  // 640. The stable sort keeps pictures of equal or unknown width in Spotify's order.
  std::stable_sort(
      usable_images.begin(), usable_images.end(),
      [](const Json* a, const Json* b) { return width_of(*a) < width_of(*b); });
  for (const Json* image : usable_images) {
    if (width_of(*image) >= wanted_width) return text_of(*image, "url");
  }
  return text_of(*usable_images.back(), "url");
}

std::optional<Json> SpotifyAccount::describe(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  const Json* album = object_member(item, "album");
  const Json* show = object_member(item, "show");

  std::string artist;
  if (const Json* artists = array_member(&item, "artists")) {
    for (const Json& entry : *artists) {
      std::string name = text_of(entry, "name");
      // Nameless entries are skipped before the separator is added, so "A", "" and "B" give "A,
      // B".
      if (name.empty()) continue;
      if (!artist.empty()) artist += ", ";
      artist += name;
    }
  }
  // An episode has a show in place of artists and an album, so the show's name fills both fields.
  if (artist.empty() && show != nullptr) artist = text_of(*show, "name");

  std::string album_name = album != nullptr ? text_of(*album, "name") : "";
  if (album_name.empty() && show != nullptr)
    album_name = text_of(*show, "name");

  std::string picture;
  // The first owner with a non-empty picture list decides, in the order album, item, show.
  // array_member accepts the null pointers among them.
  for (const Json* owner : {album, &item, show}) {
    const Json* images = array_member(owner, "images");
    if (images == nullptr || images->empty()) continue;
    picture = art(*images);
    break;
  }
  // Each member is always text, empty where Spotify sent none; search() relies on this when it
  // reads `uri`.
  return Json{{"title", text_of(item, "name")},
              {"artist", artist},
              {"album", album_name},
              {"art", picture},
              {"uri", text_of(item, "uri")}};
}

// --- What the account is for
// ----------------------------------------------------

std::optional<Json> SpotifyAccount::next_up() {
  ApiReply reply = api("GET", "/me/player/queue");
  if (reply.status != 200 || !reply.body.is_object()) return std::nullopt;
  const Json* queue = array_member(&reply.body, "queue");
  // An empty queue gives no item, just like a failed request.
  if (queue == nullptr || queue->empty()) return std::nullopt;
  return describe(queue->front());
}

AccountSearch SpotifyAccount::search(std::string_view query) {
  constexpr int kPages = SEARCH_TOTAL / SEARCH_PAGE;
  std::array<ApiReply, kPages> pages;
  // Each call writes its own slot of `pages`, so the workers need no lock. The query is copied
  // into the function, and offsets count tracks: page 0 starts at 0 and page 1 at SEARCH_PAGE.
  auto fetch = [this, &pages, q = std::string(query)](int page) {
    pages[page] = api("GET", "/search",
                      {{"q", q},
                       {"type", "track"},
                       {"limit", std::to_string(SEARCH_PAGE)},
                       {"offset", std::to_string(page * SEARCH_PAGE)},
                       {"market", "from_token"}});
  };
  {
    std::vector<std::jthread> workers;
    for (int page = 0; page < kPages; ++page) {
      try {
        workers.emplace_back(fetch, page);
      } catch (const std::system_error&) {
        fetch(page);  // no thread to be had: fetch it here instead
      }
    }
  }  // the workers are joined here

  AccountSearch result;
  // The first page alone decides how the search went. If a later page fails, its tracks are
  // missing and the rest is still returned.
  switch (pages[0].status) {
    case 200:
      break;
    case 429:
      result.message = kSearchRateLimit;
      return result;
    case 401:
    // Both statuses send the caller on to its other sources, where the remaining failures end the
    // search with a message.
    case 403:
      result.outcome = AccountSearchOutcome::kUseOtherSources;
      result.message = kSearchRefused;
      return result;
    default:
      result.message = kSearchUnavailable;
      return result;
  }
  std::set<std::string> seen;
  // Read in page order, not in the order the threads finished, so the list is the same whichever
  // answer came first.
  for (const ApiReply& page : pages) {
    if (page.status != 200 || !page.body.is_object()) continue;
    const Json* items =
        array_member(object_member(page.body, "tracks"), "items");
    if (items == nullptr) continue;
    for (const Json& entry : *items) {
      auto item = describe(entry);
      if (!item) continue;
      std::string uri = (*item)["uri"].get<std::string>();
      // A track without an address is dropped, as is one that an earlier page already gave; the
      // first occurrence keeps its place.
      if (uri.empty() || !seen.insert(uri).second) continue;
      result.items.push_back(std::move(*item));
    }
  }
  rank_exact_matches(result.items, query);
  result.outcome = AccountSearchOutcome::kFound;
  return result;
}

bool SpotifyAccount::play(std::string_view uri) {
  if (!usable()) return false;
  Json body;
  // Spotify takes single tracks and episodes as a list in `uris`, but a collection as one
  // `context_uri`.
  if (uri.starts_with("spotify:track:") ||
      uri.starts_with("spotify:episode:")) {
    body = {{"uris", Json::array({std::string(uri)})}};
  } else if (uri.starts_with("spotify:album:") ||
             uri.starts_with("spotify:playlist:") ||
             uri.starts_with("spotify:artist:") ||
             uri.starts_with("spotify:show:")) {
    body = {{"context_uri", std::string(uri)}};
  } else {
    // Any other kind of address is turned down without asking Spotify.
    return false;
  }
  int status = api("PUT", "/me/player/play", {}, body).status;
  return status == 200 || status == 202 || status == 204;
}

// --- Routes
// -----------------------------------------------------------------------

Reply SpotifyAccount::route(const Request& request) {
  const std::string& path = request.path;
  if (path == "/callback") return callback_page(request);
  if (path == "/api/spotify/status") return json_reply(status(request.port));
  if (path == "/api/spotify/next") {
    // Without a usable account the Web API is not asked at all.
    std::optional<Json> item = usable() ? next_up() : std::nullopt;
    return json_reply({{"ok", item.has_value()},
                       {"item", item ? std::move(*item) : Json(nullptr)}});
  }
  // An unknown path asked with a GET also gets this answer; "Unknown request" is for a POST.
  if (request.method != "POST") return refusal("Use POST");
  if (path == "/api/spotify/client") return client_route(request);
  if (path == "/api/spotify/connect") return connect_route(request);
  if (path == "/api/spotify/disconnect") return disconnect_route(request);
  return refusal("Unknown request");
}

Reply SpotifyAccount::callback_page(const Request& request) {
  Status finished = finish_login(request.query);
  if (finished) {
    return html_reply(result_page(Outcome::kConnected, kConnectedMessage));
  }
  // Any web page can open this address in a loop with an `error` of its
  // choosing: the entry is cut, and repeats within a second are not logged.
  if (failure_log_.allow()) {
    log_.log("Spotify sign-in did not finish: " +
             outside_text(finished.error()));
  }
  // The message can repeat text from the request's own `error` parameter, so it is escaped before
  // it goes into the page.
  return html_reply(
      result_page(Outcome::kFailed, html_escape(finished.error())));
}

Reply SpotifyAccount::client_route(const Request& request) {
  auto body = read_json_body(request, kAccountBody);
  if (!body) return refusal(body.error());
  std::string cid;
  // A missing `clientId` leaves `cid` empty, and set_client_id then refuses it with the same
  // message as a wrong type.
  if (auto it = body->find("clientId"); it != body->end()) {
    if (!it->is_string()) return refusal(kBadClientId);
    cid = it->get<std::string>();
  }
  if (auto saved = set_client_id(cid); !saved) return refusal(saved.error());
  return json_reply(status(request.port));
}

Reply SpotifyAccount::connect_route(const Request& request) {
  // Nothing in the body is used, but it still has to be readable JSON within the bounds before a
  // sign-in starts.
  auto body = read_json_body(request, kAccountBody);
  if (!body) return refusal(body.error());
  auto url = begin_login(request.port);
  if (!url) return refusal(url.error());
  // The person's own browser, where they are already signed in to Spotify;
  // the address is still in the reply when no browser opens.
  (void)runner_.start_detached({"xdg-open", *url});
  return json_reply({{"ok", true}, {"url", *url}});
}

Reply SpotifyAccount::disconnect_route(const Request& request) {
  auto body = read_json_body(request, kAccountBody);
  if (!body) return refusal(body.error());
  // A failed save is reported as a refusal, so the page does not show a sign-out that was not
  // stored.
  if (auto done = disconnect(); !done) return refusal(done.error());
  return json_reply(status(request.port));
}

}  // namespace quillmere
