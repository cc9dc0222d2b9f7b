// quillmere-serve as a program: its first line, and a clean stop on a signal
// even while clients hold connections open.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "http_probe.h"
#include "patience.h"
#include "service_fixture.h"

namespace quillmere::testing {
namespace {

struct Started {
  pid_t pid;
  std::string first_line;
};

// A sanitized service run out of descriptors gets false vptr reports from
// the sanitizer's own probe (the suppression file says why). The later
// `suppressions=` wins over the preset's; unsanitized runs have no options.
void keep_vptr_check_off_while_out_of_descriptors() {
  const char* options = std::getenv("UBSAN_OPTIONS");
  if (options == nullptr) return;
  std::string widened = std::string(options) + ":suppressions=" +
                        QUILLMERE_OUT_OF_DESCRIPTORS_SUPPRESSIONS;
  ::setenv("UBSAN_OPTIONS", widened.c_str(), 1);
}

// `limit`: the open-file limits the program starts with.
Started start_serve(const TempHome& home,
                    std::optional<rlimit> limit = std::nullopt) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::setenv("HOME", (home.root() / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.root() / "config").c_str(), 1);
    if (limit) {
      ::setrlimit(RLIMIT_NOFILE, &*limit);
      keep_vptr_check_off_while_out_of_descriptors();
    }
    std::string program = std::string(QUILLMERE_BIN_DIR) + "/quillmere-serve";
    ::execl(program.c_str(), program.c_str(), "--port", "0", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  return {pid, line};
}

int wait_exit(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;  // did not stop within 5 s
}

TEST(ServeProgram, PrintsTheAddressAndStopsCleanlyOnEitherSignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    TempHome home;
    auto started = start_serve(home);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(started.first_line, m,
                                 std::regex(R"(http://127\.0\.0\.1:(\d+)/)")))
        << started.first_line;
    uint16_t port = static_cast<uint16_t>(std::stoi(m[1]));
    EXPECT_EQ(http(port, "GET", "/").status, 200);

    // An idle client's connection thread must not keep the process alive.
    int idle = connect_loopback(port);
    ASSERT_GE(idle, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    ::kill(started.pid, sig);
    EXPECT_EQ(wait_exit(started.pid), 0) << "signal " << sig;
    ::close(idle);
  }
}

uint16_t port_of(const Started& started) {
  std::smatch m;
  if (!std::regex_match(started.first_line, m,
                        std::regex(R"(http://127\.0\.0\.1:(\d+)/)"))) {
    return 0;
  }
  return static_cast<uint16_t>(std::stoi(m[1]));
}

// The soft and hard open-file limits of a running process.
std::pair<std::string, std::string> open_file_limits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(14));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

using SteadyTime = std::chrono::steady_clock;

double seconds_since(SteadyTime::time_point start) {
  return std::chrono::duration<double>(SteadyTime::now() - start).count();
}

// What "at once" means for a reply, in seconds: a second, stretched for
// slower builds, yet always well under the 10-second limit for a request
// head that a client the service did not refuse would wait out.
constexpr double kAtOnce = std::min(1.0 * kTestTimeScale, 5.0);

TEST(ServeProgram, RaisesItsOpenFileSoftLimitToTheHardLimit) {
  TempHome home;
  auto started = start_serve(home, rlimit{256, 4096});
  ASSERT_NE(port_of(started), 0) << started.first_line;
  EXPECT_EQ(open_file_limits(started.pid),
            std::make_pair(std::string("4096"), std::string("4096")));
  ::kill(started.pid, SIGTERM);
  EXPECT_EQ(wait_exit(started.pid), 0);
}

// 1100 clients connect and send nothing. The page's request is refused at
// once while they hold the service, and answered as soon as the service can
// accept again: when the idle ones reach the 10-second limit for a request
// head.
TEST(ServeProgram, IdleConnectionsNeitherHangThePageNorStayForever) {
  // This test's own end of 1100 connections needs more than 1024
  // descriptors too.
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  own.rlim_cur = own.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  ASSERT_GE(own.rlim_cur, 1200u) << "the hard open-file limit is too low";

  struct Case {
    const char* name;
    std::optional<rlimit> limit;
  };
  const Case cases[] = {
      {"out of descriptors", rlimit{256, 256}},
      {"over the connection cap", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    auto started = start_serve(home, c.limit);
    uint16_t port = port_of(started);
    ASSERT_NE(port, 0) << started.first_line;

    auto opened = SteadyTime::now();
    std::vector<int> idle;
    for (int i = 0; i < 1100; ++i) {
      int fd = connect_loopback(port);
      ASSERT_GE(fd, 0) << "connection " << i << ": " << std::strerror(errno);
      idle.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    auto asked = SteadyTime::now();
    RawReply refused = http(port, "GET", "/api/preferences");
    EXPECT_LT(seconds_since(asked), kAtOnce);
    EXPECT_EQ(refused.status, 503) << refused.describe();

    // Those already answered were refused; the rest are held by the
    // service, waiting for their request head.
    std::vector<pollfd> held;
    for (int fd : idle) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) == 1) continue;
      held.push_back(p);
    }
    EXPECT_GT(held.size(), 0u);
    EXPECT_LT(held.size(), idle.size());

    // The first one the service lets go.
    ASSERT_GT(::poll(held.data(), held.size(), 20000), 0)
        << "idle connections were never closed";
    auto free_again = SteadyTime::now();
    double held_for =
        std::chrono::duration<double>(free_again - opened).count();
    EXPECT_GT(held_for, 9.0);
    EXPECT_LT(held_for, 13.0);

    RawReply answered;
    while (seconds_since(free_again) < 5.0 * kTestTimeScale) {
      answered = http(port, "GET", "/api/preferences");
      if (answered.status == 200) break;
    }
    EXPECT_EQ(answered.status, 200) << answered.describe();
    EXPECT_LT(seconds_since(free_again), kAtOnce);

    for (int fd : idle) ::close(fd);
    ::kill(started.pid, SIGTERM);
    EXPECT_EQ(wait_exit(started.pid), 0);
  }
}

}  // namespace
}  // namespace quillmere::testing
