#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "lrclib.h"

namespace quillmere {

inline constexpr std::uintmax_t kLyricsCacheCap = 20 * 1024 * 1024;

// The name a song is kept under: the same for the cache's file and for
// anything else kept per song (the person's timing and choice).
std::string lyrics_song_key(const Song& song);

// What LRCLIB said about each song, one file per song in a folder of the
// user's cache, so a song is asked about once, across restarts too. Only
// answers are kept (found and not found); failures never are. Files are
// written atomically with mode 0600 in a folder of mode 0700; when the
// files pass `cap` bytes the least recently used go first.
class LyricsCache {
 public:
  // `dir` is the lyrics folder itself; an empty path keeps nothing.
  explicit LyricsCache(std::filesystem::path dir,
                       std::uintmax_t cap = kLyricsCacheCap);

  // The kept answer for `song`, or nothing. A damaged file, or one that
  // names another song, counts as nothing.
  std::optional<LyricsAnswer> find(const Song& song) const;

  // Keeps a found or not-found answer; failures are ignored. A file that
  // cannot be written only means the song is asked about again.
  void keep(const Song& song, const LyricsAnswer& answer);

  // Removes temporary files that a copy killed in the middle of a write
  // left behind.
  void remove_stale_twins() const;

  // The file that holds `song`'s answer (whether or not it exists).
  std::filesystem::path file_for(const Song& song) const;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  void drop_oldest_past_cap() const;

  std::filesystem::path dir_;
  std::uintmax_t cap_;
  // One writer at a time: the cap is checked over the whole folder.
  std::mutex write_lock_;
};

}  // namespace quillmere
