#include "settings_routes.h"

#include <vector>

namespace quillmere {

SettingsRouter::SettingsRouter(SettingsStore& store, Route account_route)
    : store_(store), account_route_(std::move(account_route)) {}

std::optional<Reply> SettingsRouter::api_route(const Request& request) const {
  const std::string& path = request.path;
  if (path == "/callback" || path.starts_with("/api/spotify/")) {
    return account_route_(request);
  }
  if (path == "/api/library") return library_route(request);
  if (path == "/api/preferences") return preferences_route(request);
  return std::nullopt;
}

Reply SettingsRouter::preferences_route(const Request& request) const {
  if (request.method == "POST") {
    auto body = read_json_body(request, kPreferencesBody);
    if (!body) return refusal(body.error());
    Json values = Json::object();
    if (auto it = body->find("settings"); it != body->end()) values = *it;
    auto it = body->find("complete");
    bool complete = it != body->end() && it->is_boolean() && it->get<bool>();
    auto saved = store_.update_settings(
        values, complete ? Completion::kComplete : Completion::kLeave);
    if (!saved) return refusal(saved.error());
  }
  Json data = store_.read_data();
  auto flag = data.find("setupComplete");
  bool setup_complete =
      flag != data.end() && flag->is_boolean() && flag->get<bool>();
  return json_reply({{"ok", true},
                     {"settings", store_.prefs()},
                     {"setupComplete", setup_complete}});
}

Reply SettingsRouter::library_route(const Request& request) const {
  if (request.method == "POST") {
    auto body = read_json_body(request, kLibraryBody);
    if (!body) return refusal(body.error());
    struct Save {
      const char* member;
      ListName list;
      size_t cap;
    };
    std::vector<SettingsStore::ListWrite> writes;
    for (const Save& save :
         {Save{"liked", ListName::kLiked, LIKES_CAP},
          Save{"playlists", ListName::kPlaylists, PLAYLISTS_CAP}}) {
      auto it = body->find(save.member);
      if (it == body->end() || !it->is_array()) continue;
      Json items = Json::array();
      for (size_t i = 0; i < it->size() && i < save.cap; ++i) {
        items.push_back(std::move((*it)[i]));
      }
      writes.push_back({save.list, std::move(items)});
    }
    // Both lists or neither: a save that answers ok false changed nothing.
    std::lock_guard guard(store_.lock());
    if (auto written = store_.write_lists(writes); !written) {
      return refusal(written.error());
    }
  }
  std::lock_guard guard(store_.lock());
  return json_reply({{"ok", true},
                     {"liked", store_.read_list(ListName::kLiked)},
                     {"playlists", store_.read_list(ListName::kPlaylists)}});
}

}  // namespace quillmere
