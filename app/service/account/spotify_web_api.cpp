/*
 * Talks to Spotify's accounts service and its Web API: it gets tokens, caches them, sends calls
 * that carry them, and merges pages of search results. A TokenCache asks its source, for instance
 * client_credentials_source, only when it holds no good token; the caller then passes the token to
 * SpotifyWebApi. The two are also tied the other way, since a 401 in call() empties the cache so
 * that the next token() fetches anew. Status 0 stands for "no answer" in the replies of both
 * request_token and call.
 */
#include "spotify_web_api.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "json_members.h"
#include "spotify_track_items.h"
#include "text.h"

namespace quillmere {
namespace {

constexpr size_t kErrorTextCap = 300;
constexpr size_t kTokenErrorCap = 200;
constexpr double kDefaultTokenLifetime = 3600;

// EVP_EncodeBlock writes four characters for every started group of three bytes, then a
// terminating NUL, which is what the extra byte is for. Its return value leaves the NUL out, so
// the resize cuts it off: 5 bytes reserve 4 * 2 + 1 = 9 and end as 8 characters.
std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<int>(bytes.size()));
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return out;
}

// The fields of one search page, in the order they are sent.
QueryFields search_page_fields(std::string_view query,
                               const SearchPaging& paging, int page) {
  QueryFields fields = {{"q", std::string(query)}, {"type", "track"}};
  if (paging.market_field == MarketField::kAfterType) {
    fields.emplace_back("market", paging.market);
  }
  fields.emplace_back("limit", std::to_string(paging.page_size));
  // Pages count from 0, so with a page size of 10 the third page, page 2, starts at offset 20.
  fields.emplace_back("offset", std::to_string(page * paging.page_size));
  if (paging.market_field == MarketField::kLast) {
    fields.emplace_back("market", paging.market);
  }
  return fields;
}

}  // namespace

SpotifyAddresses spotify_addresses_from_environment() {
  auto pick = [](const char* variable, std::string_view standard) {
    const char* value = std::getenv(variable);
    // A variable that is set but empty counts as unset.
    std::string base =
        value != nullptr && *value != '\0' ? value : std::string(standard);
    // The paths are appended with their own "/".
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
  };
  return {pick("QUILLMERE_SPOTIFY_ACCOUNTS", kStandardSpotifyAccounts),
          pick("QUILLMERE_SPOTIFY_API", kStandardSpotifyApi)};
}

std::string encode_fields(const QueryFields& fields, SpaceEncoding spaces) {
  std::string encoded = form_encode(fields);
  if (spaces == SpaceEncoding::kPercent) return encoded;
  // Every "%" starts an escape, so "%20" is only ever an encoded space.
  std::string out;
  out.reserve(encoded.size());
  for (size_t at = 0; at < encoded.size(); ++at) {
    // Near the end compare() looks at fewer than three characters and simply does not match, so no
    // bounds check is needed. On a match the loop's own step passes the third character: "a%20b"
    // gives "a+b".
    if (encoded.compare(at, 3, "%20") == 0) {
      out.push_back('+');
      at += 2;
      continue;
    }
    out.push_back(encoded[at]);
  }
  return out;
}

// --- The accounts service's token endpoint --------------------------------

TokenReply request_token(HttpClient& http, std::string_view accounts,
                         const QueryFields& fields,
                         std::chrono::milliseconds limit,
                         const std::optional<std::string>& basic_credentials) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::string(accounts) + "/api/token";
  if (basic_credentials) {
    request.headers.emplace_back("Authorization",
                                 "Basic " + base64(*basic_credentials));
  }
  request.headers.emplace_back("Content-Type",
                               "application/x-www-form-urlencoded");
  request.body = encode_fields(fields, SpaceEncoding::kPlus);
  request.limit = limit;
  HttpResponse response = http.send(request);
  TokenReply reply;
  reply.status = response.status;
  if (response.status == 0) {
    reply.error = response.error.empty() ? "no answer" : response.error;
    return reply;
  }
  if (response.status < 200 || response.status >= 300) {
    reply.error = "HTTP " + std::to_string(response.status);
    // Only a 400 has its reason read. The text comes from outside, so it is made valid UTF-8
    // before parsing, and control characters become spaces to keep it on one line. Trimming
    // follows the cut because the cut itself can leave a space at the end.
    if (response.status == 400) {
      auto body = parse_json(sanitize_utf8(response.body));
      std::string description =
          body ? text_of(*body, "error_description") : std::string();
      for (char& c : description) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
      }
      reply.description =
          trim_whitespace(utf8_prefix(description, kTokenErrorCap));
    }
    return reply;
  }
  auto parsed = parse_json(response.body);
  if (!parsed) {
    // The reply keeps its 2xx status here, with `json` unset. Callers must therefore check `json`
    // as well as the status; client_credentials_source turns this case into kNotJson.
    reply.error = parsed.error();
    return reply;
  }
  reply.json = std::move(*parsed);
  return reply;
}

