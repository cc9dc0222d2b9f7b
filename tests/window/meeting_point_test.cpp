// The meeting of two starts over a real Unix socket: where the socket lives,
// asking a running copy, taking over a socket nobody answers on, and what a
// running copy accepts as a request.
#include "meeting_point.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service_fixture.h"
#include "web_storage.h"

namespace quillmere {

using namespace std::chrono_literals;
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::TempHome;

constexpr uid_t kOtherUid = 65534;  // nobody

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_ino;
}

sockaddr_un address_of(const fs::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket.native().copy(address.sun_path, sizeof address.sun_path - 1);
  return address;
}

// A listening socket at `socket` that nobody serves: a copy that hangs.
UniqueFd silent_listener(const fs::path& socket) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address = address_of(socket);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) !=
          0 ||
      ::listen(fd.get(), 4) != 0) {
    ADD_FAILURE() << "cannot listen on " << socket;
  }
  return fd;
}

UniqueFd connect_to(const fs::path& socket) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address = address_of(socket);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address),
                sizeof address) != 0) {
    ADD_FAILURE() << "cannot connect to " << socket << ": " << errno;
  }
  return fd;
}

MeetingPoint claimed(Result<Meeting> met) {
  EXPECT_TRUE(met.ok()) << (met ? "" : met.error());
  EXPECT_TRUE(std::holds_alternative<MeetingPoint>(*met));
  return std::get<MeetingPoint>(std::move(*met));
}

bool unanswered(const Result<Meeting>& met) {
  EXPECT_TRUE(met.ok()) << (met ? "" : met.error());
  return met.ok() && std::holds_alternative<RunningUnanswered>(*met);
}

// The lock a running copy holds for its whole life, held here for a copy
// that is alive but does not answer.
UniqueFd hold_life_lock(const fs::path& socket) {
  UniqueFd lock(::open(life_lock_file(socket).c_str(),
                       O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    ADD_FAILURE() << "cannot hold the lock of " << socket;
  }
  return lock;
}

// Serves `point` on a thread the way the window does, answering requests
// until stopped; counts the requests it answered and keeps the tokens the
// last one carried.
class RunningCopy {
 public:
  explicit RunningCopy(const MeetingPoint& point)
      : thread_([this, &point] { serve(point); }) {}
  ~RunningCopy() { stop(); }
  // Stops serving; the number of requests answered.
  int stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return answered_;
  }
  // The tokens of the last request; read after stop.
  const StartTokens& heard() const { return heard_; }

 private:
  void serve(const MeetingPoint& point) {
    while (!stop_) {
      UniqueFd fd = point.accept_peer();
      if (!fd) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      MeetingPeer peer(std::move(fd));
      for (int i = 0; i < 200; ++i) {
        auto progress = peer.read_available();
        if (progress == MeetingPeer::Progress::kRequested) {
          heard_ = peer.tokens();
          if (peer.answer()) ++answered_;
        }
        if (progress != MeetingPeer::Progress::kWaiting) break;
        std::this_thread::sleep_for(5ms);
      }
    }
  }

  std::atomic<bool> stop_ = false;
  std::atomic<int> answered_ = 0;
  StartTokens heard_;
  std::thread thread_;
};

class MeetingTest : public ::testing::Test {
 protected:
  TempHome home_;
  fs::path socket_ = home_.root() / "meet.socket";
};

TEST_F(MeetingTest, TheFirstStartClaimsTheSocket) {
  MeetingPoint point = claimed(meet(socket_));
  EXPECT_EQ(point.predecessor(), Predecessor::kNone);
  EXPECT_EQ(point.socket(), socket_);
  EXPECT_TRUE(fs::is_socket(socket_));
  // Nobody is waiting yet.
  EXPECT_FALSE(point.accept_peer());
}

TEST_F(MeetingTest, ASecondStartIsAnsweredByTheRunningCopy) {
  MeetingPoint point = claimed(meet(socket_));
  RunningCopy copy(point);
  auto met = meet(socket_);
  ASSERT_TRUE(met.ok()) << met.error();
  EXPECT_TRUE(std::holds_alternative<AlreadyRunning>(*met));
  EXPECT_EQ(copy.stop(), 1);
  // The running copy's socket is left as it was.
  EXPECT_TRUE(fs::is_socket(socket_));
}

