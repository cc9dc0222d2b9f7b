#include "data_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "private_folder.h"
#include "unique_fd.h"

namespace quillmere {
namespace {

// Stored files are small; a bigger one was not written by us.
constexpr off_t kMaxStoredFile = 64 * 1024 * 1024;

std::string system_error_text(std::string_view what,
                              const std::filesystem::path& path, int err) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

}  // namespace

namespace {

// Writes `content` into `temp` with mode 0600 and syncs it. On failure the
// temporary file is gone again.
Status write_synced(const std::filesystem::path& temp,
                    std::string_view content) {
  UniqueFd file(
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!file) return failure(system_error_text("Cannot write", temp, errno));
  int fd = file.get();
  auto fail = [&] {
    int err = errno;
    file.reset();
    ::unlink(temp.c_str());
    return failure(system_error_text("Cannot write", temp, err));
  };
  std::string_view left = content;
  while (!left.empty()) {
    ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return fail();
    }
    left.remove_prefix(static_cast<size_t>(n));
  }
  // The data must be on disk before the rename makes it the real file.
  if (::fsync(fd) != 0) return fail();
  (void)::fchmod(fd, 0600);  // the mode is best effort
  if (file.close() != 0) return fail();
  return success();
}

}  // namespace

namespace {

void sync_folder(const std::filesystem::path& dir) {
  UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
}

// The marker's own temporary twin: the marker appears whole or not at all.
std::string marker_twin(std::string_view marker) {
  return std::string(marker) + ".tmp";
}

std::string marker_text(std::span<const FileWrite> files) {
  Json renames = Json::array();
  for (const FileWrite& file : files) {
    renames.push_back(
        Json::array({std::string(file.temp_name), std::string(file.name)}));
  }
  return Json{{"renames", renames}}.dump();
}

// The renames a marker names, when every one of them is among `known`.
std::optional<std::vector<FileNames>> marker_renames(
    const std::filesystem::path& marker, std::span<const FileNames> known) {
  auto parsed = read_json_file(marker);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("renames");
  if (it == parsed->end() || !it->is_array() || it->empty()) {
    return std::nullopt;
  }
  std::vector<FileNames> renames;
  for (const Json& pair : *it) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
        !pair[1].is_string()) {
      return std::nullopt;
    }
    const std::string temp = pair[0].get<std::string>();
    const std::string name = pair[1].get<std::string>();
    auto match = std::find_if(known.begin(), known.end(), [&](const auto& k) {
      return k.temp_name == temp && k.name == name;
    });
    if (match == known.end()) return std::nullopt;
    renames.push_back(*match);
  }
  return renames;
}

void step_done(const CommitProbe& probe, CommitStep step) {
  if (probe) probe(step);
}

// A marker still here belongs to a save whose renames all happened (only its
// removal failed); left in place it would name this save's twins before
// they are whole.
Status remove_stale_marker(const std::filesystem::path& dir,
                           std::string_view marker) {
  if (marker.empty()) return success();
  const auto stale = dir / marker;
  if (::unlink(stale.c_str()) == 0) {
    sync_folder(dir);
    return success();
  }
  if (errno == ENOENT) return success();
  return failure(system_error_text("Cannot remove", stale, errno));
}

void remove_twins(const std::filesystem::path& dir,
                  std::span<const FileWrite> files) {
  for (const FileWrite& file : files) {
    ::unlink((dir / file.temp_name).c_str());
  }
}

// Every twin written whole and synced, or none left.
Status write_twins(const std::filesystem::path& dir,
                   std::span<const FileWrite> files) {
  for (size_t i = 0; i < files.size(); ++i) {
    if (auto written = write_synced(dir / files[i].temp_name, files[i].content);
        !written) {
      remove_twins(dir, files.first(i));
      return written;
    }
  }
  return success();
}

// The marker naming every twin, whole on disk; on failure the twins go.
Status write_marker(const std::filesystem::path& dir, std::string_view marker,
                    std::span<const FileWrite> files) {
  const auto twin = dir / marker_twin(marker);
  if (auto written = write_synced(twin, marker_text(files)); !written) {
    remove_twins(dir, files);
    return written;
  }
  if (::rename(twin.c_str(), (dir / marker).c_str()) != 0) {
    int err = errno;
    ::unlink(twin.c_str());
    remove_twins(dir, files);
    return failure(system_error_text("Cannot replace", dir / marker, err));
  }
  sync_folder(dir);
  return success();
}

