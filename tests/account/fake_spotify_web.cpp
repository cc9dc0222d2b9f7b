/*
 * Plays Spotify's authorization pages and Web API on a loopback HTTP server so that a client's
 * login and calls can be tested. A login runs in order: authorize stores a grant under a one-time
 * code, token trades that code for an access and a refresh token, and web_api answers only
 * requests bearing a live access token. Tests steer the replies through the setters and read back
 * what was asked through the getters. Both sides share the state guarded by mutex_, since a test
 * may change settings while requests are being answered.
 */
#include "fake_spotify_web.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "http_client.h"
#include "patience.h"
#include "pkce.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// Compared as one exact string in authorize, so the same scopes in another order are refused. The
// token reply repeats it as the granted scope.
constexpr const char* kScopes =
    "user-read-playback-state user-read-currently-playing "
    "user-modify-playback-state";

Reply json_status(int status, const Json& body) {
  Reply reply = json_reply(body);
  reply.status = status;
  return reply;
}

// Web API errors nest status and message under "error", while the token endpoint's errors are
// flat. A client has to parse both shapes.
Reply api_error(int status, const std::string& message) {
  return json_status(status,
                     {{"error", {{"status", status}, {"message", message}}}});
}

Reply oauth_error(int status, const std::string& error,
                  const std::string& description) {
  return json_status(status,
                     {{"error", error}, {"error_description", description}});
}

// The first match wins when a name is repeated. A missing field and an empty one both give an
// empty string, so callers that must tell them apart check names() as well.
std::string field(
    const std::vector<std::pair<std::string, std::string>>& fields,
    const std::string& name) {
  for (const auto& [k, v] : fields)
    if (k == name) return v;
  return {};
}

// Keeps order and duplicates. Comparing the result with a fixed list therefore rejects missing,
// extra, repeated and reordered fields in one step.
std::vector<std::string> names(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields) out.push_back(k);
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> form_fields(
    const std::string& body) {
  std::string path;
  std::vector<std::pair<std::string, std::string>> fields;
  // A form body has the same syntax as a query string, so a leading "?" lets the target parser do
  // the work. The path it also yields is dropped.
  split_target("?" + body, path, fields);
  return fields;
}

FakeSpotifyWeb::FakeSpotifyWeb(std::string client_id)
    : client_id_(std::move(client_id)) {
  // The handler captures this, so the object must stay at its address and outlive the requests
  // being answered.
  auto started =
      HttpServer::start(0, [this](const Request& r) { return handle(r); });
  if (!started)
    throw std::runtime_error("fake Spotify cannot listen: " + started.error());
  server_ = std::move(started).value();
}

FakeSpotifyWeb::~FakeSpotifyWeb() {
  server_->close();
  // Let requests still being answered finish before the state goes away.
  std::unique_lock lock(mutex_);
  // Searches held at the gate wait for gather_ to become 0, and without this they would sit out
  // their own timeout. The wait below gives up the mutex so they can finish and count themselves
  // out, and it is bounded so that a stuck request cannot hang the test run.
  gather_ = 0;
  search_gate_.notify_all();
  search_gate_.wait_for(lock, patience(10s),
                        [this] { return in_flight_ == 0; });
}

std::string FakeSpotifyWeb::accounts_base() const {
  return "http://127.0.0.1:" + std::to_string(port());
}
std::string FakeSpotifyWeb::api_base() const { return accounts_base() + "/v1"; }

