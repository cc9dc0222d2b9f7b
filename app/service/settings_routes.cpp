/*
 * Sends the account, library and settings paths to their handlers. A POST body is read within its
 * path's bounds and passed to a reply function, which saves it and then answers from the store;
 * other methods skip both steps and get the stored state. A body that cannot be read ends in a
 * refusal before the store is touched.
 */
#include "settings_routes.h"

#include <utility>

namespace quillmere {
namespace {

// A POST's JSON object within `bounds`; an empty object for other methods.
Result<Json> posted_body(const Request& request, BodyBounds bounds) {
  // A body sent with another method is neither read nor checked.
  if (request.method != "POST") return Json::object();
  return read_json_body(request, bounds);
}

}  // namespace

Reply preferences_reply(SettingsStore& store, const Request& request,
                        const Json& body) {
  if (request.method == "POST") {
    Json values = Json::object();
    // Without `settings` the store gets an empty object, so a POST of {"complete": true} alone
    // still reaches it.
    if (auto it = body.find("settings"); it != body.end()) values = *it;
    auto it = body.find("complete");
    // The type is tested first because `get<bool>` throws on anything but a boolean.
    bool complete = it != body.end() && it->is_boolean() && it->get<bool>();
    auto saved = store.update_settings(
        values, complete ? Completion::kComplete : Completion::kLeave);
    if (!saved) return refusal(saved.error());
  }
  return json_reply({{"ok", true},
                     {"settings", store.prefs()},
                     {"setupComplete", store.setup_complete()}});
}

Reply library_reply(SettingsStore& store, const Request& request,
                    const Json& body) {
  if (request.method == "POST") {
    if (auto saved = store.save_library(body); !saved) {
      return refusal(saved.error());
    }
  }
  Json lists = store.library();
  return json_reply({{"ok", true},
                     {"liked", std::move(lists["liked"])},
                     {"playlists", std::move(lists["playlists"])}});
}

SettingsRouter::SettingsRouter(SettingsStore& store, Route account_route)
    : store_(store), account_route_(std::move(account_route)) {}

std::optional<Reply> SettingsRouter::api_route(const Request& request) const {
  const std::string& path = request.path;
  // The sign-in's return address lies outside /api/, so it is named on its own.
  if (path == "/callback" || path.starts_with("/api/spotify/")) {
    return account_route_(request);
  }
  if (path == "/api/library") return library_route(request);
  if (path == "/api/preferences") return preferences_route(request);
  // No answer, as opposed to a refusal, leaves the caller free to try elsewhere.
  return std::nullopt;
}

Reply SettingsRouter::preferences_route(const Request& request) const {
  auto body = posted_body(request, kPreferencesBody);
  if (!body) return refusal(body.error());
  return preferences_reply(store_, request, *body);
}

Reply SettingsRouter::library_route(const Request& request) const {
  auto body = posted_body(request, kLibraryBody);
  if (!body) return refusal(body.error());
  return library_reply(store_, request, *body);
}

}  // namespace quillmere
