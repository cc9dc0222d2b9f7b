#include "data_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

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

Status write_files_atomically(const std::filesystem::path& dir,
                              std::span<const FileWrite> files) {
  if (files.empty()) return success();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return failure("Cannot create " + dir.string() + ": " + ec.message());
  }
  auto remove_twins = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      ::unlink((dir / files[i].temp_name).c_str());
    }
  };
  for (size_t i = 0; i < files.size(); ++i) {
    if (auto written = write_synced(dir / files[i].temp_name, files[i].content);
        !written) {
      remove_twins(0, i);
      return written;
    }
  }
  for (size_t i = 0; i < files.size(); ++i) {
    const auto temp = dir / files[i].temp_name;
    const auto target = dir / files[i].name;
    if (::rename(temp.c_str(), target.c_str()) != 0) {
      int err = errno;
      remove_twins(i, files.size());
      return failure(system_error_text("Cannot replace", target, err));
    }
  }
  // The renames themselves must survive a crash too.
  UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return success();
}

Status write_file_atomically(const std::filesystem::path& dir,
                             std::string_view name, std::string_view temp_name,
                             std::string_view content) {
  const FileWrite file{name, temp_name, content};
  return write_files_atomically(dir, std::span(&file, 1));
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
