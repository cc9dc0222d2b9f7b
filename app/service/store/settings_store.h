#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>

#include "autostart_entry.h"
#include "data_files.h"
#include "json_text.h"
#include "result.h"
#include "settings_table.h"

namespace quillmere {

inline constexpr size_t LIKES_CAP = 5000;
inline constexpr size_t PLAYLISTS_CAP = 500;

enum class ListName { kLiked, kPlaylists };
enum class Completion { kLeave, kComplete };

// The person's settings, setup flag, window geometry and library, each in a
// file of the data folder. Nothing is cached: every read goes to disk, so the
// window and the routes always agree.
class SettingsStore {
 public:
  // `commit_probe` sees every step of a library save (the tests stop there).
  explicit SettingsStore(std::filesystem::path data_dir,
                         CommitProbe commit_probe = {});

  // preferences.json, or an empty object when it is missing or damaged.
  Json read_data() const;
  // The defaults overlaid with the stored settings; `startWithComputer` is
  // whether the autostart entry is there.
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

  // The current settings that the window and the launch act on. A stored
  // value of the wrong kind (a hand-edited file) reads as its default.
  bool always_on_top() const;
  bool remember_window() const;
  bool start_fullscreen() const;
  bool online_lyrics() const;
  bool tray_icon() const;
  bool song_notifications() const;
  std::string spotify_app() const;

  // The stored setup flag; false when absent or not a boolean.
  bool setup_complete() const;
  // The stored window geometry text; empty when there is none.
  std::string saved_geometry() const;

  // Saves the lists that `body` carries (`liked`, `playlists`), each cut to
  // its cap, as one change: both or neither. A member that is absent or not
  // an array leaves its file as it is.
  [[nodiscard]] Status save_library(Json body);
  // Both lists (`liked`, `playlists`), read together.
  Json library() const;

  // At start, before anything reads the data folder: finishes a library save
  // that was stopped after its commit point and removes the temporary twins
  // of every other save that was stopped.
  [[nodiscard]] Status recover();

  const std::filesystem::path& data_dir() const { return data_dir_; }

  // Whether the desktop, not the window, decides what stays on top this run
  // (a native Wayland window without a way to Xwayland). Set by the window,
  // read by the preferences reply; never stored.
  void set_on_top_by_desktop(bool by_desktop) {
    on_top_by_desktop_ = by_desktop;
  }
  bool on_top_by_desktop() const { return on_top_by_desktop_; }

 private:
  [[nodiscard]] Status set_autostart(bool on);

  std::filesystem::path data_dir_;
  CommitProbe commit_probe_;
  AutostartEntry autostart_;
  // Held for every read-modify-write of the data folder's files.
  mutable std::recursive_mutex lock_;
  std::atomic<bool> on_top_by_desktop_{false};
};

}  // namespace quillmere