// --- Tokens ---------------------------------------------------------------

TokenCache::TokenCache(const Clock& clock, Source source)
    : clock_(clock), source_(std::move(source)) {}

// An empty result means there is no usable token, either because none is held or because the
// expiry has been reached. It takes mutex_ itself, so it must not be called with that lock held.
std::string TokenCache::cached() const {
  std::lock_guard guard(mutex_);
  if (token_.empty() || clock_.now() >= expiry_) return {};
  return token_;
}

// Two callers that both miss the cache each ask the source, and the later keep() wins. The token
// returned is the one from this call's own answer, not a second read of the cache, so a drop() or
// forget() in between cannot turn it into an empty string.
WebOutcome<std::string> TokenCache::token() {
  if (std::string token = cached(); !token.empty()) return token;
  WebOutcome<Json> answer = source_();
  if (!answer.ok()) return answer.failure();
  std::string token = text_of(answer.value(), "access_token");
  // Checked before keep(), so that an answer without a token does not overwrite what the cache
  // holds.
  if (token.empty()) {
    return WebFailure::unavailable("Spotify gave no access token");
  }
  keep(answer.value());
  return token;
}

void TokenCache::keep(const Json& answer) {
  const Json& expires_in = member_or_null(answer, "expires_in");
  double lifetime =
      expires_in.is_number() ? expires_in.get<double>() : kDefaultTokenLifetime;
  // A lifetime of 3600 seconds is usable for 3540. One of 45 would give -15 and is raised to 0, so
  // the token expires at once and the next token() asks the source again.
  double usable_for = std::max(0.0, lifetime - kTokenEarlyExpiry.count());
  auto expiry = clock_.now() + std::chrono::duration_cast<Clock::Duration>(
                                   std::chrono::duration<double>(usable_for));
  std::lock_guard guard(mutex_);
  token_ = text_of(answer, "access_token");
  expiry_ = expiry;
}

void TokenCache::drop(std::string_view token) {
  std::lock_guard guard(mutex_);
  // expiry_ can stay as it is, because cached() treats an empty token as a miss whatever the
  // expiry says.
  if (token_ == token) token_.clear();
}

void TokenCache::forget() {
  std::lock_guard guard(mutex_);
  token_.clear();
  expiry_ = {};
}

TokenCache::Source client_credentials_source(HttpClient& http,
                                             std::string accounts,
                                             std::string client_id,
                                             std::string client_secret,
                                             std::chrono::milliseconds limit) {
  // The returned function owns its strings but only refers to `http`, which must outlive it and
  // any TokenCache holding it.
  return [&http, accounts = std::move(accounts),
          credentials = std::move(client_id) + ":" + std::move(client_secret),
          limit]() -> WebOutcome<Json> {
    TokenReply reply =
        request_token(http, accounts, {{"grant_type", "client_credentials"}},
                      limit, credentials);
    if (reply.status == 0) return WebFailure::unavailable(reply.error);
    if (reply.status < 200 || reply.status >= 300) {
      return WebFailure::rejected(reply.status);
    }
    if (!reply.json) {
      return WebFailure{WebFailure::Kind::kNotJson, 0, reply.error};
    }
    return std::move(*reply.json);
  };
}

// --- Web API calls --------------------------------------------------------

SpotifyWebApi::SpotifyWebApi(HttpClient& http, std::string base,
                             SpaceEncoding spaces, TokenCache& tokens,
                             RefusalNote on_refused)
    : http_(http),
      base_(std::move(base)),
      spaces_(spaces),
      tokens_(tokens),
      on_refused_(std::move(on_refused)) {}