void FakeSpotifyWeb::deny_consent(bool deny) {
  std::lock_guard g(mutex_);
  deny_ = deny;
}
void FakeSpotifyWeb::fail_token_exchange(int status) {
  std::lock_guard g(mutex_);
  // 0 means no forced failure. Any other status is returned for each exchange until it is set
  // back.
  exchange_status_ = status;
}
void FakeSpotifyWeb::fail_refresh(int status) {
  std::lock_guard g(mutex_);
  refresh_status_ = status;
}
void FakeSpotifyWeb::rotate_refresh_tokens(bool rotate) {
  std::lock_guard g(mutex_);
  rotate_ = rotate;
}
void FakeSpotifyWeb::revoke_access_tokens() {
  std::lock_guard g(mutex_);
  // Refresh tokens stay live, so a client that gets a 401 after this can still recover through a
  // refresh.
  live_access_.clear();
}
void FakeSpotifyWeb::forbid(std::string body) {
  std::lock_guard g(mutex_);
  forbid_body_ = std::move(body);
  // A separate flag decides, so an empty body can be used for a refusal too.
  forbidding_ = true;
}
void FakeSpotifyWeb::fail_first_search_page(int status) {
  std::lock_guard g(mutex_);
  first_page_status_ = status;
}
void FakeSpotifyWeb::gather_search_requests(int count) {
  std::lock_guard g(mutex_);
  gather_ = count;
}
void FakeSpotifyWeb::set_search_delay(std::chrono::milliseconds delay) {
  std::lock_guard g(mutex_);
  search_delay_ = delay;
}
void FakeSpotifyWeb::set_catalogue(std::vector<Json> tracks) {
  std::lock_guard g(mutex_);
  catalogue_ = std::move(tracks);
}
// A vector rather than a Json: `set_queue({track(...)})` must be a queue of
// one, which braces around a single Json are not (clang reads them as a
// copy of the object).
void FakeSpotifyWeb::set_queue(std::vector<Json> tracks) {
  std::lock_guard g(mutex_);
  queue_ = Json(std::move(tracks));
}
void FakeSpotifyWeb::set_display_name(std::string name) {
  std::lock_guard g(mutex_);
  display_name_ = std::move(name);
}
void FakeSpotifyWeb::set_play_status(int status) {
  std::lock_guard g(mutex_);
  play_status_ = status;
}

int FakeSpotifyWeb::token_exchanges() const {
  std::lock_guard g(mutex_);
  return exchanges_;
}
int FakeSpotifyWeb::refreshes() const {
  std::lock_guard g(mutex_);
  return refreshes_;
}
int FakeSpotifyWeb::api_calls(const std::string& path) const {
  // The key is method and path together, as web_api builds it: "GET /v1/search", not "/v1/search".
  // An endpoint never called gives 0.
  std::lock_guard g(mutex_);
  auto it = api_calls_.find(path);
  return it == api_calls_.end() ? 0 : it->second;
}
int FakeSpotifyWeb::max_search_in_flight() const {
  std::lock_guard g(mutex_);
  return max_in_flight_;
}
// Returned as a copy made under the lock, so the caller can go through it while further searches
// are being recorded.
std::vector<std::string> FakeSpotifyWeb::search_queries() const {
  std::lock_guard g(mutex_);
  return search_queries_;
}
std::vector<Json> FakeSpotifyWeb::play_bodies() const {
  std::lock_guard g(mutex_);
  return play_bodies_;
}
std::vector<std::string> FakeSpotifyWeb::issued_tokens() const {
  std::lock_guard g(mutex_);
  return issued_;
}
std::string FakeSpotifyWeb::current_refresh_token() const {
  std::lock_guard g(mutex_);
  return current_refresh_;
}

// The caller must hold mutex_, as the counter and the issued list are changed without locking
// here. The counter keeps tokens distinct even when no random text is available and "x" stands in
// for it.
std::string FakeSpotifyWeb::issue(const char* kind) {
  auto random = random_base64url(12);
  std::string token = std::string(kind) + "-" + std::to_string(++counter_) +
                      "-" + (random ? *random : std::string("x"));
  issued_.push_back(token);
  return token;
}

Reply FakeSpotifyWeb::handle(const Request& request) {
  if (request.path == "/authorize") return authorize(request);
  if (request.path == "/api/token") return token(request);
  if (request.path.starts_with("/v1/")) return web_api(request);
  return api_error(404, "Service not found");
}

Reply FakeSpotifyWeb::authorize(const Request& request) {
  const auto& q = request.query;
  std::string redirect = field(q, "redirect_uri");
  std::string state = field(q, "state");
  if (field(q, "client_id") != client_id_)
    return text_reply(400, "INVALID_CLIENT: Invalid client");
  // An S256 challenge is a 32-byte SHA-256 digest in unpadded base64url: 256 bits at 6 bits a
  // character round up to 43 characters.
  if (redirect.empty() || field(q, "response_type") != "code" ||
      field(q, "code_challenge_method") != "S256" ||
      field(q, "code_challenge").size() != 43 || field(q, "scope") != kScopes) {
    return text_reply(400, "Illegal authorization request");
  }
  Reply reply;
  reply.status = 302;
  std::lock_guard g(mutex_);
  // Denial comes after validation, so a malformed request gets a 400 even while consent is being
  // denied. The state goes back on both paths because the client uses it to match the answer to
  // its request.
  if (deny_) {
    reply.headers.emplace_back(
        "Location",
        redirect + "?error=access_denied&state=" + url_encode(state));
    return reply;
  }
  auto random = random_base64url(16);
  std::string code = "code-" + (random ? *random : std::string("x"));
  // Challenge, redirect URI and client are kept with the code because token must see matching
  // values again before it issues anything.
  codes_[code] =
      Grant{field(q, "code_challenge"), redirect, field(q, "client_id")};
  reply.headers.emplace_back(
      "Location",
      redirect + "?code=" + url_encode(code) + "&state=" + url_encode(state));
  return reply;
}

