// What the page's state poll costs: GET /api/state every 1200 ms against a
// playing fake-spotify on a private bus (run through state.sh), the way
// before the service kept its own bus connection ("old": `playerctl -l`,
// then one `busctl ... GetAll` per snapshot) and the way now ("new": the
// service's own connection), alternating blocks in one run.
//
//   bench-bridge-state [--seconds N]   (N seconds each way; 300 by default)
//
// The service runs in this process with the real command runner wrapped in
// a counter, and its bus thread over a bus that switches between the two
// ways, so every other part of the snapshot is the same code. CPU is ours
// (service threads, the bus thread and the small HTTP client) plus the
// reaped children's, and apart from it what the bus daemon spent in the
// same blocks. The last line is the figure.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "http_client.h"
#include "http_probe.h"
#include "player_names.h"
#include "player_snapshot.h"
#include "process.h"
#include "sd_player_bus.h"
#include "service.h"

extern char** environ;

namespace {

using namespace quillmere;
using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock;

constexpr auto kPollInterval = 1200ms;
constexpr int kBlockSeconds = 30;

// One long song as Spotify publishes it: no lyrics in MPRIS.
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

// CPU another process has spent, from /proc.
double process_cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream fields(stat.substr(paren + 2));
  std::string field;
  double ticks = 0;
  // After the name: state is field 3; utime and stime are 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::strtod(field.c_str(), nullptr);
  }
  return ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

// The real runner, counting the children it starts.
class CountingRunner final : public CommandRunner {
 public:
  RunOutput run(const std::vector<std::string>& args,
                std::chrono::milliseconds limit) override {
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

 private:
  PosixCommandRunner real_;
  std::mutex mutex_;
  int children_ = 0;
};

// One value of busctl's JSON ({"type": signature, "data": value}) as
// playerctl prints a metadata value: a text as it is, a list of texts joined
// by ", ", an object path in single quotes, a whole number in decimal, a
// truth value as true or false. Any other kind gives nothing: playerctl's
// rendering of it is not copied here, so the caller asks field by field.
std::optional<std::string> printed_like_playerctl(const nlohmann::json& typed) {
  if (!typed.is_object()) return std::nullopt;
  auto type = typed.find("type");
  auto data = typed.find("data");
  if (type == typed.end() || data == typed.end() || !type->is_string()) {
    return std::nullopt;
  }
  const std::string& sig = type->get_ref<const std::string&>();
  if (sig == "s" && data->is_string()) return data->get<std::string>();
  if (sig == "o" && data->is_string()) {
    return "'" + data->get<std::string>() + "'";
  }
  if (sig == "as" && data->is_array()) {
    std::string joined;
    for (size_t i = 0; i < data->size(); ++i) {
      if (!(*data)[i].is_string()) return std::nullopt;
      if (i > 0) joined += ", ";
      joined += (*data)[i].get<std::string>();
    }
    return joined;
  }
  if (sig.size() == 1 &&
      std::string_view("nqiuxt").find(sig[0]) != std::string_view::npos) {
    if (data->is_number_unsigned()) {
      return std::to_string(data->get<std::uint64_t>());
    }
    if (data->is_number_integer()) {
      return std::to_string(data->get<std::int64_t>());
    }
    return std::nullopt;
  }
  if (sig == "b" && data->is_boolean()) {
    return data->get<bool>() ? "true" : "false";
  }
  return std::nullopt;
}

std::optional<PlayerProperties> parse_busctl_properties(std::string_view json) {
  nlohmann::json reply = nlohmann::json::parse(json, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) return std::nullopt;
  auto data = reply.find("data");
  if (data == reply.end() || !data->is_array() || data->size() != 1 ||
      !(*data)[0].is_object()) {
    return std::nullopt;
  }
  const nlohmann::json& props = (*data)[0];
  auto value_of = [&props](const char* name,
                           const char* type) -> const nlohmann::json* {
    auto it = props.find(name);
    if (it == props.end() || !it->is_object()) return nullptr;
    auto t = it->find("type");
    auto d = it->find("data");
    if (t == it->end() || d == it->end() || *t != type) return nullptr;
    return &*d;
  };

  PlayerProperties out;
  // playerctl prints exactly these three; anything else (or no status at
  // all, which playerctl's own status question refuses) is left to it.
  const nlohmann::json* status = value_of("PlaybackStatus", "s");
  if (status == nullptr || !status->is_string()) return std::nullopt;
  out.status = status->get<std::string>();
  if (out.status != "Playing" && out.status != "Paused" &&
      out.status != "Stopped") {
    return std::nullopt;
  }
  const nlohmann::json* position = value_of("Position", "x");
  if (position == nullptr || !position->is_number_integer()) {
    return std::nullopt;
  }
  out.position_us = position->get<std::int64_t>();
  const nlohmann::json* volume = value_of("Volume", "d");
  if (volume == nullptr || !volume->is_number()) return std::nullopt;
  out.volume = volume->get<double>();
  if (!std::isfinite(out.volume)) return std::nullopt;

  // A player with nothing loaded may leave its metadata out: every key then
  // reads as missing, as it does for playerctl.
  auto metadata = props.find("Metadata");
  if (metadata == props.end()) return out;
  const nlohmann::json* entries = value_of("Metadata", "a{sv}");
  if (entries == nullptr || !entries->is_object()) return std::nullopt;
  for (const char* key : kSnapshotKeys) {
    auto it = entries->find(key);
    if (it == entries->end()) continue;
    std::optional<std::string> printed = printed_like_playerctl(*it);
    if (!printed) return std::nullopt;
    out.metadata.emplace_back(key, std::move(*printed));
  }
  return out;
}

// The old way, through children: the names from `playerctl -l`, the
// properties from `busctl ... GetAll`.
class ChildProcessBus final : public PlayerBus {
 public:
  explicit ChildProcessBus(CommandRunner& runner) : runner_(runner) {}

