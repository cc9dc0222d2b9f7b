#include "meeting_point.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace quillmere {

using namespace std::chrono_literals;
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kSocketPathMax = sizeof(sockaddr_un::sun_path) - 1;
constexpr int kBacklog = 16;
// Polling step while another start holds the turn, or while a copy's queue
// of waiting connections is full.
constexpr auto kRetryStep = 20ms;

std::string system_error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// The data folder as one text, however it was spelled: "~/.config/quillmere"
// and "/home/x/.config/../.config/quillmere" are the same folder.
std::string folder_key(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(data_dir, ec);
  if (ec) absolute = data_dir;
  std::filesystem::path canonical =
      std::filesystem::weakly_canonical(absolute, ec);
  if (ec) canonical = absolute.lexically_normal();
  std::string key = canonical.string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// A fixed-length name for a folder of any length.
std::string socket_name(const std::filesystem::path& data_dir) {
  const std::string key = folder_key(data_dir);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "quillmere-";
  for (unsigned int i = 0; i < 16 && i < length; ++i) {
    name.push_back(kHex[digest[i] >> 4]);
    name.push_back(kHex[digest[i] & 0xf]);
  }
  return name + ".socket";
}

bool is_our_folder(const std::filesystem::path& folder, uid_t uid) {
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == uid;
}

// A folder only this user can enter. Anyone may create names in the
// temporary folder, so a name that is taken by something else (another
// user's folder, a link) is refused rather than used.
Status make_private_folder(const std::filesystem::path& folder, uid_t uid) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return failure("cannot create " + folder.string() + ": " +
                   system_error_text(errno));
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    return failure("cannot read " + folder.string() + ": " +
                   system_error_text(errno));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid) {
    return failure(folder.string() + " is not a folder of this user");
  }
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return failure("cannot make " + folder.string() +
                   " private: " + system_error_text(errno));
  }
  return success();
}

bool fits(const std::filesystem::path& socket) {
  return socket.native().size() <= kSocketPathMax;
}

bool fill_address(const std::filesystem::path& socket, sockaddr_un& address) {
  if (!fits(socket)) return false;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket.c_str(), socket.native().size());
  return true;
}

bool peer_is_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         credentials.uid == ::getuid();
}

int milliseconds_until(Clock::time_point deadline) {
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on `fd` until the deadline.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, milliseconds_until(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Serialises the starts for one socket: the one holding the turn asks and,
// when nobody answers, claims the socket before the next one asks. Held
// until the descriptor closes. Without it (a start that hangs holding it)
// the turn is simply not taken once the deadline has passed.
UniqueFd take_turn(const std::filesystem::path& socket,
                   Clock::time_point deadline) {
  std::filesystem::path lock_file = socket;
  lock_file += ".lock";
  UniqueFd lock(::open(lock_file.c_str(),
                       O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return {};
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno != EWOULDBLOCK && errno != EINTR) return {};
    if (Clock::now() >= deadline) return {};
    std::this_thread::sleep_for(kRetryStep);
  }
}

enum class Asked { kAnswered, kNobody, kSilent };

Asked ask(const std::filesystem::path& socket, Clock::time_point deadline) {
  sockaddr_un address{};
  if (!fill_address(socket, address)) return Asked::kNobody;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return Asked::kNobody;
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) == 0) {
      break;
    }
    if (errno == EINTR) continue;
    // A queue full of waiting starts: the copy is there but not taking them.
    if (errno == EAGAIN) {
      if (Clock::now() >= deadline) return Asked::kSilent;
      std::this_thread::sleep_for(kRetryStep);
      continue;
    }
    if (errno == EINPROGRESS) {
      int error = 0;
      socklen_t size = sizeof error;
      if (!wait_for(fd.get(), POLLOUT, deadline)) return Asked::kSilent;
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
          error != 0) {
        return Asked::kNobody;
      }
      break;
    }
    // No socket file, or a file nobody listens on any more.
    return Asked::kNobody;
  }
  // Only the user's own copy is asked anything.
  if (!peer_is_user(fd.get())) return Asked::kNobody;

  std::string_view request = kBringForwardRequest;
  while (!request.empty()) {
    ssize_t sent =
        ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      request.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno == EAGAIN && wait_for(fd.get(), POLLOUT, deadline)) {
      continue;
    }
    return sent < 0 && errno == EAGAIN ? Asked::kSilent : Asked::kNobody;
  }

  std::string answer;
  while (answer.size() < kBroughtForwardAnswer.size()) {
    if (!wait_for(fd.get(), POLLIN, deadline)) return Asked::kSilent;
    char buffer[64];
    ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A copy on its way out closes without answering.
    if (got <= 0) return Asked::kNobody;
    answer.append(buffer, static_cast<size_t>(got));
  }
  return answer == kBroughtForwardAnswer ? Asked::kAnswered : Asked::kNobody;
}

