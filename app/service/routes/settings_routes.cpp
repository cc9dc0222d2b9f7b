#include "settings_routes.h"

#include <mutex>
#include <vector>

#include "settings_store.h"

namespace quillmere {

Reply preferences_reply(SettingsStore& store, const Request& request,
                        const Json& body) {
  if (request.method == "POST") {
    Json values = Json::object();
    if (auto it = body.find("settings"); it != body.end()) values = *it;
    auto it = body.find("complete");
    bool complete = it != body.end() && it->is_boolean() && it->get<bool>();
    auto saved = store.update_settings(
        values, complete ? Completion::kComplete : Completion::kLeave);
    if (!saved) return refusal(saved.error());
  }
  Json data = store.read_data();
  auto flag = data.find("setupComplete");
  bool setup_complete =
      flag != data.end() && flag->is_boolean() && flag->get<bool>();
  return json_reply({{"ok", true},
                     {"settings", store.prefs()},
                     {"setupComplete", setup_complete}});
}

Reply library_reply(SettingsStore& store, const Request& request, Json body) {
  if (request.method == "POST") {
    struct Save {
      const char* member;
      ListName list;
      size_t cap;
    };
    std::vector<SettingsStore::ListWrite> writes;
    for (const Save& save :
         {Save{"liked", ListName::kLiked, LIKES_CAP},
          Save{"playlists", ListName::kPlaylists, PLAYLISTS_CAP}}) {
      auto it = body.find(save.member);
      if (it == body.end() || !it->is_array()) continue;
      Json items = Json::array();
      for (size_t i = 0; i < it->size() && i < save.cap; ++i) {
        items.push_back(std::move((*it)[i]));
      }
      writes.push_back({save.list, std::move(items)});
    }
    // Both lists or neither: a save that answers ok false changed nothing.
    std::lock_guard guard(store.lock());
    if (auto written = store.write_lists(writes); !written) {
      return refusal(written.error());
    }
  }
  std::lock_guard guard(store.lock());
  return json_reply({{"ok", true},
                     {"liked", store.read_list(ListName::kLiked)},
                     {"playlists", store.read_list(ListName::kPlaylists)}});
}

}  // namespace quillmere