TEST_F(MeetingTest, AStaleSocketOfAKilledCopyIsReplacedAtOnce) {
  { UniqueFd gone = silent_listener(socket_); }  // closed, file left behind
  ASSERT_TRUE(fs::is_socket(socket_));
  // The lock file of an earlier run stays and is used again.
  { std::ofstream earlier(life_lock_file(socket_)); }
  const ino_t lock_inode = inode_of(life_lock_file(socket_));
  const auto started = Clock::now();
  MeetingPoint point = claimed(meet(socket_));
  EXPECT_LT(Clock::now() - started, 500ms);
  EXPECT_EQ(point.predecessor(), Predecessor::kStale);
  EXPECT_EQ(inode_of(life_lock_file(socket_)), lock_inode);
  // The new socket really listens: a third start is answered by this copy.
  RunningCopy copy(point);
  auto third = meet(socket_);
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(std::holds_alternative<AlreadyRunning>(*third));
}

// Without the lock held, a socket that listens but never answers is not a
// copy of ours that is alive: it is taken over without waiting.
TEST_F(MeetingTest, ASocketNoCopyHoldsIsTakenOverAtOnce) {
  UniqueFd leftover = silent_listener(socket_);
  const ino_t leftover_inode = inode_of(socket_);
  const auto started = Clock::now();
  MeetingPoint point = claimed(meet(socket_, 300ms));
  EXPECT_LT(Clock::now() - started, 300ms);
  EXPECT_EQ(point.predecessor(), Predecessor::kStale);
  EXPECT_NE(inode_of(socket_), leftover_inode);
}

// A live copy whose listener cuts every new connection off unread (its
// connections all held by others) is not talked out of its socket: the new
// start runs on after the patience, and the copy is reached again once its
// connections are free.
TEST_F(MeetingTest, ACopyWithAllItsConnectionsHeldKeepsItsSocket) {
  MeetingPoint point = claimed(meet(socket_));
  const ino_t inode = inode_of(socket_);
  std::atomic<bool> full = true;
  std::atomic<int> cut_off = 0;
  std::atomic<bool> stop = false;
  std::thread listener([&] {
    while (!stop) {
      if (!full) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      if (UniqueFd fd = point.accept_peer()) {
        ++cut_off;
        continue;  // closed unread
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  const auto started = Clock::now();
  EXPECT_TRUE(unanswered(meet(socket_, 300ms)));
  const auto waited = Clock::now() - started;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 1500ms);
  EXPECT_GT(cut_off, 0) << "the start never reached the copy";
  EXPECT_EQ(inode_of(socket_), inode);
  full = false;
  stop = true;
  listener.join();
  RunningCopy copy(point);
  auto later = meet(socket_);
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_TRUE(std::holds_alternative<AlreadyRunning>(*later));
  EXPECT_EQ(copy.stop(), 1);
}

// A stopped copy (SIGSTOP) holds a start up for the patience only, keeps its
// socket, and answers the next start once it runs again.
TEST_F(MeetingTest, AStoppedCopyKeepsItsSocketAndAnswersWhenItRunsAgain) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t copy = ::fork();
  ASSERT_GE(copy, 0);
  if (copy == 0) {
    ::close(ready[0]);
    auto met = meet(socket_);
    if (!met.ok() || !std::holds_alternative<MeetingPoint>(*met)) ::_exit(3);
    (void)::write(ready[1], "x", 1);
    ::raise(SIGSTOP);
    RunningCopy serving(std::get<MeetingPoint>(*met));
    std::this_thread::sleep_for(10s);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the copy did not start";
  ::close(ready[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(copy, &status, WUNTRACED), copy);
  ASSERT_TRUE(WIFSTOPPED(status));
  const ino_t inode = inode_of(socket_);

  const auto started = Clock::now();
  EXPECT_TRUE(unanswered(meet(socket_, 300ms)));
  const auto waited = Clock::now() - started;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 1500ms);
  EXPECT_EQ(inode_of(socket_), inode);

  ::kill(copy, SIGCONT);
  auto later = meet(socket_);
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_TRUE(std::holds_alternative<AlreadyRunning>(*later));
  ::kill(copy, SIGKILL);
  ::waitpid(copy, nullptr, 0);

  // Gone for good, its lock went with it: the next start takes over at once.
  MeetingPoint point = claimed(meet(socket_));
  EXPECT_EQ(point.predecessor(), Predecessor::kStale);
}

TEST_F(MeetingTest, AWrongAnswerCountsAsNoAnswer) {
  UniqueFd alive = hold_life_lock(socket_);
  UniqueFd other = silent_listener(socket_);
  const ino_t inode = inode_of(socket_);
  std::atomic<bool> stop = false;
  std::atomic<int> lied = 0;
  std::thread liar([&] {
    while (!stop) {
      pollfd waiting{other.get(), POLLIN, 0};
      if (::poll(&waiting, 1, 20) != 1) continue;
      UniqueFd peer(::accept(other.get(), nullptr, nullptr));
      char buffer[128];
      (void)::recv(peer.get(), buffer, sizeof buffer, 0);
      const std::string wrong = "HTTP/1.0 200 OK\r\n\r\nhello, whoever you are";
      (void)::send(peer.get(), wrong.data(), wrong.size(), MSG_NOSIGNAL);
      ++lied;
    }
  });
  EXPECT_TRUE(unanswered(meet(socket_, 300ms)));
  stop = true;
  liar.join();
  EXPECT_GT(lied, 0);
  EXPECT_EQ(inode_of(socket_), inode);
}

TEST_F(MeetingTest, TheSocketFileGoesWithItsCopyButNotWithAnotherCopys) {
  { MeetingPoint point = claimed(meet(socket_)); }
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_)));

  // A socket file that another copy put in its place stays.
  std::optional<MeetingPoint> first(claimed(meet(socket_)));
  fs::remove(socket_);
  UniqueFd successor = silent_listener(socket_);
  const ino_t successors = inode_of(socket_);
  first.reset();
  EXPECT_EQ(inode_of(socket_), successors);
}

