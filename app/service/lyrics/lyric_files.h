#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "clock.h"
#include "log.h"
#include "lrclib.h"
#include "lyric_file_names.h"
#include "result.h"

namespace quillmere {

// A lyric file past this is no song's and is skipped.
inline constexpr std::uintmax_t kMaxLyricFileBytes = 512 * 1024;
// The folder is looked at no more often than this.
inline constexpr std::chrono::seconds kLyricFolderCheckInterval{5};

// A lyric file's bytes as lyrics: UTF-8 with or without its byte order mark
// (UTF-16 and other bytes refused), timed LRC lines as synced lyrics, else
// the other lines, LRC's tags ("[ar: …]") left out, as plain ones; refused
// when no lyrics are left. The error says why, for the log.
[[nodiscard]] Result<Lyrics> lyrics_from_file_bytes(std::string bytes);

// The person's own lyric files in their Lyrics folder (lyrics_folder_for),
// read before anyone is asked. Nothing is ever written there. The folder is
// listed once, and again when its modification time has changed, looked at
// no more than once per kLyricFolderCheckInterval; the file itself is read
// when it is used, so an edit shows at the song's next play. Files are read
// with the limits and checks of online lyrics: synced lines from timed LRC
// lines, plain lines otherwise, UTF-8 with or without a byte order mark.
// Bad files are skipped and each logged once: past kMaxLyricFileBytes, not
// UTF-8 (UTF-16 too), a link leading outside the folder, no regular file, a
// name that names no song; and so is a folder that cannot be read.
class LyricFiles {
 public:
  // An empty `dir` has no files.
  LyricFiles(std::filesystem::path dir, const Clock& clock, const Log& log);

  // The lyrics of the best file for `song` (order_lyric_files) that can be
  // read, or nothing.
  std::optional<Lyrics> find(const Song& song);

  const std::filesystem::path& dir() const { return dir_; }

 private:
  // The folder's modification time as listed, nanoseconds; none when the
  // folder was not there.
  using Stamp = std::optional<std::int64_t>;

  void refresh(Clock::TimePoint now);
  void list(const Stamp& stamp);
  std::vector<const LyricFileName*> candidates(const Song& song) const;
  std::optional<Lyrics> read(const LyricFileName& file);
  // Of files that fold to one name, the one used is logged once per other.
  void note_alike(const std::vector<const LyricFileName*>& files,
                  const LyricFileName& used);
  void skip(const std::string& name, const std::string& why);
  void log_once(const std::string& message);

  std::filesystem::path dir_;
  std::filesystem::path real_dir_;  // dir_ with every link followed
  const Clock& clock_;
  const Log& log_;

  std::mutex lock_;
  std::optional<Clock::TimePoint> checked_at_;
  Stamp listed_;
  // A listing made while the folder's time was that of the current moment
  // may have missed a file added in the same tick: it is made again.
  bool unsettled_ = false;
  std::multimap<std::string, LyricFileName> by_key_;
  std::set<std::string> logged_;
};

}  // namespace quillmere