HttpRequest SpotifyWebApi::request(std::string_view token,
                                   std::string_view method,
                                   std::string_view path,
                                   const QueryFields& params,
                                   const std::optional<Json>& body,
                                   std::chrono::milliseconds limit) const {
  HttpRequest request;
  request.method = std::string(method);
  request.url = base_ + std::string(path);
  if (!params.empty()) request.url += "?" + encode_fields(params, spaces_);
  request.headers = {{"Authorization", "Bearer " + std::string(token)}};
  // This tests whether a body was given, not what it holds: a JSON null is still sent as a body,
  // with its Content-Type.
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = to_ascii_json(*body);
  }
  request.limit = limit;
  return request;
}

// Makes one attempt and does not retry. After a 401 the caller has to get a new token and call
// again.
ApiReply SpotifyWebApi::call(std::string_view token, std::string_view method,
                             std::string_view path, const QueryFields& params,
                             const std::optional<Json>& body,
                             std::chrono::milliseconds limit) {
  HttpResponse response =
      http_.send(request(token, method, path, params, body, limit));
  if (response.status == 0) return {};

  if (response.status >= 400) {
    if (response.status == 401) tokens_.drop(token);
    std::string text = sanitize_utf8(response.body);
    // The note is optional, and calling an empty std::function would throw.
    if (response.status == 403 && on_refused_) on_refused_(text);
    if (text.empty()) return {response.status, nullptr};
    auto parsed = parse_json(text);
    if (parsed) return {response.status, std::move(*parsed)};
    // Text that is not JSON is wrapped as {"error": {"message": ...}}, so the caller can look for
    // the message in one place.
    Json wrapped = {{"error", {{"message", utf8_prefix(text, kErrorTextCap)}}}};
    return {response.status, std::move(wrapped)};
  }
  // A success without a body, such as a 204, is a real answer: it keeps its status and has a null
  // body.
  if (response.body.empty()) return {response.status, nullptr};
  auto parsed = parse_json(response.body);
  // A success that cannot be read is as good as no answer.
  if (!parsed) return {};
  return {response.status, std::move(*parsed)};
}

// Unlike call(), this neither drops the token on a 401 nor reports a 403 to on_refused_; the
// caller has to act on the failure it gets back.
WebOutcome<Json> SpotifyWebApi::fetch(std::string_view token,
                                      std::string_view path,
                                      const QueryFields& params,
                                      std::chrono::milliseconds limit) {
  return fetch_json(http_,
                    request(token, "GET", path, params, std::nullopt, limit));
}

// --- Track search ---------------------------------------------------------

WebOutcome<std::vector<Json>> paged_track_search(std::string_view query,
                                                 const SearchPaging& paging,
                                                 const SearchPageFetch& fetch) {
  // Every page has its slot before any fetch starts. Each fetch writes only its own slot and the
  // vector does not grow meanwhile, so the fetches need no lock between them, and page order holds
  // whichever answer comes first.
  std::vector<WebOutcome<Json>> pages(paging.pages,
                                      WebFailure::unavailable("not asked"));
  std::vector<std::function<void()>> fetches;
  for (int page = 0; page < paging.pages; ++page) {
    // `page` is captured by value because the loop changes it before the fetches run; the rest is
    // captured by reference and lives until the function returns.
    fetches.emplace_back([&, page] {
      pages[page] = fetch(search_page_fields(query, paging, page));
    });
  }
  run_together(fetches);

  // The first page's failure ends the search under both PageFailures settings. The setting matters
  // from the second page on: if only the second of three fails, kFirstPageDecides returns the
  // items of the first and third, and kAnyPageFails returns the failure.
  if (!pages.empty() && !pages.front().ok()) return pages.front().failure();
  std::vector<Json> items;
  std::set<std::string> seen;
  for (const auto& page : pages) {
    if (!page.ok()) {
      if (paging.failures == PageFailures::kAnyPageFails) {
        return page.failure();
      }
      continue;
    }
    const Json* found =
        array_member(object_member(page.value(), "tracks"), "items");
    if (found == nullptr) continue;
    for (const Json& entry : *found) {
      auto item = spotify_track_item(entry);
      if (!item) continue;
      std::string uri = text_of(*item, "uri");
      // insert() reports false for a uri already seen, so a repeated track keeps its earliest
      // place.
      if (uri.empty() || !seen.insert(uri).second) continue;
      items.push_back(std::move(*item));
    }
  }
  return items;
}

}  // namespace quillmere