Result<MeetingPoint> claim(const std::filesystem::path& socket,
                           Predecessor predecessor) {
  sockaddr_un address{};
  if (!fill_address(socket, address)) {
    return failure("the socket path " + socket.string() + " is too long");
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return failure("cannot make a socket: " + system_error_text(errno));
  // What is there now belongs to a copy that is gone or does not answer.
  if (::unlink(socket.c_str()) != 0 && errno != ENOENT) {
    return failure("cannot replace " + socket.string() + ": " +
                   system_error_text(errno));
  }
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address),
             sizeof address) != 0) {
    return failure("cannot bind " + socket.string() + ": " +
                   system_error_text(errno));
  }
  if (::listen(fd.get(), kBacklog) != 0) {
    return failure("cannot listen on " + socket.string() + ": " +
                   system_error_text(errno));
  }
  return MeetingPoint(std::move(fd), socket, predecessor);
}

}  // namespace

MeetingPlace meeting_place_from_environment() {
  MeetingPlace place;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
    place.runtime_dir = runtime;
  }
  if (const char* temp = std::getenv("TMPDIR")) place.temp_dir = temp;
  place.uid = ::getuid();
  return place;
}

Result<std::filesystem::path> meeting_socket(
    const std::filesystem::path& data_dir, const MeetingPlace& place) {
  const std::string name = socket_name(data_dir);
  const std::filesystem::path runtime = place.runtime_dir;
  if (runtime.is_absolute() && is_our_folder(runtime, place.uid) &&
      fits(runtime / name)) {
    return runtime / name;
  }
  const std::string own = "quillmere-" + std::to_string(place.uid);
  std::filesystem::path temp = place.temp_dir;
  if (!temp.is_absolute() || !fits(temp / own / name)) temp = "/tmp";
  const std::filesystem::path folder = temp / own;
  if (Status made = make_private_folder(folder, place.uid); !made) {
    return failure(made.error());
  }
  return folder / name;
}

MeetingPoint::MeetingPoint(UniqueFd listener, std::filesystem::path socket,
                           Predecessor predecessor)
    : listener_(std::move(listener)),
      socket_(std::move(socket)),
      predecessor_(predecessor) {
  struct stat st {};
  if (::stat(socket_.c_str(), &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
}

MeetingPoint::~MeetingPoint() {
  if (!listener_) return;  // moved from
  // A copy that hung and came back must not take its successor's socket
  // away, so only the file this copy made is removed.
  struct stat st {};
  if (::stat(socket_.c_str(), &st) == 0 && st.st_dev == device_ &&
      st.st_ino == inode_) {
    ::unlink(socket_.c_str());
  }
}

UniqueFd MeetingPoint::accept_peer() const {
  for (;;) {
    UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr,
                            SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!peer) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return {};
    }
    if (peer_is_user(peer.get())) return peer;
  }
}

MeetingPeer::Progress MeetingPeer::read_available() {
  for (;;) {
    char buffer[256];
    ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return Progress::kWaiting;
    if (got <= 0) return Progress::kRefused;
    received_.append(buffer, static_cast<size_t>(got));
    // Compared as it comes, so a peer that sends endlessly is cut off
    // after a few bytes rather than buffered.
    if (received_.size() > kBringForwardRequest.size() ||
        kBringForwardRequest.compare(0, received_.size(), received_) != 0) {
      return Progress::kRefused;
    }
    if (received_.size() == kBringForwardRequest.size()) {
      return Progress::kRequested;
    }
  }
}

bool MeetingPeer::answer() {
  // The answer is far smaller than an empty socket's buffer.
  ssize_t sent = ::send(fd_.get(), kBroughtForwardAnswer.data(),
                        kBroughtForwardAnswer.size(), MSG_NOSIGNAL);
  return sent == static_cast<ssize_t>(kBroughtForwardAnswer.size());
}

Result<std::variant<AlreadyRunning, MeetingPoint>> meet(
    const std::filesystem::path& socket, std::chrono::milliseconds patience) {
  using Meeting = std::variant<AlreadyRunning, MeetingPoint>;
  UniqueFd turn = take_turn(socket, Clock::now() + patience);
  // The patience counts from the turn: a start that waited for the one
  // before it still gives that one's fresh copy the full time to answer.
  Predecessor predecessor = Predecessor::kNone;
  switch (ask(socket, Clock::now() + patience)) {
    case Asked::kAnswered:
      return Meeting(AlreadyRunning{});
    case Asked::kSilent:
      predecessor = Predecessor::kSilent;
      break;
    case Asked::kNobody: {
      struct stat st {};
      if (::lstat(socket.c_str(), &st) == 0) predecessor = Predecessor::kStale;
      break;
    }
  }
  auto point = claim(socket, predecessor);
  if (!point) return failure(point.error());
  return Meeting(std::move(point).value());
}

}  // namespace quillmere
