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

// The request of a start that carries what its desktop gave it to bring a
// window forward with, one "name value" line each, ended by an empty line;
// and its answer. A copy of an earlier version refuses it, and the start
// then asks with the request above.
inline constexpr std::string_view kBringForwardWithTokensRequest =
    "quillmere/2 bring the window forward\n";
inline constexpr std::string_view kBroughtForwardWithTokensAnswer =
    "quillmere/2 brought forward\n";
inline constexpr std::string_view kActivationTokenName = "xdg-activation-token";
inline constexpr std::string_view kStartupIdName = "desktop-startup-id";
// Longer tokens are not passed on.
inline constexpr size_t kMaxTokenSize = 4096;

// What the desktop gave a start to bring a window forward with: the
// xdg-activation token of a Wayland session (XDG_ACTIVATION_TOKEN) and the
// X11 start-up notification id (DESKTOP_STARTUP_ID). Empty when there is
// none, or it was longer than kMaxTokenSize or held characters that no token
// holds (only printable ASCII without spaces).
struct StartTokens {
  std::string activation_token;
  std::string startup_id;
  bool empty() const { return activation_token.empty() && startup_id.empty(); }
};

// The tokens of this start's environment, each kept only when it is one.
StartTokens start_tokens_from_environment();
[[nodiscard]] bool is_token(std::string_view text);

// How long a start waits for a running copy before it starts on its own.
inline constexpr std::chrono::milliseconds kAnswerPatience{2000};

// Where the meeting sockets may live.
struct MeetingPlace {
  std::string runtime_dir;  // XDG_RUNTIME_DIR; empty when unset
  std::string cache_dir;    // the user's ~/.cache/quillmere; empty: unknown
  uid_t uid;
};

MeetingPlace meeting_place_from_environment();

// The socket for the copies that use `data_dir`: in the user's runtime
// folder, else in the user's own cache folder (mode 0700, made when
// missing), never in a folder that other users can create names in. A path
// longer than a socket can have gets a short name in the same folder. Fails
// when no private place fits.
[[nodiscard]] Result<std::filesystem::path> meeting_socket(
    const std::filesystem::path& data_dir, const MeetingPlace& place);

// What was at the socket before this copy took it over.
enum class Predecessor {
  kNone,   // nothing: the first copy
  kStale,  // a socket no running copy holds, left by a copy that was killed
};

// The running copy's end of the meeting socket, and its lock: the lock file
// beside the socket stays locked for the copy's whole life, so a later start
// can tell a live copy that does not answer (stopped, hung, its connections
// all taken) from one that is gone. It removes the socket file when it goes,
// unless a later copy has replaced it by then.
class MeetingPoint {
 public:
  MeetingPoint(UniqueFd listener, UniqueFd life_lock,
               std::filesystem::path socket, Predecessor predecessor);
  MeetingPoint(MeetingPoint&&) = default;
  MeetingPoint& operator=(MeetingPoint&&) = delete;
  ~MeetingPoint();

  // The listening descriptor, non-blocking.
  int fd() const { return listener_.get(); }
  // The lock held for the copy's life (handed on when the program restarts).
  int life_lock_fd() const { return life_lock_.get(); }
  const std::filesystem::path& socket() const { return socket_; }
  Predecessor predecessor() const { return predecessor_; }

  // The next waiting connection of this user, non-blocking; connections of
  // anyone else are closed unread. Empty when nobody else is waiting.
  UniqueFd accept_peer() const;

 private:
  UniqueFd listener_;
  // Released when the process ends, however it ends.
  UniqueFd life_lock_;
  std::filesystem::path socket_;
  Predecessor predecessor_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// A copy that is already running answered and brings its window forward.
struct AlreadyRunning {};
// A copy holds the lock but did not answer within the patience: this start
// runs on without a meeting point and leaves that copy's socket alone.
struct RunningUnanswered {};

using Meeting = std::variant<AlreadyRunning, MeetingPoint, RunningUnanswered>;

// When no running copy holds the lock, takes the socket over for this copy
// at once. Otherwise asks the copy at `socket` to bring its window forward,
// again and again until `patience` has passed. Two starts at the same moment
// leave one copy: the lock decides which one claims the socket, and the
// other asks it.
[[nodiscard]] Result<Meeting> meet(
    const std::filesystem::path& socket,
    std::chrono::milliseconds patience = kAnswerPatience,
    const StartTokens& tokens = {});

// The lock file of the copy that owns `socket`.
std::filesystem::path life_lock_file(const std::filesystem::path& socket);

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
  // Sends the answer to a complete request, in its version; false when it
  // could not go.
  [[nodiscard]] bool answer();
  // The tokens a complete request carried (none for the first version's).
  const StartTokens& tokens() const { return tokens_; }

 private:
  Progress read_first_version();
  Progress read_with_tokens();
  void take_token_line(std::string_view line);

  UniqueFd fd_;
  std::string received_;
  bool with_tokens_ = false;
  StartTokens tokens_;
};

}  // namespace quillmere