// Several files change as one commit: once the marker naming every twin is
// on disk, a start after a crash finishes the renames; before that moment it
// removes the twins. Either way a reader finds the old files or the new
// ones, never a mix.
enum class Commit { kSingle, kMarked };

// Each twin renamed over its file, in order.
Status rename_twins(const std::filesystem::path& dir,
                    std::span<const FileWrite> files, std::string_view marker,
                    Commit commit, const CommitProbe& probe) {
  const bool marked = commit == Commit::kMarked;
  for (size_t i = 0; i < files.size(); ++i) {
    const auto temp = dir / files[i].temp_name;
    const auto target = dir / files[i].name;
    if (::rename(temp.c_str(), target.c_str()) == 0) {
      step_done(probe, CommitStep::kFileRenamed);
      continue;
    }
    int err = errno;
    if (i == 0 && marked) {
      // Nothing has changed yet: take the commit back.
      ::unlink((dir / marker).c_str());
      sync_folder(dir);
    }
    // After the first rename the marker stays, so the next start finishes
    // what it can rather than leave the lists mixed.
    if (i == 0 || !marked) remove_twins(dir, files.subspan(i));
    return failure(system_error_text("Cannot replace", target, err));
  }
  return success();
}

}  // namespace

Status write_files_atomically(const std::filesystem::path& dir,
                              std::span<const FileWrite> files,
                              std::string_view marker,
                              const CommitProbe& probe) {
  if (files.empty()) return success();
  if (auto made = make_private_folder(dir); !made) return made;
  if (auto removed = remove_stale_marker(dir, marker); !removed) {
    return removed;
  }
  if (auto written = write_twins(dir, files); !written) return written;
  step_done(probe, CommitStep::kTwinsWritten);
  const Commit commit =
      files.size() > 1 && !marker.empty() ? Commit::kMarked : Commit::kSingle;
  if (commit == Commit::kMarked) {
    if (auto written = write_marker(dir, marker, files); !written) {
      return written;
    }
    step_done(probe, CommitStep::kMarkerWritten);
  }
  if (auto renamed = rename_twins(dir, files, marker, commit, probe);
      !renamed) {
    return renamed;
  }
  // The renames themselves must survive a crash too.
  sync_folder(dir);
  if (commit == Commit::kMarked) {
    ::unlink((dir / marker).c_str());
    sync_folder(dir);
    step_done(probe, CommitStep::kMarkerRemoved);
  }
  return success();
}

Status finish_interrupted_commit(const std::filesystem::path& dir,
                                 std::string_view marker,
                                 std::span<const FileNames> known) {
  // A marker that was never whole committed nothing.
  ::unlink((dir / marker_twin(marker)).c_str());
  const auto path = dir / marker;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    return success();
  }
  auto renames = marker_renames(path, known);
  if (renames) {
    for (const FileNames& file : *renames) {
      const auto temp = dir / file.temp_name;
      const auto target = dir / file.name;
      // A missing twin was renamed before the stop.
      if (::rename(temp.c_str(), target.c_str()) != 0 && errno != ENOENT) {
        return failure(system_error_text("Cannot replace", target, errno));
      }
    }
    sync_folder(dir);
  }
  // Not ours or damaged: no save of ours wrote it, so nothing was renamed
  // under it; the twins go with the other leftovers.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return failure(system_error_text("Cannot remove", path, errno));
  }
  sync_folder(dir);
  return success();
}

Status write_file_atomically(const std::filesystem::path& dir,
                             std::string_view name, std::string_view temp_name,
                             std::string_view content) {
  const FileWrite file{name, temp_name, content};
  return write_files_atomically(dir, std::span(&file, 1), {});
}

void remove_temporary_twins(const std::filesystem::path& dir,
                            std::span<const std::string_view> temp_names) {
  for (std::string_view name : temp_names) {
    ::unlink((dir / name).c_str());
  }
}

ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& file) {
  fd_ = UniqueFd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd_) return;
  while (::flock(fd_.get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    fd_.reset();
    return;
  }
}

std::optional<Json> read_json_file(const std::filesystem::path& file) {
  UniqueFd stored(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!stored) return std::nullopt;
  int fd = stored.get();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > kMaxStoredFile) {
    return std::nullopt;
  }
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > static_cast<size_t>(kMaxStoredFile)) {
      return std::nullopt;
    }
  }
  stored.reset();
  auto parsed = parse_json(text);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

std::string stored_json(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quillmere
