#include "meeting_point.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "deadline.h"
#include "private_folder.h"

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

// A fixed-length name for a folder of any length: the first `bytes` bytes
// of the folder's digest in hex.
std::string folder_digest(const std::filesystem::path& data_dir,
                          unsigned int bytes) {
  const std::string key = folder_key(data_dir);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < bytes && i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xf]);
  }
  return hex;
}

// The usual name says what the socket is; the short one is for a folder
// whose path leaves little of the socket path's 108 bytes (and its lock file
// is named after it, so it keeps room for ".lock").
std::string socket_name(const std::filesystem::path& data_dir) {
  return "quillmere-" + folder_digest(data_dir, 16) + ".socket";
}
std::string short_socket_name(const std::filesystem::path& data_dir) {
  return "q" + folder_digest(data_dir, 6);
}

bool is_our_folder(const std::filesystem::path& folder, uid_t uid) {
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == uid;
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

// Waits for `events` on `fd` until the deadline.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, ms_until_rounded_up(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

enum class Asked { kAnswered, kNobody, kSilent };

// Each step of a question either ends it with its outcome or lets it go on.
using Outcome = std::optional<Asked>;

// Connects `fd` to the copy at `address`; a queue full of waiting starts is
// tried again until the deadline.
Outcome connect_to(int fd, const sockaddr_un& address,
                   Clock::time_point deadline) {
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) == 0) {
      return std::nullopt;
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
      if (!wait_for(fd, POLLOUT, deadline)) return Asked::kSilent;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
          error != 0) {
        return Asked::kNobody;
      }
      return std::nullopt;
    }
    // No socket file, or a file nobody listens on any more.
    return Asked::kNobody;
  }
}

// Sends all of `request` before the deadline.
Outcome send_request(int fd, std::string_view request,
                     Clock::time_point deadline) {
  while (!request.empty()) {
    ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      request.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno == EAGAIN && wait_for(fd, POLLOUT, deadline)) {
      continue;
    }
    return sent < 0 && errno == EAGAIN ? Asked::kSilent : Asked::kNobody;
  }
  return std::nullopt;
}

// Reads as much as `expected` holds before the deadline and compares.
Asked read_answer(int fd, std::string_view expected,
                  Clock::time_point deadline) {
  std::string answer;
  while (answer.size() < expected.size()) {
    if (!wait_for(fd, POLLIN, deadline)) return Asked::kSilent;
    char buffer[64];
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A copy on its way out closes without answering.
    if (got <= 0) return Asked::kNobody;
    answer.append(buffer, static_cast<size_t>(got));
  }
  return answer == expected ? Asked::kAnswered : Asked::kNobody;
}

// One question to the copy at `socket`: `request` out, `answer` back.
Asked ask(const std::filesystem::path& socket, Clock::time_point deadline,
          std::string_view request, std::string_view expected) {
  sockaddr_un address{};
  if (!fill_address(socket, address)) return Asked::kNobody;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return Asked::kNobody;
  if (Outcome ended = connect_to(fd.get(), address, deadline)) return *ended;
  // Only the user's own copy is asked anything.
  if (!peer_is_user(fd.get())) return Asked::kNobody;
  if (Outcome ended = send_request(fd.get(), request, deadline)) return *ended;
  return read_answer(fd.get(), expected, deadline);
}

std::string request_with(const StartTokens& tokens) {
  std::string request(kBringForwardWithTokensRequest);
  if (!tokens.activation_token.empty()) {
    request += std::string(kActivationTokenName) + " " +
               tokens.activation_token + "\n";
  }
  if (!tokens.startup_id.empty()) {
    request += std::string(kStartupIdName) + " " + tokens.startup_id + "\n";
  }
  return request + "\n";
}

// With tokens, the request that carries them first; a copy of an earlier
// version refuses it, and hears the first version's request at once.
Asked ask_to_come_forward(const std::filesystem::path& socket,
                          Clock::time_point deadline,
                          const StartTokens& tokens) {
  if (!tokens.empty()) {
    const Asked asked = ask(socket, deadline, request_with(tokens),
                            kBroughtForwardWithTokensAnswer);
    if (asked != Asked::kNobody) return asked;
  }
  return ask(socket, deadline, kBringForwardRequest, kBroughtForwardAnswer);
}