TEST_F(MeetingTest, StartsAtTheSameMomentLeaveOneCopy) {
  // Each claims or is answered; one claim serves all the others.
  constexpr int kStarts = 4;
  std::vector<std::optional<MeetingPoint>> points(kStarts);
  std::vector<std::unique_ptr<RunningCopy>> copies(kStarts);
  std::atomic<int> answered = 0;
  std::vector<std::thread> starts;
  for (int i = 0; i < kStarts; ++i) {
    starts.emplace_back([&, i] {
      auto met = meet(socket_);
      if (!met.ok()) return;
      if (std::holds_alternative<AlreadyRunning>(*met)) {
        ++answered;
        return;
      }
      points[i].emplace(std::get<MeetingPoint>(std::move(*met)));
      // The window comes up and starts serving.
      copies[i] = std::make_unique<RunningCopy>(*points[i]);
    });
  }
  for (auto& start : starts) start.join();
  int claims = 0;
  for (auto& point : points) claims += point.has_value() ? 1 : 0;
  EXPECT_EQ(claims, 1);
  EXPECT_EQ(answered, kStarts - 1);
  copies.clear();
}

// One connection over a socket pair: the asking start's end, and the
// running copy's end for a MeetingPeer to take.
template <typename Case>
class ConnectionTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           0, fds),
              0);
    asking_ = UniqueFd(fds[0]);
    running_ = UniqueFd(fds[1]);
  }

  UniqueFd asking_;
  UniqueFd running_;
};

void send_piece(int fd, const std::string& piece) {
  ASSERT_EQ(::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(piece.size()));
}

// The running copy answers, and the asking end reads `expected`.
void expect_answer(MeetingPeer& peer, int asking, std::string_view expected) {
  ASSERT_TRUE(peer.answer());
  char buffer[128];
  ssize_t got = ::recv(asking, buffer, sizeof buffer, 0);
  ASSERT_GT(got, 0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), expected);
}

