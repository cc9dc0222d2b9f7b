#include "log.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <system_error>

#include "private_folder.h"
#include "text.h"
#include "unique_fd.h"

namespace quillmere {

Log::Log(std::filesystem::path file) : file_(std::move(file)) {
  // What went wrong lands here, names of the person's files included.
  (void)make_private_folder(file_.parent_path());
  std::error_code ec;
  // A log left by an older version may still be readable by everyone.
  std::filesystem::permissions(
      file_,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      ec);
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
  UniqueFd file(
      ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!file) return;
  int fd = file.get();
  const char* p = entry.data();
  size_t left = entry.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    left -= static_cast<size_t>(w);
  }
}

std::string outside_text(std::string_view text) {
  std::string clean = sanitize_utf8(text);
  for (char& c : clean) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  std::string cut = utf8_prefix(clean, kOutsideTextCap);
  if (cut.size() < clean.size()) cut += "...";
  return cut;
}

bool LogThrottle::allow() {
  std::lock_guard guard(mutex_);
  auto now = clock_.now();
  if (used_ && now - last_ < interval_) return false;
  used_ = true;
  last_ = now;
  return true;
}

void ThrottledLog::log(std::string_view message) const {
  if (throttle_.allow()) log_.log(message);
}

}  // namespace quillmere
