// /api/state against fake-spotify on a private bus (run through state.sh):
// the snapshot's latency over a real socket next to the cost of one
// `playerctl -p spotify metadata` run, measured alternately in one run.
//
//   bench-bridge-state [ROUNDS]
//
// For the demo's first song (no lyrics, so all four lyrics keys are read and
// each failed read pays for a rediscovery) and its second (lyrics under the
// first key). The last line is the figure for the first song.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_probe.h"
#include "service.h"

extern char** environ;

namespace {

using namespace quillmere;
using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock;

double ms_since(SteadyTime::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyTime::now() - start)
      .count();
}

// The real runner, counting the children and the time spent in them.
class CountingRunner final : public CommandRunner {
 public:
  RunOutput run(const std::vector<std::string>& args,
                std::chrono::milliseconds limit) override {
    auto start = SteadyTime::now();
    RunOutput out = real_.run(args, limit);
    double spent = ms_since(start);
    std::lock_guard lock(mutex_);
    ++children_;
    child_ms_ += spent;
    return out;
  }
  Status start_detached(const std::vector<std::string>& args) override {
    return real_.start_detached(args);
  }
  void reset() {
    std::lock_guard lock(mutex_);
    children_ = 0;
    child_ms_ = 0;
  }
  int children() const {
    std::lock_guard lock(mutex_);
    return children_;
  }
  double child_ms() const {
    std::lock_guard lock(mutex_);
    return child_ms_;
  }

 private:
  PosixCommandRunner real_;
  mutable std::mutex mutex_;
  int children_ = 0;
  double child_ms_ = 0;
};

std::string get(uint16_t port, const std::string& target) {
  return quillmere::testing::http(port, "GET", target).body;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = size_t(p * double(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

struct Figures {
  double state_p50, state_p95, single_p50, ours_p50;
  int children;
};

Figures measure(uint16_t port, CountingRunner& counting, int rounds) {
  PosixCommandRunner runner;
  std::vector<double> state_ms, single_ms, ours_ms;
  int children = 0;
  for (int i = 0; i < rounds + 3; ++i) {
    counting.reset();
    auto start = SteadyTime::now();
    std::string body = get(port, "/api/state");
    double took = ms_since(start);
    if (body.find("\"running\":true") == std::string::npos) {
      std::fprintf(stderr, "bench-bridge-state: no player: %s\n", body.c_str());
      std::exit(1);
    }
    auto one = SteadyTime::now();
    (void)runner.run({"playerctl", "-p", "spotify", "metadata", "xesam:title"});
    double single = ms_since(one);
    if (i < 3) continue;  // warm-up
    state_ms.push_back(took);
    single_ms.push_back(single);
    ours_ms.push_back(took - counting.child_ms());
    children = counting.children();
  }
  return {percentile(state_ms, 0.5), percentile(state_ms, 0.95),
          percentile(single_ms, 0.5), percentile(ours_ms, 0.5), children};
}

void report(const char* what, const Figures& f) {
  double required = f.children * f.single_p50;
  std::printf(
      "%s: /api/state p50 %.1f ms, p95 %.1f ms; one playerctl metadata %.1f "
      "ms; %d children per snapshot (%.1f ms); ratio %.3f; ours p50 %.2f ms\n",
      what, f.state_p50, f.state_p95, f.single_p50, f.children, required,
      f.state_p50 / required, f.ours_p50);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  if (rounds < 1) rounds = 30;
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    std::fprintf(stderr,
                 "bench-bridge-state: run through bench/bridge/state.sh\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);

  std::string fake = QUILLMERE_FAKE_SPOTIFY;
  char paused[] = "--paused";
  char* fake_argv[] = {fake.data(), paused, nullptr};
  pid_t fake_pid = -1;
  if (posix_spawn(&fake_pid, fake.c_str(), nullptr, nullptr, fake_argv,
                  environ) != 0) {
    std::fprintf(stderr, "bench-bridge-state: cannot start %s\n", fake.c_str());
    return 1;
  }
  PosixCommandRunner runner;
  for (int i = 0; i < 250; ++i) {
    if (runner.run({"playerctl", "-p", "spotify", "status"}).ok) break;
    std::this_thread::sleep_for(20ms);
  }

  char home_pattern[] = "/tmp/quillmere-bench-XXXXXX";
  std::filesystem::path home = ::mkdtemp(home_pattern);
  Paths paths{home, home / "config" / "quillmere",
              home / ".cache" / "quillmere" / "native-window.log",
              home / "web"};
  CountingRunner counting;
  CurlHttpClient http;
  SteadyClock clock;
  auto running = start_server({counting, http, clock, paths}, 0);
  if (!running) {
    std::fprintf(stderr, "bench-bridge-state: %s\n", running.error().c_str());
    return 1;
  }
  uint16_t port = running->server->port();

  Figures no_lyrics = measure(port, counting, rounds);
  (void)runner.run({"playerctl", "-p", "spotify", "next"});
  Figures lyrics = measure(port, counting, rounds);

  running->server_close();
  ::kill(fake_pid, SIGTERM);
  ::waitpid(fake_pid, nullptr, 0);
  std::filesystem::remove_all(home);

  report("song with lyrics", lyrics);
  report("song without lyrics", no_lyrics);
  return 0;
}
