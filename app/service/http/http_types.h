#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_text.h"
#include "result.h"

namespace quillmere {

// Reads exactly `length` bytes of the request body, or says why it could not.
using BodyReader = std::function<Result<std::string>(size_t length)>;

// One request as a route sees it.
struct Request {
  std::string method;  // GET, POST, HEAD, ...
  std::string target;  // as sent, undecoded
  std::string path;    // the target up to '?', not percent-decoded
  std::vector<std::pair<std::string, std::string>> query;  // form-decoded
  std::vector<std::pair<std::string, std::string>> headers;
  uint16_t port = 0;  // the port the server is bound to
  BodyReader read_body;

  // First value of a query parameter; missing or empty gives `fallback`.
  std::string param(std::string_view name,
                    std::string_view fallback = "") const;
  // A header by case-insensitive name.
  std::optional<std::string> header(std::string_view name) const;
};

// How the reply's body goes out.
enum class ReplyKind {
  // The body whole, then the connection closes.
  kWhole,
  // The head only; the connection then carries the server's change events
  // until either side ends it.
  kEventStream,
};

struct Reply {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers
  // HEAD: the headers describe the body, which is not sent.
  bool omit_body = false;
  ReplyKind kind = ReplyKind::kWhole;
};

// Splits a target into its path and decoded query parameters.
void split_target(std::string_view target, std::string& path,
                  std::vector<std::pair<std::string, std::string>>& query);

// Form decoding: '+' is a space, percent escapes are bytes.
std::string form_decode(std::string_view text);
// Percent escapes only ('+' stays).
std::string percent_decode(std::string_view text);

Reply json_reply(const Json& value);
// A short HTML page for a transport-level answer (404, 501, 400, ...).
Reply error_page(int status, std::string_view title,
                 std::string_view text = "");
Reply html_reply(std::string html);
// The head of a server-sent-event stream of change notices.
Reply event_stream_reply();
Reply text_reply(int status, std::string text);
// The object with `ok` false and `message`.
Reply refusal(std::string_view message);
// `ok`, and `message`: empty on success, else why it failed.
Reply status_reply(const Status& status);

// Inclusive bounds on a body's Content-Length.
struct BodyBounds {
  size_t min;
  size_t max;
};

// "Origin", when present, must be given once and be "http://" + Host.
bool origin_matches_host(const Request& request);

// The check every route reading a JSON body applies: origin, size, an object.
// An empty body counts as an empty object.
Result<Json> read_json_body(const Request& request, BodyBounds bounds);

}  // namespace quillmere