Reply FakeSpotifyWeb::token(const Request& request) {
  if (request.method != "POST")
    return oauth_error(405, "invalid_request", "POST only");
  if (request.header("Content-Type") != "application/x-www-form-urlencoded") {
    return oauth_error(400, "invalid_request", "form body expected");
  }
  size_t length = std::stoul(request.header("Content-Length").value_or("0"));
  // The body is read before the mutex is taken, so a slow sender does not hold up other requests.
  auto body = request.read_body(length);
  if (!body) return oauth_error(400, "invalid_request", body.error());
  auto fields = form_fields(*body);
  std::string grant = field(fields, "grant_type");

  std::lock_guard g(mutex_);
  if (grant == "authorization_code") {
    // Counted before any check, so refused exchanges show up in token_exchanges() too.
    ++exchanges_;
    if (names(fields) != std::vector<std::string>{"grant_type", "code",
                                                  "redirect_uri", "client_id",
                                                  "code_verifier"}) {
      return oauth_error(400, "invalid_request", "unexpected fields");
    }
    // A forced failure returns before the code is taken out, so the same code still works once the
    // failure is switched off.
    if (exchange_status_ != 0)
      return oauth_error(exchange_status_, "invalid_grant", "refused");
    // Extracting removes the code at once, which makes it single-use: a wrong verifier or redirect
    // URI spends it as well. The node owns the grant from here on and must outlive the grant_info
    // reference.
    auto node = codes_.extract(field(fields, "code"));
    if (!node)
      return oauth_error(400, "invalid_grant", "Invalid authorization code");
    const Grant& grant_info = node.mapped();
    if (grant_info.redirect_uri != field(fields, "redirect_uri")) {
      return oauth_error(400, "invalid_grant", "Invalid redirect URI");
    }
    if (grant_info.client_id != field(fields, "client_id")) {
      return oauth_error(400, "invalid_client", "Invalid client");
    }
    // The PKCE check: hashing the verifier sent now must give the challenge sent to authorize,
    // which ties both steps to the same client.
    if (code_challenge(field(fields, "code_verifier")) !=
        grant_info.challenge) {
      return oauth_error(400, "invalid_grant", "code_verifier was incorrect");
    }
    std::string access = issue("access");
    std::string refresh = issue("refresh");
    live_access_.insert(access);
    live_refresh_.insert(refresh);
    current_refresh_ = refresh;
    // The lifetime is only announced. No clock ends a token here; it stays live until
    // revoke_access_tokens() is called.
    return json_reply({{"access_token", access},
                       {"token_type", "Bearer"},
                       {"expires_in", 3600},
                       {"refresh_token", refresh},
                       {"scope", kScopes}});
  }
  if (grant == "refresh_token") {
    ++refreshes_;
    if (names(fields) !=
        std::vector<std::string>{"grant_type", "refresh_token", "client_id"}) {
      return oauth_error(400, "invalid_request", "unexpected fields");
    }
    if (refresh_status_ != 0)
      return oauth_error(refresh_status_, "invalid_grant",
                         "Refresh token revoked");
    std::string refresh = field(fields, "refresh_token");
    if (!live_refresh_.count(refresh) ||
        field(fields, "client_id") != client_id_) {
      return oauth_error(400, "invalid_grant", "Invalid refresh token");
    }
    std::string access = issue("access");
    live_access_.insert(access);
    Json reply = {{"access_token", access},
                  {"token_type", "Bearer"},
                  {"expires_in", 3600}};
    // Without rotation the reply carries no refresh token and the client must keep its old one.
    // With rotation the old one dies at once, so a client that fails to store the new one gets
    // invalid_grant on its next refresh.
    if (rotate_) {
      live_refresh_.erase(refresh);
      std::string next = issue("refresh");
      live_refresh_.insert(next);
      current_refresh_ = next;
      reply["refresh_token"] = next;
    }
    return json_reply(reply);
  }
  return oauth_error(400, "unsupported_grant_type", "grant_type must be given");
}

