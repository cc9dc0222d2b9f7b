#pragma once

#include <functional>
#include <optional>

#include "http_types.h"
#include "preferences.h"

namespace quillmere {

using Route = std::function<Reply(const Request&)>;

inline constexpr BodyBounds kPreferencesBody{1, 32767};
inline constexpr BodyBounds kLibraryBody{1, 3999999};

// The settings: a POST saves `body`'s `settings` (and completes the setup
// when its `complete` is true); every method answers the current settings.
Reply preferences_reply(SettingsStore& store, const Request& request,
                        const Json& body);
// The library: a POST saves the lists `body` carries; every method answers
// both stored lists.
Reply library_reply(SettingsStore& store, const Request& request,
                    const Json& body);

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
