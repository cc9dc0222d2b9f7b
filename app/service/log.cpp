/*
 * Appends time-stamped lines to one file, opening and closing it for each entry, so no descriptor
 * is held between calls and an entry that cannot be written is dropped silently.
 */
#include "log.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <system_error>

namespace quillmere {

Log::Log(std::filesystem::path file) : file_(std::move(file)) {
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
}

void Log::log(std::string_view message) const {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
  std::string entry(stamp, n);
  entry.append(message);
  entry.push_back('\n');
  // One append per entry keeps concurrent writers from interleaving lines.
  int fd =
      ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char* p = entry.data();
  size_t left = entry.size();
  // write may take only part of the entry, so the loop goes on after the bytes already taken.
  // EINTR tries again; other errors give up.
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    left -= static_cast<size_t>(w);
  }
  ::close(fd);
}

}  // namespace quillmere