Reply FakeSpotifyWeb::web_api(const Request& request) {
  std::string auth = request.header("Authorization").value_or("");
  std::string endpoint = request.method + " " + request.path;
  {
    // This lock has its own block because search() locks mutex_ itself and would block on a lock
    // still held by this thread.
    std::lock_guard g(mutex_);
    ++api_calls_[endpoint];
    // "Bearer " is 7 characters long, so substr(7) is the bare token. The call is already counted
    // by now, so rejected calls appear in api_calls() too.
    if (!auth.starts_with("Bearer ") || !live_access_.count(auth.substr(7))) {
      return api_error(401, "The access token expired");
    }
    if (forbidding_) {
      Reply reply = text_reply(403, forbid_body_);
      return reply;
    }
  }
  if (endpoint == "GET /v1/search") return search(request);
  std::lock_guard g(mutex_);
  if (endpoint == "GET /v1/me")
    return json_reply({{"display_name", display_name_}, {"id", "ann"}});
  if (endpoint == "GET /v1/me/player/queue") {
    return json_reply({{"currently_playing", nullptr}, {"queue", queue_}});
  }
  if (endpoint == "PUT /v1/me/player/play") {
    if (request.header("Content-Type") != "application/json")
      return api_error(400, "JSON expected");
    size_t length = std::stoul(request.header("Content-Length").value_or("0"));
    auto body = request.read_body(length);
    // A failed read becomes a failed parse, so both end in the same 400 and neither is recorded.
    auto parsed =
        body ? parse_json(*body) : Result<Json>(failure(body.error()));
    if (!parsed) return api_error(400, "Malformed json");
    // Recorded before the forced status is looked at, so a test can inspect the body of a play
    // command that was answered with an error.
    play_bodies_.push_back(*parsed);
    if (play_status_ == 404) {
      return api_error(404, "Player command failed: No active device found");
    }
    Reply reply;
    reply.status = play_status_;
    return reply;
  }
  return api_error(404, "Service not found");
}

Reply FakeSpotifyWeb::search(const Request& request) {
  std::unique_lock lock(mutex_);
  if (search_delay_ > std::chrono::milliseconds(0)) {
    auto delay = search_delay_;
    // Sleeping without the lock lets other requests go on, so delayed searches overlap instead of
    // queueing.
    lock.unlock();
    std::this_thread::sleep_for(delay);
    lock.lock();
  }
  // Noted before validation, so refused searches are listed too. Without a "?" the position npos +
  // 1 wraps to 0 and the whole target is stored.
  search_queries_.push_back(
      request.target.substr(request.target.find('?') + 1));
  ++in_flight_;
  max_in_flight_ = std::max(max_in_flight_, in_flight_);
  // With gather_ at 3, the first two searches wait below and the third sets it to 0 and wakes
  // them. The gate works once: later searches pass straight through until it is set again.
  if (gather_ > 0 && in_flight_ >= gather_) {
    gather_ = 0;  // all here: release everyone
    search_gate_.notify_all();
  }
  // The wait releases the mutex, which is what lets further searches in to be counted. If too few
  // arrive, the timeout lets this one carry on alone.
  if (gather_ > 0)
    search_gate_.wait_for(lock, patience(5s), [this] { return gather_ == 0; });
  // Counts the search out on every return path below. It is declared after the lock and so
  // destroyed before it, which means the count changes while the mutex is still held.
  struct Leave {
    FakeSpotifyWeb* web;
    ~Leave() {
      --web->in_flight_;
      web->search_gate_.notify_all();
    }
  } leave{this};

  const auto& q = request.query;
  if (names(q) !=
          std::vector<std::string>{"q", "type", "limit", "offset", "market"} ||
      field(q, "type") != "track" || field(q, "market") != "from_token") {
    return api_error(400, "Bad search request");
  }
  size_t limit = std::stoul(field(q, "limit"));
  size_t offset = std::stoul(field(q, "offset"));
  if (limit > 10) return api_error(400, "Invalid limit");
  // Only offset 0 fails, so later pages still succeed and a test can see how a client copes with a
  // missing first page.
  if (offset == 0 && first_page_status_ != 0) {
    if (first_page_status_ == 429)
      return api_error(429, "API rate limit exceeded");
    return api_error(first_page_status_, "Search failed");
  }
  Json items = Json::array();
  // With 25 tracks, limit 10 and offset 20 this yields tracks 20 to 24, five items, while total
  // still says 25. An offset past the end gives an empty list, not an error.
  for (size_t i = offset; i < catalogue_.size() && i < offset + limit; ++i) {
    items.push_back(catalogue_[i]);
  }
  return json_reply({{"tracks",
                      {{"href", "search"},
                       {"items", items},
                       {"limit", limit},
                       {"offset", offset},
                       {"total", catalogue_.size()}}}});
}

}  // namespace quillmere::testing
