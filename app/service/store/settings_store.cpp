#include "settings_store.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "data_files.h"

namespace quillmere {
namespace {

constexpr const char* kPreferencesFile = "preferences.json";
constexpr const char* kPreferencesTemp = "preferences.tmp";

struct ListFiles {
  const char* file;
  const char* temp;
};

ListFiles files_of(ListName list) {
  if (list == ListName::kLiked) return {"liked.json", "liked.tmp"};
  return {"playlists.json", "playlists.tmp"};
}

struct Choice {
  const char* key;
  std::array<const char*, 4> allowed;
};

const std::array<Choice, 5> kChoices = {{
    {"theme", {"midnight", "oled", "warm", "ocean"}},
    {"accent", {"violet", "pink", "mint", "amber"}},
    {"motion", {"full", "gentle", "off", nullptr}},
    {"textSize", {"normal", "large", nullptr, nullptr}},
    {"startupView", {"player", "liked", "playlists", nullptr}},
}};

const Choice* choice_for(const std::string& key) {
  for (const auto& c : kChoices) {
    if (key == c.key) return &c;
  }
  return nullptr;
}

bool is_allowed(const Choice& choice, const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return std::any_of(choice.allowed.begin(), choice.allowed.end(),
                     [&](const char* a) { return a != nullptr && text == a; });
}

bool is_app_id(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() <= 20 && std::all_of(text.begin(), text.end(), [](char c) {
           return c >= 'a' && c <= 'z';
         });
}

// A JSON number, or text holding one (surrounding white space allowed).
std::optional<double> as_number(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  std::string text = value.get<std::string>();
  size_t b = text.find_first_not_of(" \t\n\r\f\v");
  size_t e = text.find_last_not_of(" \t\n\r\f\v");
  if (b == std::string::npos) return std::nullopt;
  text = text.substr(b, e - b + 1);
  char* end = nullptr;
  errno = 0;
  double number = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return number;
}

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

}  // namespace

const Json& default_settings() {
  static const Json defaults = [] {
    Json d = Json::object();
    d["theme"] = "midnight";
    d["accent"] = "violet";
    d["motion"] = "full";
    d["textSize"] = "normal";
    d["ambient"] = true;
    d["visualizer"] = true;
    d["scrollRows"] = 1.66666666667;
    d["smoothScroll"] = true;
    d["startupView"] = "player";
    d["launchSpotify"] = true;
    d["alwaysOnTop"] = false;
    d["rememberWindow"] = true;
    d["startFullscreen"] = false;
    d["showDetails"] = true;
    d["upNext"] = true;
    d["shortcuts"] = true;
    d["spotifyApp"] = "";
    return d;
  }();
  return defaults;
}

Result<Json> validate_settings(const Json& values) {
  if (!values.is_object()) return failure("Invalid settings");
  const Json& defaults = default_settings();
  Json accepted = Json::object();
  for (const auto& [key, value] : values.items()) {
    auto def = defaults.find(key);
    if (def == defaults.end()) continue;
    if (const Choice* choice = choice_for(key)) {
      if (!is_allowed(*choice, value)) return failure("Invalid " + key);
      accepted[key] = value;
      continue;
    }
    if (def->is_boolean()) {
      if (!value.is_boolean()) return failure("Invalid " + key);
      accepted[key] = value;
      continue;
    }
    if (key == "spotifyApp") {
      if (!is_app_id(value)) return failure("Invalid Spotify app");
      accepted[key] = value;
      continue;
    }
    if (key == "scrollRows") {
      auto number = as_number(value);
      if (!number || !std::isfinite(*number)) {
        return failure("Scroll distance must be a number");
      }
      if (*number < 0.5 || *number > 4) {
        return failure("Scroll distance must be between 0.5 and 4");
      }
      accepted[key] = *number;
      continue;
    }
  }
  return accepted;
}

SettingsStore::SettingsStore(std::filesystem::path data_dir)
    : data_dir_(std::move(data_dir)) {}

Json SettingsStore::read_data() const {
  auto data = read_json_file(data_dir_ / kPreferencesFile);
  if (!data || !data->is_object()) return Json::object();
  return std::move(*data);
}

Json SettingsStore::prefs() const {
  std::lock_guard guard(lock_);
  return overlay(default_settings(), stored_settings(read_data()));
}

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

Status SettingsStore::write_lists(std::span<const ListWrite> lists) {
  std::vector<std::string> texts;
  std::vector<FileWrite> files;
  texts.reserve(lists.size());
  for (const ListWrite& write : lists) {
    if (!write.items.is_array()) return failure("Invalid list");
    texts.push_back(stored_json(write.items));
  }
  for (size_t i = 0; i < lists.size(); ++i) {
    auto names = files_of(lists[i].list);
    files.push_back({names.file, names.temp, texts[i]});
  }
  return write_files_atomically(data_dir_, files);
}

void SettingsStore::remove_stale_twins() {
  const std::string_view twins[] = {kPreferencesTemp,
                                    files_of(ListName::kLiked).temp,
                                    files_of(ListName::kPlaylists).temp};
  std::lock_guard guard(lock_);
  remove_temporary_twins(data_dir_, twins);
}

Result<Json> SettingsStore::update_settings(const Json& values,
                                            Completion complete) {
  auto accepted = validate_settings(values);
  if (!accepted) return failure(accepted.error());
  std::lock_guard guard(lock_);
  Json data = read_data();
  data["settings"] =
      overlay(overlay(default_settings(), stored_settings(data)), *accepted);
  if (complete == Completion::kComplete) data["setupComplete"] = true;
  if (auto written = write_data(data); !written) {
    return failure(written.error());
  }
  return data;
}

Status SettingsStore::remember_geometry(const std::string& geometry) {
  std::lock_guard guard(lock_);
  Json data = read_data();
  data["geometry"] = geometry;
  return write_data(data);
}

}  // namespace quillmere