  BusResult<std::vector<std::string>> list_names(
      std::chrono::milliseconds limit) override {
    RunOutput listed = runner_.run({"playerctl", "-l"}, limit);
    std::vector<std::string> names;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) names.push_back(std::string(kMprisPrefix) + line);
    }
    return names;
  }
  BusResult<PlayerProperties> player_properties(
      const std::string& bus_name, std::chrono::milliseconds limit) override {
    RunOutput all = runner_.run(
        {"busctl", "--user", "--json=short", "--auto-start=no", "call",
         bus_name, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
         "GetAll", "s", "org.mpris.MediaPlayer2.Player"},
        limit);
    if (!all.ok) return BusError{BusFault::kNoAnswer, all.output};
    auto props = parse_busctl_properties(all.output);
    if (!props) return BusError{BusFault::kUnreadable, "unreadable"};
    return std::move(*props);
  }

 private:
  CommandRunner& runner_;
};

// Old or new, as the benchmark says; owned by the service's bus thread.
class SwitchedBus final : public PlayerBus {
 public:
  SwitchedBus(CommandRunner& runner, const std::atomic<bool>& old_way)
      : old_(runner), old_way_(old_way) {}

  BusResult<std::vector<std::string>> list_names(
      std::chrono::milliseconds limit) override {
    return way().list_names(limit);
  }
  BusResult<PlayerProperties> player_properties(
      const std::string& bus_name, std::chrono::milliseconds limit) override {
    return way().player_properties(bus_name, limit);
  }

 private:
  PlayerBus& way() {
    if (old_way_.load()) return old_;
    return new_;
  }
  ChildProcessBus old_;
  SdPlayerBus new_;
  const std::atomic<bool>& old_way_;
};

struct Totals {
  int snapshots = 0;
  int children = 0;
  double cpu_ms = 0;
  double daemon_cpu_ms = 0;
  double wall_ms = 0;
  std::vector<double> latency_ms;
};

