#pragma once

#include <functional>
#include <optional>

#include "http_types.h"
#include "preferences.h"

namespace quillmere {

using Route = std::function<Reply(const Request&)>;

inline constexpr BodyBounds kPreferencesBody{1, 32767};
inline constexpr BodyBounds kLibraryBody{1, 3999999};

// The first router: the account paths, the library and the settings.
// Answers nothing (nullopt) for any other path.
class SettingsRouter {
 public:
  SettingsRouter(SettingsStore& store, Route account_route);

  std::optional<Reply> api_route(const Request& request) const;

  Reply preferences_route(const Request& request) const;
  Reply library_route(const Request& request) const;

 private:
  SettingsStore& store_;
  Route account_route_;
};

}  // namespace quillmere
