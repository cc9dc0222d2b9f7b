#pragma once

#include <filesystem>
#include <mutex>
#include <span>
#include <string>

#include "json_text.h"
#include "result.h"

namespace quillmere {

inline constexpr size_t LIKES_CAP = 5000;
inline constexpr size_t PLAYLISTS_CAP = 500;

enum class ListName { kLiked, kPlaylists };
enum class Completion { kLeave, kComplete };

// The defaults table, in its fixed order.
const Json& default_settings();

// The person's settings, setup flag, window geometry and library, each in a
// file of the data folder. Nothing is cached: every read goes to disk, so the
// window and the routes always agree.
class SettingsStore {
 public:
  explicit SettingsStore(std::filesystem::path data_dir);

  // preferences.json, or an empty object when it is missing or damaged.
  Json read_data() const;
  // The defaults overlaid with the stored settings.
  Json prefs() const;
  [[nodiscard]] Status write_data(const Json& data);

  // liked.json or playlists.json, or an empty array.
  Json read_list(ListName list) const;
  // Only an array is written.
  [[nodiscard]] Status write_list(ListName list, const Json& items);
  struct ListWrite {
    ListName list;
    Json items;
  };
  // Writes the lists as one change: when one cannot be written whole, none
  // of the files changes.
  [[nodiscard]] Status write_lists(std::span<const ListWrite> lists);

  // Validates `values` and saves them over the stored settings; returns the
  // saved preferences object or the reason nothing was saved.
  [[nodiscard]] Result<Json> update_settings(const Json& values,
                                             Completion complete);

  [[nodiscard]] Status remember_geometry(const std::string& geometry);

  // Removes the temporary twins of a writer that was killed mid-save.
  void remove_stale_twins();

  // Held for every read-modify-write of the data folder's files.
  std::recursive_mutex& lock() const { return lock_; }

  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  std::filesystem::path data_dir_;
  mutable std::recursive_mutex lock_;
};

// The first check of a settings change, without saving: the message of the
// first refused member, or the accepted members.
[[nodiscard]] Result<Json> validate_settings(const Json& values);

}  // namespace quillmere
