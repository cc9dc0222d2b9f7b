/*
 * Saves and loads the service's small files. Writing fills a temporary file, syncs it and renames
 * it over the target, with one shared failure path that cleans up. Reading accepts only a regular
 * file within the size limit and turns every failure into an empty result, so a caller cannot tell
 * a missing file from a damaged one.
 */
#include "data_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quillmere {
namespace {

// Stored files are small; a bigger one was not written by us.
constexpr off_t kMaxStoredFile = 64 * 1024 * 1024;

std::string system_error_text(std::string_view what,
                              const std::filesystem::path& path, int err) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& dir,
                             std::string_view name, std::string_view temp_name,
                             std::string_view content) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return failure("Cannot create " + dir.string() + ": " + ec.message());
  }
  const auto temp = dir / temp_name;
  const auto target = dir / name;
  // Truncating clears whatever an interrupted earlier write left under the same temporary name.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return failure(system_error_text("Cannot write", temp, errno));

  auto fail = [&](std::string_view what, const std::filesystem::path& path) {
    // Saved first, because close and unlink may overwrite errno before the message is built.
    int err = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return failure(system_error_text(what, path, err));
  };

  std::string_view left = content;
  while (!left.empty()) {
    ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so one is supplied for the message.
      if (n == 0) errno = ENOSPC;
      return fail("Cannot write", temp);
    }
    // A write may take only part of the data; the loop goes on with the rest.
    left.remove_prefix(static_cast<size_t>(n));
  }
  // The data must be on disk before the rename makes it the real file.
  if (::fsync(fd) != 0) return fail("Cannot write", temp);
  (void)::fchmod(fd, 0600);  // the mode is best effort
  if (::close(fd) != 0) {
    // Linux releases the descriptor even when close reports an error, so `fail` must not close
    // that number again.
    fd = -1;
    return fail("Cannot write", temp);
  }
  fd = -1;
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return fail("Cannot replace", target);
  }
  // The rename itself must survive a crash too.
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place here, so trouble with the folder sync is not reported as a
  // failed write.
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return success();
}

std::optional<Json> read_json_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Checked on the open descriptor, so the answer is about the very file that is read next.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > kMaxStoredFile) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // The file can grow after fstat, so the limit is enforced again on what was really read.
    if (text.size() > static_cast<size_t>(kMaxStoredFile)) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  auto parsed = parse_json(text);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

std::string stored_json(const Json& value) {
  // Invalid UTF-8 inside a string is written as U+FFFD; the default handler would throw.
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quillmere
