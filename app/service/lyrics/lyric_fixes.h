#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lrclib.h"
#include "result.h"

namespace quillmere {

// The data folder's file of the person's fixes, and its temporary twin.
inline constexpr std::string_view kLyricFixesFile = "lyrics-fixes.json";
inline constexpr std::string_view kLyricFixesTemp = "lyrics-fixes.tmp";
// At most this many songs are kept; the least recently fixed go first.
inline constexpr size_t kMaxFixedSongs = 5000;
// The file stays below this many bytes, whatever the chosen texts hold.
inline constexpr size_t kMaxLyricFixesBytes = 16 * 1024 * 1024;
// The person's timing moves in steps of half a second, within 30 s.
inline constexpr int kLyricsOffsetStepMs = 500;
inline constexpr int kMaxLyricsOffsetMs = 30000;

// Which lyrics the person wants for a song.
struct LyricsChoice {
  enum class Kind {
    kAutomatic,  // their own file or the lookup, as for any song
    kChosen,     // this LRCLIB record, kept whole so it shows offline
    kNone,       // no lyrics at all, and nobody asked
  };
  Kind kind = Kind::kAutomatic;
  long long lrclib_id = 0;  // kChosen only
  Lyrics lyrics;            // kChosen only
  bool operator==(const LyricsChoice&) const = default;
};

// What the person fixed about one song.
struct SongFixes {
  // Positive: each line is marked that much after its time stamp.
  int offset_ms = 0;
  LyricsChoice choice;
  bool operator==(const SongFixes&) const = default;
};

// Whether `offset_ms` is a timing the person can set: a whole step within
// the limit.
bool valid_lyrics_offset(int offset_ms);

// The person's timing and choice per song (under lyrics_song_key), in one
// file of the data folder, written atomically through its fixed twin, read
// tolerantly (a damaged file or entry counts as no fix). The file is read
// once and then kept in memory; every change is written before it counts.
class LyricFixes {
 public:
  explicit LyricFixes(std::filesystem::path data_dir);

  SongFixes find(const std::string& song_key) const;

  [[nodiscard]] Status set_offset(const std::string& song_key, int offset_ms);
  [[nodiscard]] Status set_choice(const std::string& song_key,
                                  LyricsChoice choice);

  // A copy killed in the middle of a save left the twin behind.
  void remove_stale_twin() const;

 private:
  struct Entry {
    std::string key;
    SongFixes fixes;
  };
  // The kept entries, oldest first; read from the file at the first use.
  std::vector<Entry>& entries() const;
  // `change` applied to `song_key`'s fixes, which then count as the newest.
  template <typename Change>
  Status update(const std::string& song_key, Change change);
  Status save(std::vector<Entry> next);

  std::filesystem::path data_dir_;
  mutable std::mutex lock_;
  mutable std::optional<std::vector<Entry>> entries_;
};

}  // namespace quillmere