// The running copy's reading of one connection, over a socket pair.
struct PeerCase {
  const char* name;
  std::vector<std::string> pieces;  // sent one after another
  bool close_after;                 // the peer leaves after sending
  MeetingPeer::Progress expected;
};

class MeetingPeerTest : public ConnectionTest<PeerCase> {};

TEST_P(MeetingPeerTest, OnlyTheExactRequestCounts) {
  const PeerCase& c = GetParam();
  MeetingPeer peer{std::move(running_)};
  MeetingPeer::Progress progress = peer.read_available();
  EXPECT_EQ(progress, MeetingPeer::Progress::kWaiting);
  for (const std::string& piece : c.pieces) {
    ASSERT_NO_FATAL_FAILURE(send_piece(asking_.get(), piece));
    progress = peer.read_available();
    if (progress != MeetingPeer::Progress::kWaiting) break;
  }
  if (c.close_after && progress == MeetingPeer::Progress::kWaiting) {
    asking_.reset();
    progress = peer.read_available();
  }
  EXPECT_EQ(progress, c.expected);
  if (progress != MeetingPeer::Progress::kRequested) return;
  expect_answer(peer, asking_.get(), kBroughtForwardAnswer);
}

const std::string kRequest(kBringForwardRequest);

INSTANTIATE_TEST_SUITE_P(
    Requests, MeetingPeerTest,
    ::testing::Values(
        PeerCase{"exact", {kRequest}, false, MeetingPeer::Progress::kRequested},
        PeerCase{
            "exact_in_pieces",
            {kRequest.substr(0, 5), kRequest.substr(5, 9), kRequest.substr(14)},
            false,
            MeetingPeer::Progress::kRequested},
        PeerCase{"garbage",
                 {"\x01\xff garbage"},
                 false,
                 MeetingPeer::Progress::kRefused},
        PeerCase{"an_http_request",
                 {"GET / HTTP/1.1\r\n\r\n"},
                 false,
                 MeetingPeer::Progress::kRefused},
        PeerCase{"request_with_more_after_it",
                 {kRequest + "and more"},
                 false,
                 MeetingPeer::Progress::kRefused},
        PeerCase{"without_its_newline",
                 {kRequest.substr(0, kRequest.size() - 1)},
                 true,
                 MeetingPeer::Progress::kRefused},
        PeerCase{"a_start_of_it_then_silence",
                 {kRequest.substr(0, 8)},
                 false,
                 MeetingPeer::Progress::kWaiting},
        PeerCase{
            "nothing_then_gone", {}, true, MeetingPeer::Progress::kRefused},
        PeerCase{"a_flood",
                 {std::string(64 * 1024, 'q')},
                 false,
                 MeetingPeer::Progress::kRefused}),
    [](const auto& info) { return std::string(info.param.name); });

// The request that carries the desktop's tokens, read by the running copy.
struct TokenCase {
  const char* name;
  std::string sent;
  MeetingPeer::Progress expected;
  std::string activation_token;  // what the copy takes from it
  std::string startup_id;
};

class MeetingTokensTest : public ConnectionTest<TokenCase> {};

TEST_P(MeetingTokensTest, TokensAreTakenOnlyWhenTheyAreTokens) {
  const TokenCase& c = GetParam();
  MeetingPeer peer{std::move(running_)};
  // In pieces, as a slow sender would; a flood stops being read early.
  MeetingPeer::Progress progress = MeetingPeer::Progress::kWaiting;
  for (size_t at = 0;
       at < c.sent.size() && progress == MeetingPeer::Progress::kWaiting;
       at += 700) {
    const std::string piece = c.sent.substr(at, 700);
    ASSERT_NO_FATAL_FAILURE(send_piece(asking_.get(), piece));
    progress = peer.read_available();
  }
  EXPECT_EQ(progress, c.expected);
  EXPECT_EQ(peer.tokens().activation_token, c.activation_token);
  EXPECT_EQ(peer.tokens().startup_id, c.startup_id);
  if (progress != MeetingPeer::Progress::kRequested) return;
  expect_answer(peer, asking_.get(), kBroughtForwardWithTokensAnswer);
}

