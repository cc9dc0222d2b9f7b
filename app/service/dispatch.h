#pragma once

#include <string>
#include <vector>

#include "http_types.h"
#include "settings_routes.h"
#include "static_files.h"

namespace quillmere {

// Acting routes make Spotify or the desktop do something: POST only, and
// only from our own origin.
enum class RouteKind { kReading, kActing };

struct AppRoute {
  std::string path;
  RouteKind kind;
  Route handler;
};

// Turns one request into one reply: the host check, the method rules, the
// settings router, the application routes in order, then the page's files.
class Dispatcher {
 public:
  Dispatcher(const SettingsRouter& settings, std::vector<AppRoute> routes,
             StaticFiles files);

  Reply handle(const Request& request) const;

 private:
  const SettingsRouter& settings_;
  std::vector<AppRoute> routes_;
  StaticFiles files_;
};

// A page elsewhere can reach us under its own host name (DNS rebinding);
// only our own names for the bound port are let through.
bool host_is_ours(const Request& request);

}  // namespace quillmere
