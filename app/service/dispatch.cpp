/*
 * Chooses who answers a request. The host check comes before everything else, HEAD goes straight
 * to the files, and GET or POST tries the settings, then the application routes, then the files.
 */
#include "dispatch.h"

#include <algorithm>
#include <cctype>

namespace quillmere {
namespace {

Reply not_implemented() {
  return error_page(501, "Not implemented", "This method is not supported.");
}

std::string lower(std::string text) {
  // The parameter is unsigned because std::tolower is undefined for negative values other than
  // EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return text;
}

}  // namespace

bool host_is_ours(const Request& request) {
  auto host = request.header("Host");
  if (!host) return true;
  std::string port = ":" + std::to_string(request.port);
  std::string name = lower(*host);
  // The port is part of the comparison: on port 8080 "LocalHost:8080" passes and a bare
  // "localhost" does not.
  return name == "127.0.0.1" + port || name == "localhost" + port;
}

Dispatcher::Dispatcher(const SettingsRouter& settings,
                       std::vector<AppRoute> routes, StaticFiles files)
    : settings_(settings),
      routes_(std::move(routes)),
      files_(std::move(files)) {}

Reply Dispatcher::handle(const Request& request) const {
  if (!host_is_ours(request)) return text_reply(403, "Forbidden host\n");
  if (request.method == "HEAD") return files_.serve(request);
  if (request.method != "GET" && request.method != "POST") {
    return not_implemented();
  }
  if (auto reply = settings_.api_route(request)) return std::move(*reply);
  for (const auto& route : routes_) {
    // The first route with this path decides; a refused request does not fall through to later
    // routes or files.
    if (route.path != request.path) continue;
    if (route.kind == RouteKind::kActing) {
      if (request.method != "POST") return refusal("Use POST");
      if (!origin_matches_host(request)) return refusal("Invalid origin");
    }
    return route.handler(request);
  }
  return files_.serve(request);
}

}  // namespace quillmere
