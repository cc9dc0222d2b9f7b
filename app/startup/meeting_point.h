#pragma once

// One copy of the application per data folder: a start first asks a copy
// that is already running to bring its window forward, and only starts on
// its own when none answers. The copies meet on a Unix socket private to the
// user. Nothing here needs Qt: the asking side runs before Qt is loaded.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "result.h"
#include "unique_fd.h"

namespace quillmere {

// The one request a running copy acts on, and its answer. Anything else that
// arrives on the socket is ignored.
inline constexpr std::string_view kBringForwardRequest =
    "quillmere/1 bring the window forward\n";
inline constexpr std::string_view kBroughtForwardAnswer =
    "quillmere/1 brought forward\n";

// How long a start waits for a running copy before it starts on its own.
inline constexpr std::chrono::milliseconds kAnswerPatience{2000};

// Where the meeting sockets may live.
struct MeetingPlace {
  std::string runtime_dir;  // XDG_RUNTIME_DIR; empty when unset
  std::string temp_dir;     // TMPDIR; empty when unset
  uid_t uid;
};

MeetingPlace meeting_place_from_environment();

// The socket for the copies that use `data_dir`: in the user's runtime
// folder, else in a folder of mode 0700 of the user's own under the
// temporary folder (made when missing). Fails when no private place exists.
[[nodiscard]] Result<std::filesystem::path> meeting_socket(
    const std::filesystem::path& data_dir, const MeetingPlace& place);

// What was at the socket before this copy took it over.
enum class Predecessor {
  kNone,    // nothing: the first copy
  kStale,   // a socket nobody listens on, left by a copy that was killed
  kSilent,  // a copy that did not answer in time (hung or stopped)
};

// The running copy's end of the meeting socket. It removes the socket file
// when it goes, unless a later copy has replaced it by then.
class MeetingPoint {
 public:
  MeetingPoint(UniqueFd listener, std::filesystem::path socket,
               Predecessor predecessor);
  MeetingPoint(MeetingPoint&&) = default;
  MeetingPoint& operator=(MeetingPoint&&) = delete;
  ~MeetingPoint();

  // The listening descriptor, non-blocking.
  int fd() const { return listener_.get(); }
  const std::filesystem::path& socket() const { return socket_; }
  Predecessor predecessor() const { return predecessor_; }

  // The next waiting connection of this user, non-blocking; connections of
  // anyone else are closed unread. Empty when nobody else is waiting.
  UniqueFd accept_peer() const;

 private:
  UniqueFd listener_;
  std::filesystem::path socket_;
  Predecessor predecessor_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// A copy that is already running answered and brings its window forward.
struct AlreadyRunning {};

// Asks the copy at `socket` to bring its window forward. When none answers
// within `patience`, takes the socket over for this copy. Two starts at the
// same moment take turns, so only one of them claims the socket.
[[nodiscard]] Result<std::variant<AlreadyRunning, MeetingPoint>> meet(
    const std::filesystem::path& socket,
    std::chrono::milliseconds patience = kAnswerPatience);

// The running copy's side of one connection: reads the request as it comes,
// without ever blocking, and answers it.
class MeetingPeer {
 public:
  explicit MeetingPeer(UniqueFd fd) : fd_(std::move(fd)) {}

  enum class Progress {
    kWaiting,    // the request is not complete yet
    kRequested,  // exactly the request arrived
    kRefused,    // something else arrived, or the peer left
  };

  int fd() const { return fd_.get(); }
  // Reads what has arrived so far.
  Progress read_available();
  // Sends the answer to a complete request; false when it could not go.
  [[nodiscard]] bool answer();

 private:
  UniqueFd fd_;
  std::string received_;
};

}  // namespace quillmere