// A line is a name, a space and a token; more lines than there are names
// end the reading.
constexpr size_t kMaxTokenLine = 32 + kMaxTokenSize;
constexpr int kMaxTokenLines = 4;

Result<MeetingPoint> claim(const std::filesystem::path& socket,
                           UniqueFd life_lock, Predecessor predecessor) {
  sockaddr_un address{};
  if (!fill_address(socket, address)) {
    return failure("the socket path " + socket.string() + " is too long");
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return failure("cannot make a socket: " + system_error_text(errno));
  // Nobody else holds the lock: what is there now was left by a copy that
  // is gone.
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
  return MeetingPoint(std::move(fd), std::move(life_lock), socket, predecessor);
}

}  // namespace

bool is_token(std::string_view text) {
  if (text.empty() || text.size() > kMaxTokenSize) return false;
  for (char c : text) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

StartTokens start_tokens_from_environment() {
  StartTokens tokens;
  const char* activation = std::getenv("XDG_ACTIVATION_TOKEN");
  if (activation != nullptr && is_token(activation)) {
    tokens.activation_token = activation;
  }
  const char* startup = std::getenv("DESKTOP_STARTUP_ID");
  if (startup != nullptr && is_token(startup)) tokens.startup_id = startup;
  return tokens;
}

MeetingPlace meeting_place_from_environment() {
  MeetingPlace place;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
    place.runtime_dir = runtime;
  }
  place.uid = ::getuid();
  // The log's folder: the home folder's .cache, as the log has it.
  std::string home;
  if (const char* env = std::getenv("HOME")) home = env;
  if (home.empty() || home.front() != '/') {
    if (const passwd* entry = ::getpwuid(place.uid)) home = entry->pw_dir;
  }
  if (!home.empty() && home.front() == '/') {
    place.cache_dir = (std::filesystem::path(home) / ".cache" / "quillmere");
  }
  return place;
}

Result<std::filesystem::path> meeting_socket(
    const std::filesystem::path& data_dir, const MeetingPlace& place) {
  const std::string names[] = {socket_name(data_dir),
                               short_socket_name(data_dir)};
  // A socket and its lock file must both fit.
  auto fitting = [&](const std::filesystem::path& folder)
      -> std::optional<std::filesystem::path> {
    for (const std::string& name : names) {
      if (fits(life_lock_file(folder / name))) return folder / name;
    }
    return std::nullopt;
  };
  const std::filesystem::path runtime = place.runtime_dir;
  if (runtime.is_absolute() && is_our_folder(runtime, place.uid)) {
    if (auto socket = fitting(runtime)) return *socket;
  }
  // Not the temporary folder: another user can create any name there first.
  const std::filesystem::path cache = place.cache_dir;
  if (!cache.is_absolute()) {
    return failure("no runtime folder and no home folder to meet in");
  }
  auto socket = fitting(cache);
  if (!socket) {
    return failure("no socket path in " + cache.string() +
                   " fits the limit of " + std::to_string(kSocketPathMax) +
                   " bytes");
  }
  if (Status made =
          make_own_folder(cache, place.uid, MissingParents::kUsualMode);
      !made) {
    return failure(made.error());
  }
  return *socket;
}

std::filesystem::path life_lock_file(const std::filesystem::path& socket) {
  std::filesystem::path lock = socket;
  lock += ".lock";
  return lock;
}

MeetingPoint::MeetingPoint(UniqueFd listener, UniqueFd life_lock,
                           std::filesystem::path socket,
                           Predecessor predecessor)
    : listener_(std::move(listener)),
      life_lock_(std::move(life_lock)),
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
    const Progress progress =
        with_tokens_ ? read_with_tokens() : read_first_version();
    if (progress != Progress::kWaiting) return progress;
  }
}

