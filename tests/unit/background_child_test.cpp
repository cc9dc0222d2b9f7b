// Background children of the real runner: captured error text, exit status,
// their own session, nothing of ours open in them, killed and reaped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "patience.h"
#include "process.h"
#include "temp_home.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;

// The runner is gone when this returns, so the handle has to work without it. A failed spawn gives
// null, which callers check before use.
std::unique_ptr<BackgroundChild> spawned(const std::vector<std::string>& args) {
  PosixCommandRunner runner;
  auto child = runner.spawn(args);
  if (!child) {
    ADD_FAILURE() << "spawn failed: " << child.error();
    return nullptr;
  }
  return std::move(child).value();
}

// Waits (real time) until the child has ended.
bool ends_within(BackgroundChild& child, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + testing::patience(limit);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!child.running()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Signal 0 delivers nothing and only checks that the process exists. A zombie still exists, so
// ESRCH shows that the child was reaped as well as ended.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(BackgroundChild, KeepsErrorTextAndExitStatus) {
  struct Case {
    std::string script;
    bool zero;
    std::string error;
  } cases[] = {
      {"echo out; echo 'NoReply here' >&2; exit 3", false, "NoReply here\n"},
      {"echo fine", true, ""},
      {"head -c 100000 /dev/zero | tr '\\0' x >&2", true,
       std::string(65536, 'x')},  // capped, and a full pipe never blocks it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto child = spawned({"bash", "-c", c.script});
    ASSERT_TRUE(child);
    ASSERT_TRUE(ends_within(*child, 5000ms));
    EXPECT_EQ(child->exited_zero(), c.zero);
    EXPECT_EQ(child->error_text(), c.error);
  }
}

TEST(BackgroundChild, RunsInItsOwnSessionWithNothingOfOurs) {
  // A descriptor of ours without close-on-exec, as a library might leave.
  int leaked = ::open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 must already be taken, or the opened one would pass for a standard stream
  // in the child's list.
  ASSERT_GE(leaked, 3);
  // Field 5 of /proc/PID/stat, counted from 0, is the session id. Splitting at blanks works
  // because the name before it, (bash), has none.
  auto child =
      spawned({"bash", "-c",
               "read -r -a f < /proc/$$/stat; echo \"$$ ${f[5]}\" >&2; "
               "ls /proc/$$/fd | tr '\\n' ' ' >&2; echo >&2; "
               "readlink /proc/$$/fd/1 >&2"});
  ::close(leaked);
  ASSERT_TRUE(child);
  ASSERT_TRUE(ends_within(*child, 5000ms));
  std::istringstream text(child->error_text());
  pid_t pid = 0;
  pid_t sid = 0;
  text >> pid >> sid;
  EXPECT_EQ(pid, sid) << "not a session leader: " << child->error_text();
  std::string fds;
  std::getline(text >> std::ws, fds);
  // ls lists the shell's descriptors, not its own.
  EXPECT_EQ(fds, "0 1 2 ") << child->error_text();
  std::string stdout_target;
  std::getline(text, stdout_target);
  EXPECT_EQ(stdout_target, "/dev/null");
}

TEST(BackgroundChild, KillEndsItAndTheHandleReapsIt) {
  auto child = spawned({"bash", "-c", "echo $$ >&2; exec sleep 30"});
  ASSERT_TRUE(child);
  pid_t pid = 0;
  // The script prints its pid before exec, which keeps the pid, so the number names the sleep
  // itself. Empty text leaves `pid` at 0, and 200 tries at 5 ms allow about a second.
  for (int i = 0; i < 200 && pid == 0; ++i) {
    std::istringstream(child->error_text()) >> pid;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(child->running());
  child->kill();
  EXPECT_FALSE(child->running());
  EXPECT_FALSE(child->exited_zero());
  EXPECT_TRUE(process_gone(pid));  // reaped, not a zombie

  auto dropped = spawned({"bash", "-c", "echo $$ >&2; exec sleep 30"});
  ASSERT_TRUE(dropped);
  pid = 0;
  for (int i = 0; i < 200 && pid == 0; ++i) {
    std::istringstream(dropped->error_text()) >> pid;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GT(pid, 0);
  // No kill() this time: destroying the handle must itself end and reap the child.
  dropped.reset();
  EXPECT_TRUE(process_gone(pid));
}

TEST(BackgroundChild, ProgramThatCannotStart) {
  PosixCommandRunner runner;
  auto child = runner.spawn({"no-such-command-anywhere"});
  // A program that can't be executed is an error of spawn itself, not a child that ends badly; the
  // text is that of ENOENT.
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "No such file or directory");
}

TEST(StartInOurSession, DiscardsOutputAndStaysInOurSession) {
  testing::TempHome folder;
  const std::string record = (folder.root() / "session").string();
  PosixCommandRunner runner;
  // bash -c takes the first argument after the script as $0, so the path needs no quoting into the
  // script's text.
  ASSERT_TRUE(runner.start(
      {"bash", "-c",
       "read -r -a f < /proc/$$/stat; echo \"${f[5]}\" > \"$0\"; echo noise",
       record}));
  std::string sid;
  // The test holds no handle to this child. The file may exist before its line is written, so the
  // loop waits for text and not for the file.
  for (int i = 0; i < 400 && sid.empty(); ++i) {
    std::this_thread::sleep_for(5ms);
    std::ifstream in(record);
    std::getline(in, sid);
  }
  EXPECT_EQ(sid, std::to_string(::getsid(0)));
}

}  // namespace
}  // namespace quillmere
