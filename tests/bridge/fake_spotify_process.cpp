/*
 * Runs fake-spotify as a child process and steers it with busctl. The constructor spawns and
 * records it, then pings until its control interface answers; describe() and quit() go through the
 * same call(). A positive pid_ means a child not yet reaped, and it is set to -1 as soon as
 * waitpid has collected the child, so that no signal goes to a number the system may have given
 * away again. PrivateBus checks the surroundings before the tests and logs the bus daemon as the
 * constructor logs the player.
 */
#include "fake_spotify_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "patience.h"

extern char** environ;

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// Everything up to the method name; call() appends the rest. The JSON output is what lets
// describe() parse the reply.
const std::vector<std::string> kControl = {"busctl",
                                           "--user",
                                           "--json=short",
                                           "call",
                                           "com.quillmere.FakeSpotify",
                                           "/com/quillmere/FakeSpotify",
                                           "com.quillmere.FakeSpotify"};

// The kernel's start time of the process (clock ticks since boot), or 0 if
// it is gone: with the pid, it names this one process even after its
// number comes round again.
std::string start_time_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces; the fields after it do not.
  const auto name_end = stat.rfind(')');
  // Also the way out for a process that is gone: its file does not open, the text stays empty and
  // no parenthesis is found.
  if (name_end == std::string::npos) return "0";
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  // Field 22 of the file; the state, field 3, is the first after the name.
  for (int n = 3; n <= 22; ++n) {
    // `n` is the number of the field being read, so after the last lap `field` holds number 22.
    if (!(fields >> field)) return "0";
  }
  return field;
}

}  // namespace

std::string fake_spotify_program() {
  if (const char* p = std::getenv("QUILLMERE_FAKE_SPOTIFY")) return p;
  return QUILLMERE_FAKE_SPOTIFY;
}

// Appends one line of kind, pid and start time, such as "sleep 4242 987654"; without the variable
// it does nothing. Call it before the process is reaped, or the start time reads 0.
void record_process(const std::string& kind, pid_t pid) {
  const char* log = std::getenv("QUILLMERE_TEST_PID_LOG");
  if (log == nullptr) return;
  std::ofstream out(log, std::ios::app);
  out << kind << ' ' << pid << ' ' << start_time_of(pid) << '\n';
}

FakeSpotifyProcess::FakeSpotifyProcess(std::vector<std::string> args) {
  // argv points into these strings, so `command` must not change between filling argv and the
  // spawn.
  std::vector<std::string> command{fake_spotify_program()};
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  // posix_spawn returns the error number itself. pid_ is still -1 here, so running() is false.
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << command[0] << ": " << rc;
    return;
  }
  pid_ = pid;
  record_process("fake-spotify", pid_);
  auto deadline = std::chrono::steady_clock::now() + patience(10s);
  while (std::chrono::steady_clock::now() < deadline) {
    if (call("Ping").ok) return;
    int status = 0;
    // The child has ended, so further pings are pointless. This waitpid has already reaped it.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      ADD_FAILURE() << "fake-spotify ended at start, status " << status;
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  ADD_FAILURE() << "fake-spotify did not answer within "
                << patience(10s).count() << " s";
  ::kill(pid_, SIGKILL);
  reap(5000);
}

FakeSpotifyProcess::~FakeSpotifyProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Up to 5 s to leave in good order; only then is it killed.
  reap(5000);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    reap(5000);
  }
}

// `args` are passed on only together with a signature; without one they are ignored.
RunOutput FakeSpotifyProcess::call(const std::string& method,
                                   const std::string& signature,
                                   const std::vector<std::string>& args) {
  std::vector<std::string> command = kControl;
  command.push_back(method);
  if (!signature.empty()) {
    command.push_back(signature);
    command.insert(command.end(), args.begin(), args.end());
  }
  return runner_.run(command, patience(5000ms));
}

Json FakeSpotifyProcess::describe() {
  RunOutput out = call("Describe");
  if (!out.ok) {
    ADD_FAILURE() << "Describe failed: " << out.output;
    return Json::object();
  }
  try {
    // JSON within JSON: the first value in busctl's "data" is a string, which itself holds the
    // player's object.
    return Json::parse(Json::parse(out.output)["data"][0].get<std::string>());
  } catch (const std::exception& e) {
    ADD_FAILURE() << "Describe gave " << out.output << ": " << e.what();
    return Json::object();
  }
}

void FakeSpotifyProcess::quit() {
  if (pid_ <= 0) return;
  (void)call("Quit");
  // The reply to Quit is ignored, since the end of the process is what counts.
  reap(5000);
  EXPECT_LE(pid_, 0) << "fake-spotify did not quit";
}

std::optional<int> FakeSpotifyProcess::ended_within(int wait_ms) {
  reap(wait_ms);
  if (pid_ > 0) return std::nullopt;
  return status_;
}

// Checks every 10 ms and at least once, even with a wait of 0. ECHILD means there is no such child
// left to wait for, which counts as ended, with status 0.
void FakeSpotifyProcess::reap(int wait_ms) {
  for (int waited = 0; pid_ > 0 && waited <= wait_ms; waited += 10) {
    int status = 0;
    pid_t w = ::waitpid(pid_, &status, WNOHANG);
    if (w == pid_ || (w < 0 && errno == ECHILD)) {
      pid_ = -1;
      status_ = status;
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

void PrivateBus::SetUp() {
  // The variable doubles as the sign that the wrapper started this run.
  ASSERT_NE(std::getenv("QUILLMERE_TEST_PID_LOG"), nullptr)
      << "run this suite through ctest: it needs the private bus that "
         "on_private_bus.sh starts";
  PosixCommandRunner runner;
  // Asks the bus daemon for the pid behind its own name.
  RunOutput out = runner.run(
      {"busctl", "--user", "--json=short", "call", "org.freedesktop.DBus",
       "/org/freedesktop/DBus", "org.freedesktop.DBus",
       "GetConnectionUnixProcessID", "s", "org.freedesktop.DBus"});
  ASSERT_TRUE(out.ok) << "no session bus: " << out.output;
  record_process("dbus-daemon",
                 Json::parse(out.output)["data"][0].get<pid_t>());
}

}  // namespace quillmere::testing