// Compared as it comes, so a peer that sends endlessly is cut off after a
// few bytes rather than buffered.
MeetingPeer::Progress MeetingPeer::read_first_version() {
  const auto is_start_of = [this](std::string_view request) {
    const size_t length = std::min(received_.size(), request.size());
    return request.compare(0, length, received_, 0, length) == 0;
  };
  if (received_.size() <= kBringForwardRequest.size() &&
      is_start_of(kBringForwardRequest)) {
    return received_.size() == kBringForwardRequest.size()
               ? Progress::kRequested
               : Progress::kWaiting;
  }
  if (!is_start_of(kBringForwardWithTokensRequest)) return Progress::kRefused;
  if (received_.size() < kBringForwardWithTokensRequest.size()) {
    return Progress::kWaiting;
  }
  with_tokens_ = true;
  received_.erase(0, kBringForwardWithTokensRequest.size());
  return read_with_tokens();
}

// Token lines up to the empty line. A token too long to be one ends the
// reading there: the window still comes forward, without it.
MeetingPeer::Progress MeetingPeer::read_with_tokens() {
  for (int lines = 0;; ++lines) {
    const size_t end = received_.find('\n');
    if (end == std::string::npos) {
      return received_.size() > kMaxTokenLine ? Progress::kRequested
                                              : Progress::kWaiting;
    }
    if (end == 0 || lines >= kMaxTokenLines) return Progress::kRequested;
    if (end <= kMaxTokenLine) {
      take_token_line(std::string_view(received_).substr(0, end));
    }
    received_.erase(0, end + 1);
  }
}

void MeetingPeer::take_token_line(std::string_view line) {
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return;
  const std::string_view name = line.substr(0, space);
  const std::string_view value = line.substr(space + 1);
  if (!is_token(value)) return;
  if (name == kActivationTokenName) tokens_.activation_token = value;
  if (name == kStartupIdName) tokens_.startup_id = value;
}

bool MeetingPeer::answer() {
  const std::string_view answer =
      with_tokens_ ? kBroughtForwardWithTokensAnswer : kBroughtForwardAnswer;
  // The answer is far smaller than an empty socket's buffer.
  ssize_t sent = ::send(fd_.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
  return sent == static_cast<ssize_t>(answer.size());
}

Result<Meeting> meet(const std::filesystem::path& socket,
                     std::chrono::milliseconds patience,
                     const StartTokens& tokens) {
  const auto deadline = Clock::now() + patience;
  const std::filesystem::path lock_file = life_lock_file(socket);
  // Kept from an earlier run, whoever made it: only the lock on it counts.
  UniqueFd lock(::open(lock_file.c_str(),
                       O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) {
    return failure("cannot open " + lock_file.string() + ": " +
                   system_error_text(errno));
  }
  auto take_lock = [&]() -> Result<bool> {
    for (;;) {
      if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return true;
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return false;
      return failure("cannot lock " + lock_file.string() + ": " +
                     system_error_text(errno));
    }
  };
  auto claim_free = [&]() -> Result<Meeting> {
    struct stat st {};
    const Predecessor predecessor = ::lstat(socket.c_str(), &st) == 0
                                        ? Predecessor::kStale
                                        : Predecessor::kNone;
    auto point = claim(socket, std::move(lock), predecessor);
    if (!point) return failure(point.error());
    return Meeting(std::move(point).value());
  };
  for (;;) {
    auto free = take_lock();
    if (!free) return failure(free.error());
    // No copy is alive: nobody to ask, nothing to wait for.
    if (*free) return claim_free();
    // A copy runs (or is coming up and will answer once its window is
    // there). A connection cut off unread, a wrong answer or no socket yet
    // is asked again until the patience is spent.
    if (ask_to_come_forward(socket, deadline, tokens) == Asked::kAnswered) {
      return Meeting(AlreadyRunning{});
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kRetryStep);
  }
  auto free = take_lock();
  if (!free) return failure(free.error());
  if (*free) return claim_free();
  return Meeting(RunningUnanswered{});
}

}  // namespace quillmere