const std::string kTokenRequest(kBringForwardWithTokensRequest);
const std::string kLongToken(kMaxTokenSize + 1, 't');
const std::string kLongestToken(kMaxTokenSize, 't');

INSTANTIATE_TEST_SUITE_P(
    Tokens, MeetingTokensTest,
    ::testing::Values(
        TokenCase{"both",
                  kTokenRequest +
                      "xdg-activation-token gnome-shell/Quillmere/1234-1-x\n"
                      "desktop-startup-id gnome-shell-55-host-quillmere-0_"
                      "TIME1234\n\n",
                  MeetingPeer::Progress::kRequested,
                  "gnome-shell/Quillmere/1234-1-x",
                  "gnome-shell-55-host-quillmere-0_TIME1234"},
        TokenCase{"none", kTokenRequest + "\n",
                  MeetingPeer::Progress::kRequested, "", ""},
        TokenCase{
            "the_longest_token",
            kTokenRequest + "xdg-activation-token " + kLongestToken + "\n\n",
            MeetingPeer::Progress::kRequested, kLongestToken, ""},
        TokenCase{"too_long_is_ignored_and_ends_the_reading",
                  kTokenRequest + "xdg-activation-token " + kLongToken +
                      std::string(100000, 't'),
                  MeetingPeer::Progress::kRequested, "", ""},
        TokenCase{"too_long_then_a_good_one",
                  kTokenRequest + "xdg-activation-token " + kLongToken +
                      "\ndesktop-startup-id x_TIME5\n\n",
                  MeetingPeer::Progress::kRequested, "", "x_TIME5"},
        TokenCase{"control_characters",
                  kTokenRequest + "xdg-activation-token a\x01b\n\n",
                  MeetingPeer::Progress::kRequested, "", ""},
        TokenCase{"a_space_inside",
                  kTokenRequest + "xdg-activation-token a b\n\n",
                  MeetingPeer::Progress::kRequested, "", ""},
        TokenCase{"not_ascii",
                  kTokenRequest + "desktop-startup-id caf\xc3\xa9\n\n",
                  MeetingPeer::Progress::kRequested, "", ""},
        TokenCase{"unknown_names_are_passed_over",
                  kTokenRequest + "colour blue\ndesktop-startup-id s\n\n",
                  MeetingPeer::Progress::kRequested, "", "s"},
        TokenCase{"endless_lines_end_the_reading",
                  kTokenRequest + std::string(2000, '\x20') + "\n" +
                      "a b\na b\na b\na b\na b\na b\n",
                  MeetingPeer::Progress::kRequested, "", ""},
        TokenCase{"not_ended_yet", kTokenRequest + "desktop-startup-id s\n",
                  MeetingPeer::Progress::kWaiting, "", "s"},
        TokenCase{"another_version", "quillmere/3 bring the window forward\n\n",
                  MeetingPeer::Progress::kRefused, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MeetingTokens, OnlyPrintableAsciiWithoutSpacesIsAToken) {
  EXPECT_TRUE(is_token("gnome-shell/Quillmere/1234-1-kwin_TIME42"));
  EXPECT_TRUE(is_token(kLongestToken));
  EXPECT_FALSE(is_token(kLongToken));
  EXPECT_FALSE(is_token(""));
  EXPECT_FALSE(is_token("a b"));
  EXPECT_FALSE(is_token("a\tb"));
  EXPECT_FALSE(is_token("caf\xc3\xa9"));
  EXPECT_FALSE(is_token(std::string("a\0b", 3)));
}

// A copy of the previous version: it answers only the first version's
// request, byte for byte, and closes on anything else.
class OldCopy {
 public:
  explicit OldCopy(const fs::path& socket)
      : listener_(non_blocking(silent_listener(socket))),
        thread_([this] { serve(); }) {}
  ~OldCopy() {
    stop_ = true;
    thread_.join();
  }
  int answered() const { return answered_; }
  int refused() const { return refused_; }

 private:
  static UniqueFd non_blocking(UniqueFd fd) {
    ::fcntl(fd.get(), F_SETFL, O_NONBLOCK);
    return fd;
  }

  void serve() {
    while (!stop_) {
      UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!fd) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      std::string received;
      while (received.size() < kBringForwardRequest.size()) {
        char c;
        if (::recv(fd.get(), &c, 1, 0) != 1) break;
        received.push_back(c);
        if (kBringForwardRequest.compare(0, received.size(), received) != 0) {
          break;
        }
      }
      if (received != kBringForwardRequest) {
        ++refused_;
        continue;
      }
      // Counted before the answer goes, which ends the asking start's wait.
      ++answered_;
      ::send(fd.get(), kBroughtForwardAnswer.data(),
             kBroughtForwardAnswer.size(), MSG_NOSIGNAL);
    }
  }

  UniqueFd listener_;
  std::atomic<bool> stop_ = false;
  std::atomic<int> answered_ = 0;
  std::atomic<int> refused_ = 0;
  std::thread thread_;
};

TEST_F(MeetingTest, AStartWithTokensStillBringsForwardACopyOfTheLastVersion) {
  UniqueFd lock = hold_life_lock(socket_);
  OldCopy old(socket_);
  const StartTokens tokens{"an-activation-token", "a-startup-id_TIME7"};
  auto met = meet(socket_, 2000ms, tokens);
  ASSERT_TRUE(met.ok()) << met.error();
  EXPECT_TRUE(std::holds_alternative<AlreadyRunning>(*met));
  EXPECT_EQ(old.answered(), 1);
  EXPECT_EQ(old.refused(), 1);
}

TEST_F(MeetingTest, TheTokensReachTheRunningCopy) {
  MeetingPoint point = claimed(meet(socket_));
  RunningCopy copy(point);
  auto met = meet(socket_, 2000ms, StartTokens{"the-token", ""});
  copy.stop();
  ASSERT_TRUE(met.ok()) << met.error();
  EXPECT_TRUE(std::holds_alternative<AlreadyRunning>(*met));
  EXPECT_EQ(copy.heard().activation_token, "the-token");
  EXPECT_EQ(copy.heard().startup_id, "");
}

// Another user on the machine (root can play one here).
class OtherUserTest : public MeetingTest {
 protected:
  void SetUp() override {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // The other user must reach the socket's folder.
    fs::permissions(home_.root(), fs::perms::all);
  }

  // Starts `body` in a child process as the other user.
  template <typename Body>
  static pid_t as_other_user(Body body) {
    pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0) ::_exit(90);
      ::_exit(body());
    }
    return child;
  }

  // The child's exit status, or -1 when it is still running after 5 s.
  static int exit_status(pid_t child, const std::function<void()>& meanwhile) {
    for (int i = 0; i < 500; ++i) {
      meanwhile();
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) {
        return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
      }
      std::this_thread::sleep_for(10ms);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
  }
};

