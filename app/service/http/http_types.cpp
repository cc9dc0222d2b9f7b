/*
 * Turns the raw text of a request into decoded fields and builds the replies that routes hand
 * back. Query parsing and the two public decoders share one decoding loop, and header lookup
 * ignores case, which the origin and body checks rely on. Reading a JSON body goes from cheap to
 * costly: origin, declared length, the bytes, then the parse, so a refused request never has its
 * body read here. Nothing here keeps state between calls.
 */
#include "http_types.h"

#include <algorithm>
#include <charconv>

#include "text.h"

namespace quillmere {
namespace {

// Gives -1 for anything but a hex digit, so decode() can tell a malformed escape from the value 0.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus_is_space) {
      out.push_back(' ');
      continue;
    }
    // Both digits must lie inside the text. "%2F" becomes 2 * 16 + 15 = 47, a slash, while "%zz"
    // or a trailing "%2" stays as written, so decoding never fails.
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string form_decode(std::string_view text) { return decode(text, true); }
std::string percent_decode(std::string_view text) {
  return decode(text, false);
}

// "/a?x=1&&y#f" gives the path "/a" and the pairs x="1" and y="". Order and duplicates are kept,
// which param() depends on.
void split_target(std::string_view target, std::string& path,
                  std::vector<std::pair<std::string, std::string>>& query) {
  size_t q = target.find('?');
  // Without a '?', q is npos and substr takes the whole target.
  path = std::string(target.substr(0, q));
  query.clear();
  if (q == std::string_view::npos) return;
  std::string_view rest = target.substr(q + 1);
  // A fragment is never part of the query.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    rest = rest.substr(0, hash);
  }
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view field = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{}
                                         : rest.substr(amp + 1);
    if (field.empty()) continue;
    // Only the first '=' splits, so "a=b=c" is a with the value "b=c". Splitting comes before
    // decoding, so an escaped "%26" or "%3D" stays inside its field.
    size_t eq = field.find('=');
    std::string_view name = field.substr(0, eq);
    std::string_view value = eq == std::string_view::npos
                                 ? std::string_view{}
                                 : field.substr(eq + 1);
    query.emplace_back(form_decode(name), form_decode(value));
  }
}

std::string Request::param(std::string_view name,
                           std::string_view fallback) const {
  for (const auto& [key, value] : query) {
    if (key != name) continue;
    // The first occurrence decides, even when empty.
    return value.empty() ? std::string(fallback) : value;
  }
  return std::string(fallback);
}

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii_iequals(key, name)) return value;
  }
  return std::nullopt;
}

Reply json_reply(const Json& value) {
  Reply reply;
  reply.content_type = "application/json";
  reply.body = to_ascii_json(value);
  return reply;
}

Reply error_page(int status, std::string_view title, std::string_view text) {
  Reply reply;
  reply.status = status;
  reply.content_type = "text/html; charset=utf-8";
  std::string heading = std::to_string(status) + " " + std::string(title);
  reply.body = "<!DOCTYPE html><html><head><title>" + std::string(title) +
               "</title></head><body><h1>" + heading + "</h1>";
  if (!text.empty()) reply.body += "<p>" + std::string(text) + "</p>";
  reply.body += "</body></html>\n";
  return reply;
}

Reply html_reply(std::string html) {
  Reply reply;
  reply.content_type = "text/html; charset=utf-8";
  reply.body = std::move(html);
  return reply;
}

Reply text_reply(int status, std::string text) {
  Reply reply;
  reply.status = status;
  reply.content_type = "text/plain; charset=utf-8";
  reply.body = std::move(text);
  return reply;
}

Reply event_stream_reply() {
  Reply reply;
  reply.content_type = "text/event-stream";
  reply.headers.emplace_back("Cache-Control", "no-cache");
  // The kind, not the content type, marks the connection to be kept for events after the head.
  reply.kind = ReplyKind::kEventStream;
  return reply;
}

Reply refusal(std::string_view message) {
  return json_reply({{"ok", false}, {"message", message}});
}

Reply status_reply(const Status& status) {
  Json reply;
  reply["ok"] = status.ok();
  reply["message"] = status.ok() ? std::string() : status.error();
  return json_reply(reply);
}

bool origin_matches_host(const Request& request) {
  // Two Origin lines leave open which site asks; reading the first alone
  // would let another site's pass behind the page's own.
  auto origins = std::count_if(
      request.headers.begin(), request.headers.end(),
      [](const auto& field) { return ascii_iequals(field.first, "Origin"); });
  if (origins > 1) return false;
  auto origin = request.header("Origin");
  // A request without an Origin header passes; the check only refuses one that names a different
  // origin.
  if (!origin) return true;
  auto host = request.header("Host");
  return *origin == "http://" + host.value_or("");
}

Result<Json> read_json_body(const Request& request, BodyBounds bounds) {
  if (!origin_matches_host(request)) return failure("Invalid origin");
  // Stays 0 when there is no Content-Length, so such a request passes only if bounds.min is 0.
  size_t length = 0;
  if (auto value = request.header("Content-Length")) {
    const char* first = value->data();
    const char* last = first + value->size();
    auto [end, ec] = std::from_chars(first, last, length);
    // The whole value must be a number: "12x" stops early, and an empty, signed or overflowing
    // value sets ec.
    if (ec != std::errc() || end != last)
      return failure("Invalid request size");
  }
  if (length < bounds.min || length > bounds.max) {
    return failure("Invalid request size");
  }
  // Returns before read_body is needed, so an empty body works without a reader.
  if (length == 0) return Json::object();
  if (!request.read_body) return failure("Invalid body");
  auto body = request.read_body(length);
  if (!body) return failure(body.error());
  auto parsed = parse_json(*body);
  if (!parsed || !parsed->is_object()) return failure("Invalid body");
  return parsed;
}

}  // namespace quillmere