void poll_block(uint16_t port, CountingRunner& runner, pid_t daemon, int polls,
                Totals& t) {
  runner.take_children();
  double cpu_before = cpu_ms(RUSAGE_SELF) + cpu_ms(RUSAGE_CHILDREN);
  double daemon_before = process_cpu_ms(daemon);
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
  t.daemon_cpu_ms += process_cpu_ms(daemon) - daemon_before;
  t.snapshots += polls;
  t.children += runner.take_children();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double share_of_core(const Totals& t) {
  return (t.cpu_ms + t.daemon_cpu_ms) / t.wall_ms * 100.0;
}

void report(const char* what, const Totals& t) {
  std::printf(
      "%s: %d snapshots in %.1f s; %.2f children per snapshot; CPU %.0f ms "
      "per minute of ours and the children, %.0f ms of the bus daemon; "
      "together %.2f %% of one core; /api/state p50 %.2f ms\n",
      what, t.snapshots, t.wall_ms / 1000.0, double(t.children) / t.snapshots,
      t.cpu_ms / t.wall_ms * 60'000.0, t.daemon_cpu_ms / t.wall_ms * 60'000.0,
      share_of_core(t), median(t.latency_ms));
}

pid_t bus_daemon_pid(CommandRunner& runner) {
  RunOutput out =
      runner.run({"busctl", "--user", "call", "org.freedesktop.DBus",
                  "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "GetConnectionUnixProcessID", "s", "org.freedesktop.DBus"});
  // "u 1234"
  if (!out.ok || out.output.size() < 3) return -1;
  return pid_t(std::strtol(out.output.c_str() + 2, nullptr, 10));
}

int usage() {
  std::fprintf(stderr, "usage: bench-bridge-state [--seconds N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 300;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
      if (seconds < 2) return usage();
      continue;
    }
    return usage();
  }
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
  pid_t daemon = bus_daemon_pid(runner);
  if (!loaded || daemon <= 0) {
    std::fprintf(stderr,
                 "bench-bridge-state: fake-spotify or the bus did "
                 "not answer\n");
    ::kill(fake_pid, SIGTERM);
    ::waitpid(fake_pid, nullptr, 0);
    return 1;
  }

  char home_pattern[] = "/tmp/quillmere-bench-XXXXXX";
  std::filesystem::path home = ::mkdtemp(home_pattern);
  Paths paths{home, home / "config" / "quillmere",
              home / ".cache" / "quillmere" / "native-window.log",
              home / "web"};
  CountingRunner counting;
  CurlHttpClient http;
  SteadyClock clock;
  std::atomic<bool> old_way{true};
  ServiceDeps deps{counting, http, clock, paths};
  deps.player_bus = std::make_unique<SwitchedBus>(counting, old_way);
  auto running = start_server(std::move(deps), 0);
  if (!running) {
    std::fprintf(stderr, "bench-bridge-state: %s\n", running.error().c_str());
    ::kill(fake_pid, SIGTERM);
    ::waitpid(fake_pid, nullptr, 0);
    return 1;
  }
  uint16_t port = running->server->port();

  // Warm-up: both ways once, outside the figures.
  Totals warm;
  poll_block(port, counting, daemon, 2, warm);
  old_way = false;
  poll_block(port, counting, daemon, 2, warm);

  Totals old_totals, new_totals;
  const int block_polls = std::max(
      1, std::min(seconds, kBlockSeconds) * 1000 / int(kPollInterval.count()));
  const int total_polls =
      std::max(1, seconds * 1000 / int(kPollInterval.count()));
  for (int done = 0; done < total_polls; done += block_polls) {
    int polls = std::min(block_polls, total_polls - done);
    old_way = true;
    poll_block(port, counting, daemon, polls, old_totals);
    old_way = false;
    poll_block(port, counting, daemon, polls, new_totals);
  }

  running->server_close();
  running->server.reset();
  running->service.reset();
  ::kill(fake_pid, SIGTERM);
  ::waitpid(fake_pid, nullptr, 0);
  std::filesystem::remove_all(home);

  report("old (playerctl -l, busctl GetAll)", old_totals);
  report("new (own bus connection)", new_totals);
  std::printf(
      "new: %.3f %% of one core, %.2f children per snapshot, p50 %.2f ms; "
      "old: %.3f %%, %.2f children, p50 %.2f ms\n",
      share_of_core(new_totals),
      double(new_totals.children) / new_totals.snapshots,
      median(new_totals.latency_ms), share_of_core(old_totals),
      double(old_totals.children) / old_totals.snapshots,
      median(old_totals.latency_ms));
  return 0;
}
