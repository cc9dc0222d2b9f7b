/*
 * Carries the listening socket and its lock through an execve of the same executable, so no other
 * start can claim the socket in between. The old process uses restart_program to put both
 * descriptor numbers and the full-screen state into one environment variable and to let the
 * descriptors survive. The new process reads and removes that variable with take_handover, then
 * adopt_meeting_point checks the descriptors before it owns a MeetingPoint again.
 */
#include "restart_handover.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

namespace quillmere {
namespace {

constexpr const char* kProgram = "/proc/self/exe";

// The '=' check keeps a longer name out: "DESKTOP_STARTUP_ID_X=1" does not match
// DESKTOP_STARTUP_ID.
bool starts_with_name(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.substr(0, name.size()) == name &&
         entry[name.size()] == '=';
}

Status set_inherited(int fd, bool inherited) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return failure(std::strerror(errno));
  const int wanted = inherited ? flags & ~FD_CLOEXEC : flags | FD_CLOEXEC;
  if (::fcntl(fd, F_SETFD, wanted) != 0) return failure(std::strerror(errno));
  return success();
}

bool listens_on(int fd, const std::filesystem::path& socket) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  sockaddr_un address{};
  socklen_t size = sizeof address;
  int accepting = 0;
  socklen_t flag_size = sizeof accepting;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &flag_size) !=
          0) {
    return false;
  }
  // Paths are compared as written, without resolving links, so the socket must be spelled as it
  // was when bound.
  return accepting != 0 && address.sun_family == AF_UNIX &&
         socket == std::filesystem::path(address.sun_path);
}

// The descriptor is the socket's lock file, and this process holds it.
bool holds_lock(int fd, const std::filesystem::path& socket) {
  // The inode comparison rejects a lock file replaced since. An flock belongs to the open file
  // description, which survives execve, so locking again succeeds at once; through another
  // description it fails while someone else holds the lock.
  struct stat mine {};
  struct stat file {};
  return ::fstat(fd, &mine) == 0 &&
         ::stat(life_lock_file(socket).c_str(), &file) == 0 &&
         mine.st_dev == file.st_dev && mine.st_ino == file.st_ino &&
         ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

std::vector<std::string> start_environment(char** environment) {
  std::vector<std::string> kept;
  for (char** entry = environment; entry != nullptr && *entry != nullptr;
       ++entry) {
    const std::string_view text = *entry;
    // The tokens served one start only, and restart_program adds its own handover entry.
    if (starts_with_name(text, "XDG_ACTIVATION_TOKEN") ||
        starts_with_name(text, "DESKTOP_STARTUP_ID") ||
        starts_with_name(text, kHandoverVariable)) {
      continue;
    }
    kept.emplace_back(text);
  }
  return kept;
}

std::optional<Handover> take_handover() {
  const char* text = std::getenv(kHandoverVariable);
  if (text == nullptr) return std::nullopt;
  Handover handover;
  int full = 0;
  char end = '\0';
  // The trailing %c catches leftovers: "5 6 1" reads 3 items, "5 6 1x" reads 4 and "5 6" reads 2.
  // The text lives in the environment, so it is parsed before the variable is removed.
  const int read = std::sscanf(text, "%d %d %d%c", &handover.listener,
                               &handover.life_lock, &full, &end);
  ::unsetenv(kHandoverVariable);
  // Numbers below 3 are the standard streams, and one number given twice would be closed by two
  // owners.
  if (read != 3 || handover.listener < 3 || handover.life_lock < 3 ||
      handover.listener == handover.life_lock || (full != 0 && full != 1)) {
    return std::nullopt;
  }
  handover.full_screen = full == 1 ? FullScreen::kYes : FullScreen::kNo;
  return handover;
}

Result<MeetingPoint> adopt_meeting_point(const Handover& handover,
                                         const std::filesystem::path& socket) {
  // Ownership is taken before the checks, so every failure below closes both descriptors.
  UniqueFd listener(handover.listener);
  UniqueFd lock(handover.life_lock);
  if (!listens_on(listener.get(), socket)) {
    return failure("the handed-over socket is not " + socket.string());
  }
  if (!holds_lock(lock.get(), socket)) {
    return failure("the handed-over lock is not held");
  }
  if (Status closed = set_inherited(listener.get(), false); !closed) {
    return failure(closed.error());
  }
  // A child that inherited the lock could keep it held after this process ends.
  if (Status closed = set_inherited(lock.get(), false); !closed) {
    return failure(closed.error());
  }
  // accept_peer loops until accept4 finds nobody waiting, which would block on a blocking socket.
  const int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return failure("cannot make the handed-over socket non-blocking");
  }
  return MeetingPoint(std::move(listener), std::move(lock), socket,
                      Predecessor::kNone);
}

// Returns only on failure, since a successful execve replaces the process.
Status restart_program(char** argv, const std::vector<std::string>& environment,
                       const MeetingPoint* meeting, FullScreen full_screen) {
  std::vector<std::string> entries = environment;
  if (meeting != nullptr) {
    entries.push_back(std::string(kHandoverVariable) + "=" +
                      std::to_string(meeting->fd()) + " " +
                      std::to_string(meeting->life_lock_fd()) + " " +
                      (full_screen == FullScreen::kYes ? "1" : "0"));
    for (int fd : {meeting->fd(), meeting->life_lock_fd()}) {
      if (Status kept = set_inherited(fd, true); !kept) return kept;
    }
  }
  std::vector<char*> pointers;
  // These pointers lead into the strings of entries, which must not change until execve has copied
  // them.
  for (std::string& entry : entries) pointers.push_back(entry.data());
  pointers.push_back(nullptr);
  ::execve(kProgram, argv, pointers.data());
  // Read errno first; the fcntl calls below can overwrite it.
  const std::string why =
      std::error_code(errno, std::generic_category()).message();
  // The process runs on after a failed execve, so its later children must not inherit the
  // descriptors.
  if (meeting != nullptr) {
    for (int fd : {meeting->fd(), meeting->life_lock_fd()}) {
      (void)set_inherited(fd, false);
    }
  }
  return failure("cannot start the program again: " + why);
}

}  // namespace quillmere
