// The accessibility question against at-spi2-core's own bus launcher on a
// private session bus (on_private_bus.sh), and against a bus that never
// answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "desktop_accessibility.h"
#include "fake_spotify_process.h"
#include "process.h"
#include "temp_home.h"
#include "unique_fd.h"

extern char** environ;

namespace quillmere {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLauncher = "/usr/libexec/at-spi-bus-launcher";

std::string session_address() {
  const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return a != nullptr ? a : "";
}

bool accessibility_bus_is_there() {
  PosixCommandRunner runner;
  return runner
             .run({"busctl", "--user", "call", "org.freedesktop.DBus",
                   "/org/freedesktop/DBus", "org.freedesktop.DBus",
                   "NameHasOwner", "s", "org.a11y.Bus"})
             .output.find("true") != std::string::npos;
}

// at-spi-bus-launcher as a desktop session starts it, with its settings in
// memory so nothing reaches anybody's own settings.
class BusLauncher {
 public:
  BusLauncher() {
    if (accessibility_bus_is_there()) {
      ADD_FAILURE() << "an accessibility bus is running already";
      return;
    }
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (entry.starts_with("DISPLAY=") || entry.starts_with("HOME=") ||
          entry.starts_with("GSETTINGS_BACKEND=")) {
        continue;
      }
      env_text.push_back(entry);
    }
    env_text.push_back("GSETTINGS_BACKEND=memory");
    env_text.push_back("HOME=" + home_.root().string());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(kLauncher), nullptr};
    if (posix_spawn(&pid_, kLauncher, nullptr, nullptr, argv, envp.data()) !=
        0) {
      ADD_FAILURE() << "cannot start " << kLauncher;
      pid_ = -1;
      return;
    }
    testing::record_process("at-spi-bus-launcher", pid_);
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (accessibility_bus_is_there()) return;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the accessibility bus did not appear within 15 s";
  }
  ~BusLauncher() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The name is released a moment after the process ends.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (accessibility_bus_is_there() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
  }
  BusLauncher(const BusLauncher&) = delete;
  BusLauncher& operator=(const BusLauncher&) = delete;

  void set(const char* property, bool value) {
    PosixCommandRunner runner;
    RunOutput out = runner.run(
        {"busctl", "--user", "set-property", "org.a11y.Bus", "/org/a11y/bus",
         "org.a11y.Status", property, "b", value ? "true" : "false"});
    ASSERT_TRUE(out.ok) << out.output;
  }

 private:
  testing::TempHome home_;
  pid_t pid_ = -1;
};

TEST(AccessibilityBus, NoneRunningIsAnAnswerAndNoneIsStarted) {
  ASSERT_FALSE(accessibility_bus_is_there());
  SdAccessibilityBus bus(session_address());
  Result<AccessibilityStatus> status = bus.status(5s);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "no accessibility bus is running");
  // The session bus could start one on demand (at-spi2-core installs its
  // service file); whether one runs is the desktop's choice.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(accessibility_bus_is_there());
}

struct StatusCase {
  const char* name;
  bool set_enabled;
  bool set_screen_reader;
  bool is_enabled;  // as the launcher then reports it
  bool screen_reader;
};

class AccessibilityBusStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(AccessibilityBusStatus, ReadsBothProperties) {
  const StatusCase& c = GetParam();
  BusLauncher launcher;
  launcher.set("IsEnabled", c.set_enabled);
  launcher.set("ScreenReaderEnabled", c.set_screen_reader);
  SdAccessibilityBus bus(session_address());
  Result<AccessibilityStatus> status = bus.status(5s);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->is_enabled, c.is_enabled);
  EXPECT_EQ(status->screen_reader_enabled, c.screen_reader);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccessibilityBusStatus,
    ::testing::Values(StatusCase{"BothOff", false, false, false, false},
                      StatusCase{"Enabled", true, false, true, false},
                      // The launcher counts a screen reader as accessibility
                      // being on.
                      StatusCase{"ScreenReader", false, true, true, true},
                      StatusCase{"Both", true, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccessibilityBus, NoAddressIsNoBus) {
  Result<AccessibilityStatus> status = SdAccessibilityBus("").status(5s);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "no session bus address");
}

TEST(AccessibilityBus, ABusThatNeverAnswersIsLeftAtTheLimit) {
  // A socket that takes the connection into its backlog and never says a
  // word: the bus's handshake never ends.
  testing::TempHome home;
  const std::string path = (home.root() / "hung-bus").string();
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(addr.sun_path));
  path.copy(addr.sun_path, path.size());
  ASSERT_EQ(
      ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)),
      0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);

  SdAccessibilityBus bus("unix:path=" + path);
  auto began = std::chrono::steady_clock::now();
  Result<AccessibilityStatus> status = bus.status(300ms);
  auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "the session bus did not answer within 300 ms");
  // Generous for a loaded machine, and far below sd-bus's own 25 s.
  EXPECT_LT(took, 5s);
}

}  // namespace
}  // namespace quillmere

namespace {

// Should the bus ever start a launcher of its own (the fault the first test
// guards against), that one keeps its settings in memory too.
class LaunchersInMemory : public ::testing::Environment {
 public:
  void SetUp() override {
    quillmere::PosixCommandRunner runner;
    quillmere::RunOutput out =
        runner.run({"busctl", "--user", "call", "org.freedesktop.DBus",
                    "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "UpdateActivationEnvironment", "a{ss}", "1",
                    "GSETTINGS_BACKEND", "memory"});
    ASSERT_TRUE(out.ok) << out.output;
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new quillmere::testing::PrivateBus);
  ::testing::AddGlobalTestEnvironment(new LaunchersInMemory);
  return RUN_ALL_TESTS();
}
