/*
 * Takes one request through checks that can each end it: the host, HEAD, the supported methods,
 * then the first matching row, with the files as the last resort. Inside a row the method and
 * Origin are checked before the body is read, so a refused request costs no parsing and never
 * reaches the handler.
 */
#include "dispatch.h"

#include "text.h"

namespace quillmere {
namespace {

Reply not_implemented() {
  return error_page(501, "Not implemented", "This method is not supported.");
}

bool path_matches(const RouteRow& route, const std::string& path) {
  if (route.match == PathMatch::kPrefix) return path.starts_with(route.path);
  return path == route.path;
}

Reply answer(const RouteRow& route, const Request& request) {
  bool posted = request.method == "POST";
  if (route.methods == Methods::kPostOnly && !posted) {
    return refusal("Use POST");
  }
  if (route.methods == Methods::kGetOnly && posted) {
    return error_page(405, "Method Not Allowed", "Use GET.");
  }
  if (route.origin == OriginRule::kOwnAlways && !origin_matches_host(request)) {
    return text_reply(403, "Forbidden origin\n");
  }
  if (posted && route.origin == OriginRule::kOwnOnPost &&
      !origin_matches_host(request)) {
    return refusal("Invalid origin");
  }
  // A GET on a row with body bounds also ends here, and its handler gets an empty object.
  if (!posted || !route.body) return route.handler(request, Json::object());
  auto body = read_json_body(request, *route.body);
  if (!body) return refusal(body.error());
  return route.handler(request, std::move(*body));
}

}  // namespace

// A request without a Host header passes. One that has it must name the port too: on port 8080,
// "localhost:8080" matches and plain "localhost" does not.
bool host_is_ours(const Request& request) {
  auto host = request.header("Host");
  if (!host) return true;
  std::string port = ":" + std::to_string(request.port);
  std::string name = ascii_lower(*host);
  return name == "127.0.0.1" + port || name == "localhost" + port;
}

Dispatcher::Dispatcher(std::vector<RouteRow> routes, StaticFiles files)
    : routes_(std::move(routes)), files_(std::move(files)) {}

Reply Dispatcher::handle(const Request& request) const {
  if (!host_is_ours(request)) return text_reply(403, "Forbidden host\n");
  // HEAD skips the rows, so even a route's path is looked up among the files.
  if (request.method == "HEAD") return files_.serve(request);
  if (request.method != "GET" && request.method != "POST") {
    return not_implemented();
  }
  for (const auto& route : routes_) {
    if (path_matches(route, request.path)) return answer(route, request);
  }
  return files_.serve(request);
}

}  // namespace quillmere
