// What the page's state poll costs: /api/state every 1200 ms against a
// playing fake-spotify on a private bus (run through state.sh), with the
// snapshot read field by field ("before") and in one question ("after"),
// alternating blocks in one run.
//
//   bench-bridge-state [POLLS_PER_BLOCK] [BLOCKS]
//
// The service runs in this process with the real command runner wrapped in
// a counter; "before" refuses the one question without starting anything,
// so the service falls back to the field-by-field reads exactly as it did
// before. CPU is ours (service threads and the small HTTP client) plus the
// reaped children's; the fake player's and the bus daemon's are Spotify's
// and the desktop's, not the service's. The last line is the figure.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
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

#include "clock.h"
#include "http_client.h"
#include "http_probe.h"
#include "process.h"
#include "service.h"

extern char** environ;

namespace {

using namespace quillmere;
using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock;

constexpr auto kPollInterval = 1200ms;

// One long song as Spotify publishes it: no lyrics in MPRIS, so the
// field-by-field reads try all four lyrics keys.
constexpr const char* kSong =
    R"([{"title":"Harbour Lights","artist":"The Quiet Coast","album":"Low Tide",
         "art":"https://i.scdn.co/image/ab67616d0000b273aa",
         "url":"https://open.spotify.com/track/4q0HarbourLights00001",
         "trackid":"/com/spotify/track/4q0HarbourLights00001","length":3600}])";

double ms_since(SteadyTime::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyTime::now() - start)
      .count();
}

