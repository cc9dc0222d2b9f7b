// quillmere-serve as a program: its first line, and a clean stop on a signal
// even while clients hold connections open.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "http_probe.h"
#include "service_fixture.h"

namespace quillmere::testing {
namespace {

struct Started {
  pid_t pid;
  std::string first_line;
};

Started start_serve(const TempHome& home) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::setenv("HOME", (home.root() / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.root() / "config").c_str(), 1);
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

}  // namespace
}  // namespace quillmere::testing
