/*
 * Turns starting at login on or off by creating or deleting one small file of fixed text. Writing
 * fills a temporary file in the same folder, syncs and closes it, then renames it over the final
 * name. Failures come back as a Status carrying the system's reason.
 */
#include "autostart_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "unique_fd.h"

namespace quillmere {
namespace {

// Desktops read only names ending in .desktop from the folder, so a write
// stopped half-way leaves nothing they would start.
constexpr std::string_view kTempName = "com.quillmere.Player.tmp";

constexpr std::string_view kEntryText =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Quillmere\n"
    "Comment=A player window for the Spotify app\n"
    "Exec=quillmere\n"
    "Icon=quillmere\n"
    "Terminal=false\n"
    "X-GNOME-Autostart-enabled=true\n";

Error system_failure(const char* what, int error) {
  return failure(std::string("Could not ") + what +
                 " the autostart entry: " + std::strerror(error));
}

Status write_whole(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero return sets no errno, so EIO stands in; retrying it might loop forever.
    if (n <= 0) return system_failure("write", n < 0 ? errno : EIO);
    text.remove_prefix(static_cast<size_t>(n));
  }
  return success();
}

}  // namespace

std::string_view autostart_entry_text() { return kEntryText; }

AutostartEntry::AutostartEntry(std::filesystem::path folder)
    : folder_(std::move(folder)) {}

bool AutostartEntry::present() const {
  std::error_code ec;
  // With the error_code form a failed lookup reads as absent instead of throwing.
  return std::filesystem::is_regular_file(file(), ec);
}

Status AutostartEntry::put() const {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return system_failure("make the folder of", ec.value());
  const std::filesystem::path temp = folder_ / kTempName;
  // O_TRUNC clears what an interrupted run left; O_NOFOLLOW fails on a symbolic link rather than
  // overwrite its target.
  UniqueFd fd(::open(temp.c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                     0644));
  if (!fd) return system_failure("write", errno);
  Status written = write_whole(fd.get(), kEntryText);
  // Synced before the rename, so the final name never replaces a good entry with unsynced data.
  if (written && ::fsync(fd.get()) != 0)
    written = system_failure("write", errno);
  fd = UniqueFd();
  if (written && ::rename(temp.c_str(), file().c_str()) != 0) {
    written = system_failure("write", errno);
  }
  // The error text is already built, so unlink changing errno cannot alter it.
  if (!written) ::unlink(temp.c_str());
  return written;
}

Status AutostartEntry::remove() const {
  if (::unlink(file().c_str()) == 0 || errno == ENOENT) return success();
  return system_failure("remove", errno);
}

}  // namespace quillmere