double cpu_ms(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto ms = [](const timeval& t) {
    return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The real runner, counting the children it starts; told to, it refuses the
// one-question read without starting it.
class BenchRunner final : public CommandRunner {
 public:
  RunOutput run(const std::vector<std::string>& args,
                std::chrono::milliseconds limit) override {
    bool one_question =
        args.size() > 1 && args[0] == "busctl" &&
        std::find(args.begin(), args.end(), "GetAll") != args.end();
    if (one_question && refuse_one_question.load()) return {};
    {
      std::lock_guard lock(mutex_);
      ++children_;
    }
    return real_.run(args, limit);
  }
  Status start_detached(const std::vector<std::string>& args) override {
    return real_.start_detached(args);
  }
  int take_children() {
    std::lock_guard lock(mutex_);
    return std::exchange(children_, 0);
  }

  std::atomic<bool> refuse_one_question{false};

 private:
  PosixCommandRunner real_;
  std::mutex mutex_;
  int children_ = 0;
};

struct Totals {
  int snapshots = 0;
  int children = 0;
  double cpu_ms = 0;
  double wall_ms = 0;
  std::vector<double> latency_ms;
};

void poll_block(uint16_t port, BenchRunner& runner, int polls, Totals& t) {
  runner.take_children();
  double cpu_before = cpu_ms(RUSAGE_SELF) + cpu_ms(RUSAGE_CHILDREN);
  auto start = SteadyTime::now();
  for (int i = 0; i < polls; ++i) {
    std::this_thread::sleep_until(start + i * kPollInterval);
    auto asked = SteadyTime::now();
    std::string body = quillmere::testing::http(port, "GET", "/api/state").body;
    t.latency_ms.push_back(ms_since(asked));
    if (body.find("\"running\":true") == std::string::npos) {
      std::fprintf(stderr, "bench-bridge-state: no player: %s\n", body.c_str());
      std::exit(1);
    }
  }
  // The block lasts whole intervals, as a page would keep polling.
  std::this_thread::sleep_until(start + polls * kPollInterval);
  t.wall_ms += ms_since(start);
  t.cpu_ms += cpu_ms(RUSAGE_SELF) + cpu_ms(RUSAGE_CHILDREN) - cpu_before;
  t.snapshots += polls;
  t.children += runner.take_children();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void report(const char* what, const Totals& t) {
  double per_minute = t.cpu_ms / t.wall_ms * 60'000.0;
  std::printf(
      "%s: %d snapshots in %.1f s; %.2f children per snapshot; CPU %.0f ms "
      "per minute (%.2f %% of one core); /api/state p50 %.1f ms\n",
      what, t.snapshots, t.wall_ms / 1000.0, double(t.children) / t.snapshots,
      per_minute, per_minute / 600.0, median(t.latency_ms));
}

}  // namespace

int main(int argc, char** argv) {
  int polls = argc > 1 ? std::atoi(argv[1]) : 25;
  int blocks = argc > 2 ? std::atoi(argv[2]) : 2;
  if (polls < 1) polls = 25;
  if (blocks < 1) blocks = 2;
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    std::fprintf(stderr,
                 "bench-bridge-state: run through bench/bridge/state.sh\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);

  std::string fake = QUILLMERE_FAKE_SPOTIFY;
  char* fake_argv[] = {fake.data(), nullptr};
  pid_t fake_pid = -1;
  if (posix_spawn(&fake_pid, fake.c_str(), nullptr, nullptr, fake_argv,
                  environ) != 0) {
    std::fprintf(stderr, "bench-bridge-state: cannot start %s\n", fake.c_str());
    return 1;
  }
  PosixCommandRunner runner;
  const std::vector<std::string> load = {"busctl",
                                         "--user",
                                         "call",
                                         "com.quillmere.FakeSpotify",
                                         "/com/quillmere/FakeSpotify",
                                         "com.quillmere.FakeSpotify",
                                         "LoadTracks",
                                         "s",
                                         kSong};
  bool loaded = false;
  for (int i = 0; i < 250 && !loaded; ++i) {
    loaded = runner.run(load).ok;
    if (!loaded) std::this_thread::sleep_for(20ms);
  }
  if (!loaded) {
    std::fprintf(stderr, "bench-bridge-state: fake-spotify did not answer\n");
    ::kill(fake_pid, SIGTERM);
    ::waitpid(fake_pid, nullptr, 0);
    return 1;
  }

  char home_pattern[] = "/tmp/quillmere-bench-XXXXXX";
  std::filesystem::path home = ::mkdtemp(home_pattern);
  Paths paths{home, home / "config" / "quillmere",
              home / ".cache" / "quillmere" / "native-window.log",
              home / "web"};
  BenchRunner counting;
  CurlHttpClient http;
  SteadyClock clock;
  auto running = start_server({counting, http, clock, paths}, 0);
  if (!running) {
    std::fprintf(stderr, "bench-bridge-state: %s\n", running.error().c_str());
    ::kill(fake_pid, SIGTERM);
    ::waitpid(fake_pid, nullptr, 0);
    return 1;
  }
  uint16_t port = running->server->port();

  // Warm-up: both ways once, outside the figures.
  Totals warm;
  counting.refuse_one_question = true;
  poll_block(port, counting, 2, warm);
  counting.refuse_one_question = false;
  poll_block(port, counting, 2, warm);

  Totals before, after;
  for (int b = 0; b < blocks; ++b) {
    counting.refuse_one_question = true;
    poll_block(port, counting, polls, before);
    counting.refuse_one_question = false;
    poll_block(port, counting, polls, after);
  }

  // The floor on this machine now: what starting any child at all costs.
  constexpr int kBare = 100;
  double bare_start = cpu_ms(RUSAGE_SELF) + cpu_ms(RUSAGE_CHILDREN);
  for (int i = 0; i < kBare; ++i) (void)runner.run({"true"});
  double bare_ms =
      (cpu_ms(RUSAGE_SELF) + cpu_ms(RUSAGE_CHILDREN) - bare_start) / kBare;

  running->server_close();
  ::kill(fake_pid, SIGTERM);
  ::waitpid(fake_pid, nullptr, 0);
  std::filesystem::remove_all(home);

  report("before (field by field)", before);
  report("after (one question)", after);
  std::printf(
      "one bare child (true): %.1f ms CPU; a snapshot costs %.1f ms CPU "
      "before, %.1f ms after\n",
      bare_ms, before.cpu_ms / before.snapshots,
      after.cpu_ms / after.snapshots);
  double before_pct = before.cpu_ms / before.wall_ms * 100.0;
  double after_pct = after.cpu_ms / after.wall_ms * 100.0;
  std::printf(
      "after: %.2f %% of one core, %.2f children per snapshot; before: "
      "%.2f %%, %.2f children; CPU ratio after / before %.3f\n",
      after_pct, double(after.children) / after.snapshots, before_pct,
      double(before.children) / before.snapshots, after_pct / before_pct);
  return 0;
}