TEST_F(OtherUserTest, ARequestFromAnotherUserIsClosedUnread) {
  MeetingPoint point = claimed(meet(socket_));
  ::chmod(socket_.c_str(), 0777);
  pid_t child = as_other_user([&] {
    UniqueFd fd = connect_to(socket_);
    if (!fd) return 1;
    ::send(fd.get(), kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
    char buffer[64];
    // Closed (or reset, the request being unread) without an answer.
    return ::recv(fd.get(), buffer, sizeof buffer, 0) <= 0 ? 0 : 2;
  });
  int accepted = 0;
  EXPECT_EQ(
      exit_status(child, [&] { accepted += point.accept_peer() ? 1 : 0; }), 0);
  EXPECT_EQ(accepted, 0);
}

TEST_F(OtherUserTest, AnAnswerFromAnotherUsersSocketIsNotTrusted) {
  const fs::path ready = home_.root() / "ready";
  pid_t child = as_other_user([&] {
    UniqueFd listener = silent_listener(socket_);
    ::close(::open(ready.c_str(), O_CREAT | O_WRONLY, 0644));
    UniqueFd peer(::accept(listener.get(), nullptr, nullptr));
    char buffer[128];
    (void)::recv(peer.get(), buffer, sizeof buffer, 0);
    (void)::send(peer.get(), kBroughtForwardAnswer.data(),
                 kBroughtForwardAnswer.size(), MSG_NOSIGNAL);
    return 0;
  });
  for (int i = 0; i < 500 && !fs::exists(ready); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(fs::exists(ready));
  // Our own copy is alive but hung; the other user's answer does not count
  // for it.
  UniqueFd alive = hold_life_lock(socket_);
  EXPECT_TRUE(unanswered(meet(socket_, 300ms)));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// Where the socket lives.
class MeetingSocketTest : public ::testing::Test {
 protected:
  TempHome home_;
  fs::path data_ = home_.root() / "config" / "quillmere";
  fs::path runtime_ = home_.root() / "runtime";
  fs::path cache_ = home_.root() / "home" / ".cache" / "quillmere";

  void SetUp() override { fs::create_directories(runtime_); }
  MeetingPlace place(std::string runtime) const {
    return {std::move(runtime), cache_.string(), ::getuid()};
  }
};

TEST_F(MeetingSocketTest, InTheRuntimeFolderWhenThereIsOne) {
  auto socket = meeting_socket(data_, place(runtime_.string()));
  ASSERT_TRUE(socket.ok()) << socket.error();
  EXPECT_EQ(socket->parent_path(), runtime_);
  EXPECT_FALSE(fs::exists(cache_));
}

TEST_F(MeetingSocketTest, ElseInTheUsersOwnCacheFolder) {
  for (const char* runtime : {"", "relative/run", "/no/such/runtime/folder"}) {
    SCOPED_TRACE(runtime);
    auto socket = meeting_socket(data_, place(runtime));
    ASSERT_TRUE(socket.ok()) << socket.error();
    EXPECT_EQ(socket->parent_path(), cache_);
    EXPECT_EQ(mode_of(cache_), 0700u);
  }
}

TEST_F(MeetingSocketTest, AnOwnFolderOpenToOthersIsMadePrivate) {
  fs::create_directories(cache_);
  ::chmod(cache_.c_str(), 0777);
  ASSERT_TRUE(meeting_socket(data_, place("")).ok());
  EXPECT_EQ(mode_of(cache_), 0700u);
}

TEST_F(MeetingSocketTest, ANameTakenBySomethingElseIsRefused) {
  fs::create_directories(cache_.parent_path());
  fs::create_directory(home_.root() / "elsewhere");
  fs::create_directory_symlink(home_.root() / "elsewhere", cache_);
  EXPECT_FALSE(meeting_socket(data_, place("")).ok());
  fs::remove(cache_);
  { std::ofstream file(cache_); }
  EXPECT_FALSE(meeting_socket(data_, place("")).ok());
  if (::getuid() != 0) return;
  fs::remove(cache_);
  fs::create_directory(cache_);
  ASSERT_EQ(::chown(cache_.c_str(), kOtherUid, kOtherUid), 0);
  EXPECT_FALSE(meeting_socket(data_, place("")).ok());
}

TEST_F(MeetingSocketTest, OneSocketPerDataFolderHoweverItIsSpelled) {
  const MeetingPlace here = place(runtime_.string());
  auto plain = meeting_socket(data_, here);
  auto winding = meeting_socket(
      home_.root() / "config" / ".." / "config" / "quillmere" / "", here);
  auto other = meeting_socket(home_.root() / "other" / "quillmere", here);
  ASSERT_TRUE(plain.ok() && winding.ok() && other.ok());
  EXPECT_EQ(*plain, *winding);
  EXPECT_NE(*plain, *other);
}

// A socket path holds at most 107 bytes, and its lock file beside it needs
// five more: a deep folder gets a short name, and where not even that fits
// there is no meeting place.
TEST_F(MeetingSocketTest, ADeepFolderGetsAShortNameAndNoneFitsFails) {
  struct Depth {
    size_t folder_length;
    bool fits;
    bool short_name;
  };
  const Depth depths[] = {{40, true, false},  {52, true, false},
                          {53, true, true},   {88, true, true},
                          {89, false, false}, {150, false, false}};
  const auto other_data = home_.root() / "other" / "quillmere";
  for (const Depth& depth : depths) {
    SCOPED_TRACE(depth.folder_length);
    const std::string root = home_.root().string() + "/";
    ASSERT_LT(root.size() + 1, depth.folder_length);
    const fs::path folder =
        root + std::string(depth.folder_length - root.size(), 'd');
    ASSERT_EQ(folder.native().size(), depth.folder_length);
    MeetingPlace deep{"", folder.string(), ::getuid()};
    auto socket = meeting_socket(data_, deep);
    ASSERT_EQ(socket.ok(), depth.fits) << (socket ? "" : socket.error());
    if (!depth.fits) {
      EXPECT_FALSE(fs::exists(folder));
      continue;
    }
    EXPECT_EQ(socket->parent_path(), folder);
    EXPECT_LE(life_lock_file(*socket).native().size(), 107u);
    const std::string name = socket->filename().string();
    EXPECT_EQ(name.starts_with("quillmere-"), !depth.short_name) << name;
    // Still one socket per data folder.
    auto other = meeting_socket(other_data, deep);
    ASSERT_TRUE(other.ok());
    EXPECT_NE(*other, *socket);
    // And a real one: a copy can claim it.
    auto met = meet(*socket);
    ASSERT_TRUE(met.ok()) << met.error();
    EXPECT_TRUE(std::holds_alternative<MeetingPoint>(*met));
  }
}

// Another account that creates the old fallback folder for this user under
// the temporary folder first no longer switches the check off: without a
// runtime folder the copies meet in the home folder's cache.
TEST_F(MeetingSocketTest,
       AnotherUsersFolderInTheTemporaryFolderChangesNothing) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const fs::path temp = home_.root() / "tmp";
  fs::create_directories(temp);
  fs::permissions(home_.root(), fs::perms::all);
  fs::permissions(temp, fs::perms::all | fs::perms::sticky_bit);
  const fs::path planted = temp / ("quillmere-" + std::to_string(::getuid()));
  pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    if (::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0) ::_exit(90);
    ::_exit(::mkdir(planted.c_str(), 0777) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(other, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "HOME"}) {
    const char* value = std::getenv(name);
    saved.push_back(
        {name, value ? std::optional<std::string>(value) : std::nullopt});
  }
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", temp.c_str(), 1);
  ::setenv("HOME", (home_.root() / "home").c_str(), 1);
  const MeetingPlace place = meeting_place_from_environment();
  for (const Saved& variable : saved) {
    if (variable.value) {
      ::setenv(variable.name, variable.value->c_str(), 1);
    } else {
      ::unsetenv(variable.name);
    }
  }
  auto socket = meeting_socket(data_, place);
  ASSERT_TRUE(socket.ok()) << socket.error();
  EXPECT_EQ(socket->parent_path(), cache_);
  auto met = meet(*socket);
  ASSERT_TRUE(met.ok()) << met.error();
  EXPECT_TRUE(std::holds_alternative<MeetingPoint>(*met));
  EXPECT_TRUE(fs::is_empty(planted));
}

struct StorageCase {
  const char* name;
  const char* xdg_data_home;
  const char* expected;
};

class WebStorageTest : public ::testing::TestWithParam<StorageCase> {};

TEST_P(WebStorageTest, InTheApplicationDataFolder) {
  const StorageCase& c = GetParam();
  EXPECT_EQ(web_storage_dir(c.xdg_data_home, "/home/ada"),
            fs::path(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, WebStorageTest,
    ::testing::Values(StorageCase{"unset", nullptr,
                                  "/home/ada/.local/share/quillmere/webengine"},
                      StorageCase{"empty", "",
                                  "/home/ada/.local/share/quillmere/webengine"},
                      StorageCase{"relative", "data",
                                  "/home/ada/.local/share/quillmere/webengine"},
                      StorageCase{"absolute", "/srv/ada-data",
                                  "/srv/ada-data/quillmere/webengine"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmere
