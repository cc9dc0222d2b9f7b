#include "settings_store.h"

#include <string>
#include <vector>

#include "data_files.h"

namespace quillmere {
namespace {

// Read from the autostart entry and written to it, never to the settings
// file: one place holds the truth.
constexpr const char* kStartWithComputer = "startWithComputer";

constexpr const char* kPreferencesFile = "preferences.json";
constexpr const char* kPreferencesTemp = "preferences.tmp";

struct ListFiles {
  const char* file;
  const char* temp;
};

// Names the twins of a library save that changes both lists; see
// write_files_atomically.
constexpr const char* kLibraryCommit = "library.commit";

// Every value other than kLiked maps to the playlists files, so a new ListName needs its own
// branch here or it would overwrite them.
ListFiles files_of(ListName list) {
  if (list == ListName::kLiked) return {"liked.json", "liked.tmp"};
  return {"playlists.json", "playlists.tmp"};
}

// Where each library list comes from in a save, and how much of it is kept.
struct ListSave {
  const char* member;
  ListName list;
  size_t cap;
};

// The order here is the order in which a library save writes its twins and then renames them.
constexpr ListSave kListSaves[] = {
    {"liked", ListName::kLiked, LIKES_CAP},
    {"playlists", ListName::kPlaylists, PLAYLISTS_CAP},
};

// The merge is shallow: a key in `top` replaces the whole value in `base`, and keys found only in
// `base` stay. A `top` that is no object changes nothing.
Json overlay(Json base, const Json& top) {
  if (!top.is_object()) return base;
  for (const auto& [key, value] : top.items()) base[key] = value;
  return base;
}

Json stored_settings(const Json& data) {
  auto it = data.find("settings");
  if (it == data.end() || !it->is_object()) return Json::object();
  return *it;
}

// `key` must be a flag of the settings table: `at` throws for an unknown key, and `get<bool>`
// throws for a default of another kind.
bool flag_of(const Json& prefs, const char* key) {
  auto it = prefs.find(key);
  if (it != prefs.end() && it->is_boolean()) return it->get<bool>();
  return default_settings().at(key).get<bool>();
}

std::string text_of(const Json& prefs, const char* key) {
  auto it = prefs.find(key);
  if (it != prefs.end() && it->is_string()) return it->get<std::string>();
  return default_settings().at(key).get<std::string>();
}

// The settings as the file keeps them: every key of the table but the one
// the autostart entry holds.
Json kept_in_file(Json settings) {
  settings.erase(kStartWithComputer);
  return settings;
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path data_dir,
                             CommitProbe commit_probe)
    : data_dir_(std::move(data_dir)),
      commit_probe_(std::move(commit_probe)),
      // The data folder is $XDG_CONFIG_HOME/quillmere, so its sibling is the
      // desktop's autostart folder.
      autostart_(data_dir_.parent_path() / "autostart") {}

Json SettingsStore::read_data() const {
  auto data = read_json_file(data_dir_ / kPreferencesFile);
  if (!data || !data->is_object()) return Json::object();
  return std::move(*data);
}

Json SettingsStore::prefs() const {
  std::lock_guard guard(lock_);
  Json current = overlay(default_settings(), stored_settings(read_data()));
  current[kStartWithComputer] = autostart_.present();
  return current;
}

// Takes no lock itself; a caller that changes what it read must hold `lock_` from the read through
// this write, or a concurrent change is lost.
Status SettingsStore::write_data(const Json& data) {
  return write_file_atomically(data_dir_, kPreferencesFile, kPreferencesTemp,
                               stored_json(data));
}

Json SettingsStore::read_list(ListName list) const {
  auto data = read_json_file(data_dir_ / files_of(list).file);
  if (!data || !data->is_array()) return Json::array();
  return std::move(*data);
}

Status SettingsStore::write_list(ListName list, const Json& items) {
  const ListWrite one{list, items};
  return write_lists(std::span(&one, 1));
}

// A list may appear only once, since two entries for it would share one twin. An empty span
// succeeds without touching the disk.
Status SettingsStore::write_lists(std::span<const ListWrite> lists) {
  std::lock_guard guard(lock_);
  std::vector<std::string> texts;
  std::vector<FileWrite> files;
  texts.reserve(lists.size());
  for (const ListWrite& write : lists) {
    // Every item is checked before the first write, so a refusal leaves the disk untouched.
    if (!write.items.is_array()) return failure("Invalid list");
    texts.push_back(stored_json(write.items));
  }
  // `files` holds views into `texts`, so it is filled only once `texts` has stopped growing; a
  // reallocation would leave the views dangling.
  for (size_t i = 0; i < lists.size(); ++i) {
    auto names = files_of(lists[i].list);
    files.push_back({names.file, names.temp, texts[i]});
  }
  return write_files_atomically(data_dir_, files, kLibraryCommit,
                                commit_probe_);
}

Status SettingsStore::recover() {
  std::lock_guard guard(lock_);
  // A marker naming a pair outside this array is dropped without its renames, so every file
  // `write_lists` can commit must be listed here.
  const FileNames lists[] = {
      {files_of(ListName::kLiked).file, files_of(ListName::kLiked).temp},
      {files_of(ListName::kPlaylists).file,
       files_of(ListName::kPlaylists).temp}};
  // This comes before any list twin is removed, because the renames it finishes need those twins.
  Status finished = finish_interrupted_commit(data_dir_, kLibraryCommit, lists);
  const std::string_view preferences_twin[] = {kPreferencesTemp};
  // Preferences are saved without a marker, so a leftover twin was never committed and goes even
  // when the list commit failed.
  remove_temporary_twins(data_dir_, preferences_twin);
  // Twins of a commit that could not be finished are its only copy of the
  // new lists: they stay for the next start.
  if (!finished) return finished;
  const std::string_view list_twins[] = {lists[0].temp_name,
                                         lists[1].temp_name};
  remove_temporary_twins(data_dir_, list_twins);
  return success();
}

Result<Json> SettingsStore::update_settings(const Json& values,
                                            Completion complete) {
  auto accepted = validate_settings(values);
  if (!accepted) return failure(accepted.error());
  std::lock_guard guard(lock_);
  if (auto it = accepted->find(kStartWithComputer); it != accepted->end()) {
    // First, so that an entry that cannot be written saves nothing else.
    if (auto changed = set_autostart(it->get<bool>()); !changed) {
      return failure(changed.error());
    }
  }
  Json data = read_data();
  data["settings"] = kept_in_file(
      overlay(overlay(default_settings(), stored_settings(data)), *accepted));
  if (complete == Completion::kComplete) data["setupComplete"] = true;
  if (auto written = write_data(data); !written) {
    return failure(written.error());
  }
  return data;
}

Status SettingsStore::set_autostart(bool on) {
  // An entry already there is left as it is: the person may have edited it.
  if (on == autostart_.present()) return success();
  return on ? autostart_.put() : autostart_.remove();
}

bool SettingsStore::tray_icon() const { return flag_of(prefs(), "trayIcon"); }

bool SettingsStore::song_notifications() const {
  return flag_of(prefs(), "songNotifications");
}

Status SettingsStore::remember_geometry(const std::string& geometry) {
  std::lock_guard guard(lock_);
  Json data = read_data();
  // Geometry sits beside `settings`, not inside it, so it bypasses `validate_settings` and is
  // stored as given.
  data["geometry"] = geometry;
  return write_data(data);
}

bool SettingsStore::always_on_top() const {
  return flag_of(prefs(), "alwaysOnTop");
}

bool SettingsStore::remember_window() const {
  return flag_of(prefs(), "rememberWindow");
}

bool SettingsStore::start_fullscreen() const {
  return flag_of(prefs(), "startFullscreen");
}

bool SettingsStore::online_lyrics() const {
  return flag_of(prefs(), "onlineLyrics");
}

std::string SettingsStore::spotify_app() const {
  return text_of(prefs(), "spotifyApp");
}

bool SettingsStore::setup_complete() const {
  Json data = read_data();
  auto it = data.find("setupComplete");
  return it != data.end() && it->is_boolean() && it->get<bool>();
}

std::string SettingsStore::saved_geometry() const {
  Json data = read_data();
  auto it = data.find("geometry");
  if (it == data.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

Status SettingsStore::save_library(Json body) {
  std::vector<ListWrite> writes;
  for (const ListSave& save : kListSaves) {
    auto it = body.find(save.member);
    if (it == body.end() || !it->is_array()) continue;
    Json items = Json::array();
    // The first `cap` items are kept in order: of 5003 liked items, indexes 0 to 4999 stay and the
    // last three are dropped.
    for (size_t i = 0; i < it->size() && i < save.cap; ++i) {
      items.push_back(std::move((*it)[i]));
    }
    writes.push_back({save.list, std::move(items)});
  }
  // Both lists or neither: a save that answers ok false changed nothing.
  return write_lists(writes);
}

Json SettingsStore::library() const {
  // One lock spans both reads, so a `write_lists` on this store cannot rename files between them
  // and pair an old list with a new one.
  std::lock_guard guard(lock_);
  return {{"liked", read_list(ListName::kLiked)},
          {"playlists", read_list(ListName::kPlaylists)}};
}

}  // namespace quillmere
