/*
 * Joins the account file, the browser sign-in, the token cache and the Web API into one account
 * object. A Web API request starts in api(), which takes a token from the cache; the cache calls
 * refresh() when it needs a new one, and refresh() writes any rotated refresh token back to the
 * file. The file's recursive lock is the account lock: it is held where the file and the cached
 * token must change together, and released before a Web API request goes out. Search, playback and
 * the queue are thin layers over api() that turn HTTP statuses into outcomes.
 */
#include "spotify_account.h"

#include <utility>

#include "data_files.h"
#include "json_members.h"
#include "ranking.h"
#include "spotify_track_items.h"
#include "text.h"

namespace quillmere {
namespace {

constexpr std::string_view kSearchRateLimit =
    "Spotify search rate limit reached. Try again in a minute.";
constexpr std::string_view kSearchUnavailable =
    "Spotify search is unavailable right now.";
constexpr std::string_view kSearchRefused =
    "Spotify refused the account search.";

// A search page as the paged search reads it: only a 200 answer counts.
WebOutcome<Json> search_page(ApiReply reply) {
  // Status 0 stands for a request that got no answer, so it is kept apart from a refusal; search()
  // later picks its message from the status of a refusal.
  if (reply.status == 200) return std::move(reply.body);
  if (reply.status == 0) return WebFailure::unavailable("no answer");
  return WebFailure::rejected(reply.status);
}

}  // namespace

// Members are built in the order the class declares them. addresses_ and file_ must come before
// sign_in_, which copies the accounts address and keeps a reference to the file, and tokens_ must
// come before web_api_, which is handed the cache. Both lambdas hold this object's address, so it
// has to stay where it was built.
SpotifyAccount::SpotifyAccount(HttpClient& http, const Clock& clock,
                               std::filesystem::path data_dir, const Log& log,
                               SpotifyAddresses addresses)
    : http_(http),
      log_(log),
      addresses_(std::move(addresses)),
      file_(std::move(data_dir), log),
      sign_in_(http, clock, file_, addresses_.accounts),
      tokens_(clock, [this] { return refresh(); }),
      web_api_(http, addresses_.api, SpaceEncoding::kPlus, tokens_,
               [this](std::string_view text) { file_.note_block(text); }),
      failure_log_(clock, std::chrono::seconds(1)) {}

// --- The account file -------------------------------------------------------

void SpotifyAccount::remove_stale_twin() { file_.remove_stale_twin(); }

std::string SpotifyAccount::client_id() const {
  return file_.record().client_id;
}

bool SpotifyAccount::connected() const { return file_.record().connected(); }

bool SpotifyAccount::usable() const { return file_.record().usable(); }

Status SpotifyAccount::set_client_id(std::string_view cid) {
  // The cached token belongs to the app it was issued to.
  return file_.set_client_id(cid, [this] { tokens_.forget(); });
}

// The lock spans both steps, so no access_token() call can refresh between the file losing its
// refresh token and the cache losing its access token. sign_out() takes the same lock again, which
// works because it is recursive. The cached token is dropped even when the write fails.
Status SpotifyAccount::disconnect() {
  std::lock_guard guard(file_.lock());
  auto written = file_.sign_out(SignOut::kForgetTheBlock);
  tokens_.forget();
  return written;
}

// --- Tokens -----------------------------------------------------------------

std::string SpotifyAccount::access_token() {
  // Held over the cache and the refresh: callers that waited here while
  // another refreshed find its token now.
  std::lock_guard guard(file_.lock());
  auto token = tokens_.token();
  return token.ok() ? token.value() : std::string();
}

// Runs inside tokens_.token() with the account lock held. The first check spares an account that
// is not signed in the wait for the lock shared between processes.
WebOutcome<Json> SpotifyAccount::refresh() {
  if (!file_.record().connected()) {
    return WebFailure::unavailable("not signed in");
  }
  // Spotify may rotate the refresh token on every refresh, and a spent one
  // is refused (which signs the person out). A second copy of the
  // application on the same data folder therefore waits for the first's
  // refresh and then uses the refresh token that one stored.
  ExclusiveFileLock refresh_lock(file_.refresh_lock_file());
  // Read again now that the file lock is held: while this copy waited, another may have stored a
  // new refresh token or signed out. Using the record from before the wait would send a spent
  // token.
  AccountRecord account = file_.record();
  if (!account.connected()) return WebFailure::unavailable("not signed in");
  TokenReply reply = request_token(http_, addresses_.accounts,
                                   {{"grant_type", "refresh_token"},
                                    {"refresh_token", account.refresh_token},
                                    {"client_id", account.client_id}},
                                   kTokenRequestLimit);
  if (!reply.json) {
    // Only these two statuses end the sign-in. With no answer or a server error such as 500, the
    // refresh token stays in the file and a later call can try again.
    if (reply.status == 400 || reply.status == 401) {
      // Revoked or expired: sign out, but keep why Spotify blocks the app.
      (void)file_.sign_out(SignOut::kKeepTheBlock);
      log_.log("Spotify account: the sign-in is no longer valid (" +
               std::to_string(reply.status) + "); signed out");
    }
    return WebFailure::unavailable(reply.error);
  }
  if (!reply.json->is_object()) {
    return WebFailure::unavailable("Spotify's answer is not an object");
  }
  // A failed write is logged; the fresh token still serves this session.
  (void)file_.store_refresh_token(*reply.json);
  // The whole answer goes to the token cache, which takes the access token from it; the file
  // receives only the refresh token.
  return std::move(*reply.json);
}

ApiReply SpotifyAccount::api(std::string_view method, std::string_view path,
                             const QueryFields& params,
                             const std::optional<Json>& body,
                             std::chrono::milliseconds limit) {
  // The account lock is released when access_token() returns, so a slow Web API call does not hold
  // up status() or disconnect().
  std::string token = access_token();
  if (token.empty()) return {};
  return web_api_.call(token, method, path, params, body, limit);
}

// --- Sign-in ----------------------------------------------------------------

Result<std::string> SpotifyAccount::begin_login(uint16_t port) {
  return sign_in_.begin(port);
}

// The code is exchanged before the account lock is taken, since that is a network call. The order
// afterwards matters: the old block is cleared and the refresh token stored before the /me
// request, because note_block() ignores an account without a refresh token and a later
// clear_block() would wipe out a fresh 403.
Status SpotifyAccount::finish_login(const QueryFields& params) {
  auto answer = sign_in_.finish(params);
  if (!answer) return failure(answer.error());
  {
    std::lock_guard guard(file_.lock());
    if (auto cleared = file_.clear_block(); !cleared) return cleared;
    auto stored = file_.store_refresh_token(*answer);
    // Kept before the result of the write is looked at, so the token serves this session even if
    // the file could not be saved.
    tokens_.keep(*answer);
    if (!stored) return stored;
  }

  // A 403 here is noted as a block by api(), so the page learns at once.
  ApiReply me = api("GET", "/me");
  std::string name;
  if (me.status == 200) {
    name = text_of(me.body, "display_name");
    if (name.empty()) name = text_of(me.body, "id");
  }
  // A failed /me request does not undo the sign-in; it only costs the name, which falls back from
  // display name to id to this text.
  if (name.empty()) name = "your account";
  std::lock_guard guard(file_.lock());
  if (auto written = file_.set_name(name); !written) return written;
  log_.log("Spotify account: signed in");
  return success();
}

Status SpotifyAccount::finish_login_from_browser(const QueryFields& params) {
  Status finished = finish_login(params);
  // allow() is asked only after a failure, so a successful sign-in does not use up the one entry
  // allowed per second.
  if (!finished && failure_log_.allow()) {
    log_.log("Spotify sign-in did not finish: " +
             outside_text(finished.error()));
  }
  return finished;
}

// Built from one read of the file, so the fields agree with each other, and without a network
// call.
Json SpotifyAccount::status(uint16_t port) const {
  AccountRecord account = file_.record();
  return {{"ok", true},
          {"clientId", account.client_id},
          {"connected", account.connected()},
          {"name", account.name},
          {"blocked", account.blocked},
          {"redirectUri", SpotifySignIn::redirect_uri(port)}};
}

// --- What the account is for ------------------------------------------------

std::optional<Json> SpotifyAccount::next_up() {
  // Not signed in, a refused request and an empty queue all give no item; the caller cannot tell
  // them apart.
  ApiReply reply = api("GET", "/me/player/queue");
  if (reply.status != 200 || !reply.body.is_object()) return std::nullopt;
  const Json* queue = array_member(&reply.body, "queue");
  if (queue == nullptr || queue->empty()) return std::nullopt;
  return spotify_track_item(queue->front());
}

AccountSearch SpotifyAccount::search(std::string_view query) {
  // 50 / 10 gives 5 pages of ten results.
  const SearchPaging paging{SEARCH_PAGE, SEARCH_TOTAL / SEARCH_PAGE,
                            "from_token", MarketField::kLast,
                            PageFailures::kFirstPageDecides};
  auto found =
      paged_track_search(query, paging, [this](const QueryFields& fields) {
        return search_page(api("GET", "/search", fields));
      });

  AccountSearch result;
  if (!found.ok()) {
    const WebFailure& why = found.failure();
    // A failure that is not a refusal carries no usable status and becomes 0, which lands in the
    // default case. There and for 429 the outcome keeps its initial kFailed; only 401 and 403 send
    // the caller to other sources.
    int status = why.kind == WebFailure::Kind::kRejected ? why.status : 0;
    switch (status) {
      case 429:
        result.message = kSearchRateLimit;
        return result;
      case 401:
      case 403:
        result.outcome = AccountSearchOutcome::kUseOtherSources;
        result.message = kSearchRefused;
        return result;
      default:
        result.message = kSearchUnavailable;
        return result;
    }
  }
  result.items = std::move(found.value());
  // Ranked once all pages are joined, so an exact match from a later page can still move to the
  // front.
  rank_exact_matches(result.items, query);
  result.outcome = AccountSearchOutcome::kFound;
  return result;
}

// The kind of URI decides the request body: single items go into a "uris" list, while collections
// are named by "context_uri". Any other prefix returns false without a request, as does an account
// that is blocked or not signed in.
bool SpotifyAccount::play(std::string_view uri) {
  if (!usable()) return false;
  Json body;
  if (uri.starts_with("spotify:track:") ||
      uri.starts_with("spotify:episode:")) {
    body = {{"uris", Json::array({std::string(uri)})}};
  } else if (uri.starts_with("spotify:album:") ||
             uri.starts_with("spotify:playlist:") ||
             uri.starts_with("spotify:artist:") ||
             uri.starts_with("spotify:show:")) {
    body = {{"context_uri", std::string(uri)}};
  } else {
    return false;
  }
  int status = api("PUT", "/me/player/play", {}, body).status;
  return status == 200 || status == 202 || status == 204;
}

}  // namespace quillmere
