#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "json_text.h"
#include "result.h"
#include "unique_fd.h"

namespace quillmere {

// Writes `content` to `dir/name` through the fixed temporary `dir/temp_name`
// so a reader sees the old file or the new one, never half of one. The
// folder is created first; the file gets mode 0600. On failure the temporary
// file is removed and the old file is left whole.
[[nodiscard]] Status write_file_atomically(const std::filesystem::path& dir,
                                           std::string_view name,
                                           std::string_view temp_name,
                                           std::string_view content);

// One file of a group written together.
struct FileWrite {
  std::string_view name;
  std::string_view temp_name;
  std::string_view content;
};

// A file and its temporary twin.
struct FileNames {
  std::string_view name;
  std::string_view temp_name;
};

// The points a group write passes, in order (kFileRenamed once per file).
enum class CommitStep {
  kTwinsWritten,
  kMarkerWritten,
  kFileRenamed,
  kMarkerRemoved
};
// Called after each step; the tests stop the writing process there.
using CommitProbe = std::function<void(CommitStep)>;

// Writes several files of one folder as one change. Every temporary twin is
// written whole and synced first, so a failure (a full disk, say) leaves
// every old file as it was and removes every twin. With a `marker` name and
// more than one file the change is one commit that also survives a crash at
// any instant: the marker file naming the twins is written and synced, then
// the twins are renamed, then the marker is removed. A marker left by an
// earlier save is removed first. One file alone is one atomic rename.
[[nodiscard]] Status write_files_atomically(const std::filesystem::path& dir,
                                            std::span<const FileWrite> files,
                                            std::string_view marker,
                                            const CommitProbe& probe = {});

// Run at start, before anything reads the folder: a whole marker whose
// renames are all among `known` finishes them (a missing twin was already
// renamed); then the marker goes. A damaged or unknown marker only goes.
// A failure keeps the marker for the next start.
[[nodiscard]] Status finish_interrupted_commit(
    const std::filesystem::path& dir, std::string_view marker,
    std::span<const FileNames> known);

// Removes temporary twins that a writer killed between writing and renaming
// left behind (one may hold a copy of the account file). Missing ones are
// fine; nothing is reported.
void remove_temporary_twins(const std::filesystem::path& dir,
                            std::span<const std::string_view> temp_names);

// An exclusive lock on a lock file, held across processes until it goes out
// of scope. When the file cannot be opened nothing is held (`held()` false)
// and the caller goes on unguarded, as before such files existed.
class ExclusiveFileLock {
 public:
  // Blocks until the lock is ours. The file is created with mode 0600.
  explicit ExclusiveFileLock(const std::filesystem::path& file);

  bool held() const { return static_cast<bool>(fd_); }

 private:
  // Closing the descriptor releases the lock.
  UniqueFd fd_;
};

// The parsed JSON of a file, or nothing when it is missing, unreadable or
// not valid UTF-8 JSON.
std::optional<Json> read_json_file(const std::filesystem::path& file);

// The stored form: 2-space indentation, UTF-8 as it is, no final newline.
std::string stored_json(const Json& value);

}  // namespace quillmere
