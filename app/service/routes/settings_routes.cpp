/*
 * Answers the settings and library requests from the store. A POST saves first, and a failed save
 * ends in a refusal carrying the store's error; otherwise the reply is read back from the store,
 * not echoed from the body.
 */
#include "settings_routes.h"

#include <utility>

#include "settings_store.h"

namespace quillmere {

Reply preferences_reply(SettingsStore& store, const Request& request,
                        const Json& body) {
  if (request.method == "POST") {
    Json values = Json::object();
    // Without a "settings" key an empty object is saved, so {"complete": true} alone still
    // completes the setup.
    if (auto it = body.find("settings"); it != body.end()) values = *it;
    auto it = body.find("complete");
    // The type is tested first because get<bool>() throws on a non-boolean; 1 or "true" counts as
    // kLeave.
    bool complete = it != body.end() && it->is_boolean() && it->get<bool>();
    auto saved = store.update_settings(
        values, complete ? Completion::kComplete : Completion::kLeave);
    if (!saved) return refusal(saved.error());
  }
  return json_reply({{"ok", true},
                     {"settings", store.prefs()},
                     {"setupComplete", store.setup_complete()},
                     {"alwaysOnTopByDesktop", store.on_top_by_desktop()}});
}

Reply library_reply(SettingsStore& store, const Request& request, Json body) {
  if (request.method == "POST") {
    if (auto saved = store.save_library(std::move(body)); !saved) {
      return refusal(saved.error());
    }
  }
  Json lists = store.library();
  return json_reply({{"ok", true},
                     {"liked", std::move(lists["liked"])},
                     {"playlists", std::move(lists["playlists"])}});
}

}  // namespace quillmere
