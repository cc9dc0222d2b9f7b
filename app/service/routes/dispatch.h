#pragma once

#include <vector>

#include "http_types.h"
#include "route_table.h"
#include "static_files.h"

namespace quillmere {

// Turns one request into one reply: the host check, the first row of the
// route table whose path matches, with its method, Origin and body rules
// applied; then the page's files.
class Dispatcher {
 public:
  Dispatcher(std::vector<RouteRow> routes, StaticFiles files);

  Reply handle(const Request& request) const;

 private:
  std::vector<RouteRow> routes_;
  StaticFiles files_;
};

// A page elsewhere can reach us under its own host name (DNS rebinding);
// only our own names for the bound port are let through.
bool host_is_ours(const Request& request);

}  // namespace quillmere
