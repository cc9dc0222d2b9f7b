// The snapshot read over the service's own bus connection against the
// field-by-field reads through real playerctl, with fake-spotify on a private
// session bus (see on_private_bus.sh): the page must see the same snapshot
// either way, and each case says which way answered, so a bus read that
// always gave up could not pass.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "fake_spotify_process.h"
#include "patience.h"
#include "player_bus_thread.h"
#include "sd_player_bus.h"
#include "spotify_bridge.h"
#include "system_probe.h"

// POSIX leaves the declaration of environ to the program. BusDaemon hands it to posix_spawnp so
// that the daemon starts with this process's environment.
extern char** environ;

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// The initializer runs before main, so the private bus is registered before GoogleTest starts its
// first test. GoogleTest takes ownership of the environment, so nothing here deletes it.
const auto* const kPrivateBus =
    ::testing::AddGlobalTestEnvironment(new PrivateBus);

// The real runner, counting the children it starts.
class CountingRunner final : public CommandRunner {
 public:
  // Counts the child before it is started, so a run that fails still counts. The lock covers the
  // counter alone and is released before the real run, which may last as long as `limit`.
  RunOutput run(const std::vector<std::string>& args,
                std::chrono::milliseconds limit) override {
    {
      std::lock_guard lock(mutex_);
      ++children_;
    }
    return real_.run(args, limit);
  }
  // Passed straight on and left out of the count: children() speaks of run() calls.
  Status start_detached(const std::vector<std::string>& args) override {
    return real_.start_detached(args);
  }
  int children() const {
    std::lock_guard lock(mutex_);
    return children_;
  }

 private:
  PosixCommandRunner real_;
  // Mutable so that the const children() can lock it.
  mutable std::mutex mutex_;
  int children_ = 0;
};

// One player state read twice. `children` is what proves the path: zero means the bus read started
// no command of its own, whatever `bus.source` claims.
struct BothReads {
  Snapshot bus;
  Json by_fields;
  int children = 0;  // of the read over the bus
};

// One kept connection for a whole test, as the service keeps it.
class OnBus : public ::testing::Test {
 protected:
  // The bus is read first and playerctl second, and PlayingPausedAndStopped relies on that order
  // when it expects the later position to be the larger. The bridges are built anew for each call,
  // while thread_ and its connection live as long as the test.
  BothReads read_both() {
    CountingRunner counting;
    BothReads both;
    both.bus = SpotifyBridge(counting, thread_, probe_).snapshot();
    both.children = counting.children();
    // A separate runner, so the playerctl children of the comparison read never reach
    // `both.children`. This bridge is given no bus thread.
    PosixCommandRunner plain;
    both.by_fields = SpotifyBridge(plain).state();
    return both;
  }

  HostProbe probe_;
  PlayerBusThread thread_{std::make_unique<SdPlayerBus>()};
};

// ASSERT_TRUE returns from this helper alone, so after a failed command the calling test is marked
// as failed but carries on. `args` must not be empty, since the message takes its last entry.
void run_ok(const std::vector<std::string>& args) {
  PosixCommandRunner runner;
  RunOutput out = runner.run(args, patience(5000ms));
  ASSERT_TRUE(out.ok) << args.back() << ": " << out.output;
}

// Waits until playerctl lists `name`.
bool listed_within(const std::string& name, std::chrono::milliseconds wait) {
  PosixCommandRunner runner;
  auto deadline = std::chrono::steady_clock::now() + patience(wait);
  while (std::chrono::steady_clock::now() < deadline) {
    // The added newlines make the search match whole lines: with "spotify.instance2" listed, a
    // search for "spotify" finds nothing, because "\nspotify\n" is not there. A failed run is
    // simply tried again until the deadline.
    std::string listed = "\n" + runner.run({"playerctl", "-l"}).output + "\n";
    if (listed.find("\n" + name + "\n") != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// One paused player goes through all the cases in turn, each loading its own track list. The cases
// therefore share the player and the kept connection, and a value that a case does not set may
// come from the one before.
TEST_F(OnBus, BothReadsGiveTheSameSnapshotForEveryTrack) {
  FakeSpotifyProcess fake({"--paused"});
  ASSERT_TRUE(fake.running());
  struct Case {
    const char* what;
    const char* tracks;  // for LoadTracks; empty: the demo's first song
    // Empty means the position is not set for this case.
    const char* position;
    const char* volume;
  } cases[] = {
      {"the demo's first song, no lyrics", "", "42.123456", "0.8"},
      {"lyrics under xesam:asText",
       R"([{"title":"Paper Comets","artist":"Mira Vale","album":"Small Hours",
           "art":"https://i.scdn.co/image/ab67616d0000b273aa",
           "url":"https://open.spotify.com/track/7k","trackid":"/com/spotify/track/7k",
           "length":187,"lyrics":"Folded the night\n\nInto paper comets\n"}])",
       "61.25", "0.123456789"},
      {"lyrics under xesam:lyrics",
       R"([{"title":"T","artist":"A","album":"B","trackid":"/com/spotify/track/1",
           "length":100,"lyrics":"  one line  ","lyricsKey":"xesam:lyrics"}])",
       "99.999999", "0"},
      {"lyrics under spotify:lyrics",
       R"([{"title":"T","artist":"A","album":"B","trackid":"/com/spotify/track/2",
           "length":100,"lyrics":"la\tla","lyricsKey":"spotify:lyrics"}])",
       "0.000001", "1"},
      {"lyrics under the last key",
       R"([{"title":"T","artist":"A","album":"B","trackid":"/com/spotify/track/3",
           "length":100,"lyrics":"last key","lyricsKey":"lyrics"}])",
       "3", "0.3000001"},
      {"several artists, one with a comma",
       R"([{"title":"Duet","artists":["A, B","C","Ð"],"album":"X",
           "trackid":"/com/spotify/track/4","length":200}])",
       "100.5", "0.5"},
      {"odd texts: separators, braces, quotes, new lines, padding",
       R"([{"title":"  Tab\there \u001f unit \u001e record {{status}} \"q\" \\ ",
           "artists":["Café — 東京 🎧","\u00a0nbsp\u00a0"],
           "album":"line one\nline two","art":"data:image/svg+xml;base64,PHN2Zy8+",
           "url":"https://open.spotify.com/track/5?si=a&b=c",
           "trackid":"/com/spotify/track/5","length":300}])",
       "150", "0.25"},
      {"nothing but a track id", R"([{"trackid":"/com/spotify/track/6"}])", "",
       "0.6"},
      {"nothing at all", R"([{}])", "", "0.7"},
      {"advert by track id, named",
       R"([{"title":"Try Premium","artist":"Spotify Ads","album":"Offers",
           "trackid":"/com/spotify/ad/5f3e0c","url":"https://open.spotify.com/ad/5f3e0c",
           "art":"https://i.scdn.co/image/ad","length":30}])",
       "12", "0.9"},
      {"advert by name",
       R"([{"title":"Advertisement","artists":[""],"album":"",
           "art":"https://i.scdn.co/image/ad","length":30}])",
       "", "0.9"},
      {"advert: Spotify by Spotify",
       R"([{"title":"Spotify","artist":"Spotify","album":"","length":15}])", "",
       "0.9"},
      {"advert: a title alone",
       R"([{"title":"Buy now","artists":[],"trackid":"/com/spotify/track/7",
           "length":20}])",
       "", "0.9"},
      {"title alone but called Spotify connected",
       R"([{"title":"Spotify connected","length":20}])", "", "0.9"},
      {"empty artist list with an album",
       R"([{"title":"Solo","artists":[],"album":"An album","length":20}])", "",
       "0.9"},
      {"a podcast episode: no artist, the show as album",
       R"([{"title":"Episode 12: Night Trains","artists":[""],
           "album":"The Timetable Podcast",
           "art":"https://i.scdn.co/image/ab6765630000ba8a12",
           "url":"https://open.spotify.com/episode/5pEp12",
           "trackid":"/com/spotify/episode/5pEp12","length":1800}])",
       "600", "0.4"},
      {"an older Spotify: text track id, cover on the old host",
       R"([{"title":"Old","artist":"O","album":"A","length":200,
           "trackid":"spotify:track:3nOld",
           "art":"https://open.spotify.com/image/ab67616d00001e02ff",
           "url":"https://open.spotify.com/track/3nOld"}])",
       "", "0.4"},
      {"fractional length, no cover, no link",
       R"([{"title":"Short","artist":"S","album":"A","length":12.345678,
           "trackid":"/com/spotify/track/8"}])",
       "12.345678", "0.05"},
  };
  // The track is loaded before position and volume are set, so that both apply to the track being
  // compared. Only the first case has empty `tracks`, which is why it still meets the demo's list;
  // "[{}]" is not empty and does load a track without any fields.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (*c.tracks != '\0') {
      // Stops the test on failure, since the comparison would otherwise run against the previous
      // case's track.
      ASSERT_TRUE(fake.call("LoadTracks", "s", {c.tracks}).ok);
    }
    if (*c.position != '\0') {
      run_ok({"playerctl", "-p", "spotify", "position", c.position});
    }
    // Set in each case, so no volume is carried over from the case before.
    run_ok({"playerctl", "-p", "spotify", "volume", c.volume});
    BothReads both = read_both();
    // Paused: even the position is the same to the microsecond.
    EXPECT_EQ(both.bus.state, both.by_fields);
    // Two reads that both found no player would also be equal, so the match counts only with a
    // running player.
    EXPECT_EQ(both.bus.state["running"], true);
    EXPECT_EQ(both.bus.source, SnapshotSource::kBus);
    EXPECT_EQ(both.children, 0);
  }
}

// Statuses the player can be in, each compared both ways.
TEST_F(OnBus, PlayingPausedAndStopped) {
  FakeSpotifyProcess fake;
  ASSERT_TRUE(fake.running());
  BothReads playing = read_both();
  EXPECT_EQ(playing.bus.source, SnapshotSource::kBus);
  EXPECT_EQ(playing.children, 0);
  EXPECT_EQ(playing.bus.state["status"], "Playing");
  // Playing moves on between the two reads, by less than the reads take.
  double by_bus = playing.bus.state["position"].get<double>();
  // Read after the bus, so with the player running it must be strictly later. The 5 second bound
  // leaves room for the playerctl children to start on a slow machine.
  double by_fields = playing.by_fields["position"].get<double>();
  EXPECT_GT(by_fields, by_bus);
  EXPECT_LT(by_fields - by_bus, 5.0);
  // Copies, so that the position can be taken out and all the other members still compared
  // exactly.
  Json a = playing.bus.state;
  Json b = playing.by_fields;
  a.erase("position");
  b.erase("position");
  EXPECT_EQ(a, b);

  // From here the position stands still, so the two snapshots are compared whole again.
  run_ok({"playerctl", "-p", "spotify", "pause"});
  BothReads paused = read_both();
  EXPECT_EQ(paused.bus.source, SnapshotSource::kBus);
  EXPECT_EQ(paused.children, 0);
  EXPECT_EQ(paused.bus.state, paused.by_fields);
  EXPECT_EQ(paused.bus.state["status"], "Paused");

  // Made through the fake's own control call rather than by a playerctl order.
  ASSERT_TRUE(fake.call("SetStopped").ok);
  BothReads stopped = read_both();
  EXPECT_EQ(stopped.bus.source, SnapshotSource::kBus);
  EXPECT_EQ(stopped.children, 0);
  EXPECT_EQ(stopped.bus.state, stopped.by_fields);
  EXPECT_EQ(stopped.bus.state["status"], "Stopped");
}

// A partly working player: its metadata can be read but its status cannot. The bus read must hand
// over to playerctl rather than return a snapshot with a guessed status.
TEST_F(OnBus, StatusRefusedWhileMetadataAnswersFallsBackToPlayerctl) {
  FakeSpotifyProcess fake({"--paused"});
  ASSERT_TRUE(fake.running());
  ASSERT_TRUE(fake.call("SetStatusFails", "b", {"true"}).ok);
  BothReads both = read_both();
  EXPECT_EQ(both.bus.source, SnapshotSource::kPlayerctl);
  // At least three children, so the answer was gathered by several commands and not by a single
  // check.
  EXPECT_GT(both.children, 2);
  // Both are field-by-field reads here, and playerctl, not knowing the
  // status, moves a paused player's position on by the time it runs.
  EXPECT_NEAR(both.bus.state["position"].get<double>(),
              both.by_fields["position"].get<double>(), 0.1);
  Json a = both.bus.state;
  Json b = both.by_fields;
  a.erase("position");
  b.erase("position");
  EXPECT_EQ(a, b);
  EXPECT_EQ(both.bus.state["running"], true);
  // An unreadable status is left empty while the player still counts as running and keeps its
  // title, so a failed field does not turn the snapshot into a closed one.
  EXPECT_EQ(both.bus.state["status"], "");
  EXPECT_EQ(both.bus.state["title"], fake.describe()["title"]);

  // Once the status answers again, so does the bus.
  ASSERT_TRUE(fake.call("SetStatusFails", "b", {"false"}).ok);
  // Same thread_ and connection as before: one fallback must not keep later reads away from the
  // bus.
  BothReads again = read_both();
  EXPECT_EQ(again.bus.source, SnapshotSource::kBus);
  EXPECT_EQ(again.bus.state, again.by_fields);
}

TEST_F(OnBus, StaleVanishedAndRestartedPlayers) {
  FakeSpotifyProcess fake({"--paused"});
  ASSERT_TRUE(fake.running());

  // A registration whose player answers nothing: the bus cannot tell a
  // player that refuses GetAll but answers playerctl, so playerctl decides.
  ASSERT_TRUE(fake.call("SetStale", "b", {"true"}).ok);
  // The number of children is not checked here, because playerctl is expected to be asked.
  BothReads stale = read_both();
  EXPECT_EQ(stale.bus.source, SnapshotSource::kPlayerctl);
  EXPECT_EQ(stale.bus.state, stale.by_fields);
  EXPECT_EQ(stale.bus.state["reason"], "closed");
  // Undone before the restart, so that the next step tests a new name and not a silent player.
  ASSERT_TRUE(fake.call("SetStale", "b", {"false"}).ok);

  // The player comes back under another bus name. The kept connection has to find it there,
  // without a new PlayerBusThread.
  ASSERT_TRUE(fake.call("Restart", "s", {"spotify.instance4711"}).ok);
  BothReads restarted = read_both();
  EXPECT_EQ(restarted.bus.source, SnapshotSource::kBus);
  EXPECT_EQ(restarted.children, 0);
  EXPECT_EQ(restarted.bus.state, restarted.by_fields);
  EXPECT_EQ(restarted.bus.state["title"], fake.describe()["title"]);

  // Unlike the stale registration, the name is gone from the bus altogether. The bus can settle
  // that by itself, hence the closed snapshot with no playerctl child.
  ASSERT_TRUE(fake.call("Vanish").ok);
  BothReads vanished = read_both();
  EXPECT_EQ(vanished.bus.source, SnapshotSource::kBus);
  EXPECT_EQ(vanished.children, 0);
  EXPECT_EQ(vanished.bus.state, vanished.by_fields);
  EXPECT_EQ(vanished.bus.state["reason"], "closed");
  EXPECT_FALSE(vanished.bus.state.contains("ad"));
}

TEST_F(OnBus, StaleRegistrationListedBeforeTheLivePlayer) {
  // Started and silenced before the live player exists, so that its registration is the older of
  // the two. A reader that gave up at the first silent name would miss the live one.
  FakeSpotifyProcess stale({"--paused"});
  ASSERT_TRUE(stale.running());
  ASSERT_TRUE(stale.call("SetStale", "b", {"true"}).ok);
  // A bus name has one owner at a time, so the second process needs its own player name and its
  // own control name beside the first.
  FakeSpotifyProcess live({"--paused", "--name", "spotify.instance2",
                           "--control-name", "com.quillmere.FakeSpotify2"});
  ASSERT_TRUE(live.running());
  // Both reads must meet two registrations. Without the wait, an early read could find the stale
  // one alone and report the player closed.
  ASSERT_TRUE(listed_within("spotify.instance2", 5000ms));
  BothReads both = read_both();
  EXPECT_EQ(both.bus.source, SnapshotSource::kBus);
  EXPECT_EQ(both.children, 0);
  EXPECT_EQ(both.bus.state, both.by_fields);
  EXPECT_EQ(both.bus.state["running"], true);
  EXPECT_EQ(both.bus.state["title"], "Harbour Lights");
}

// A session bus of the test's own at a fixed address, which it can take
// away and bring back.
class BusDaemon {
 public:
  // Returns once the bus answers, so a player can be started right after it. Failures are recorded
  // with ADD_FAILURE, because a constructor cannot use the ASSERT macros; the object then exists
  // without a working bus.
  explicit BusDaemon(std::string address) : address_(std::move(address)) {
    // With --nofork the daemon stays the very process that was spawned, so pid_ is the one stop()
    // has to signal and wait for.
    std::vector<std::string> command{"dbus-daemon", "--session", "--nofork",
                                     "--address=" + address_};
    std::vector<char*> argv;
    // The pointers lead into the strings of `command`, which must stay unchanged until the spawn.
    // The null entry after them ends the list, as posix_spawnp requires.
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) !=
        0) {
      ADD_FAILURE() << "cannot start dbus-daemon";
      // The pid is not defined after a failed spawn, so it is put back to the value that makes
      // stop() do nothing.
      pid_ = -1;
      return;
    }
    record_process("test-bus-daemon", pid_);
    PosixCommandRunner runner;
    auto deadline = std::chrono::steady_clock::now() + patience(10s);
    while (std::chrono::steady_clock::now() < deadline) {
      // The socket appears some time after the spawn, so a real question is asked until it
      // succeeds.
      if (runner.run({"busctl", "--address=" + address_, "status"}).ok) return;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "dbus-daemon did not answer at " << address_;
  }
  ~BusDaemon() { stop(); }

  // May be called more than once, as the destructor calls it again. The guard matters: kill() with
  // -1 would signal all processes this user may signal, and with 0 the whole process group.
  // waitpid reaps the child, so on return the daemon has ended and another can be started at the
  // address.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

// Points this process (playerctl, fake-spotify) at another bus while alive.
class SessionBusAddress {
 public:
  explicit SessionBusAddress(const std::string& address) {
    // Copied into a string, because the storage behind getenv's pointer may change with the setenv
    // that follows.
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_ = old;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~SessionBusAddress() {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", old_.c_str(), 1);
  }

 private:
  std::string old_;
};

TEST(OnBusRestart, BusGoneMeansPlayerctlAndBackMeansTheBusAgain) {
  char pattern[] = "/tmp/quillmere-bus-XXXXXX";
  // mkdtemp writes the chosen name over the X's, which is why `pattern` is a writable array and
  // not a pointer to a literal.
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  std::filesystem::path dir = pattern;
  const std::string address = "unix:path=" + (dir / "bus").string();
  // Set before the daemon, the players and the first read, so that all of them meet on this bus
  // and not on the one shared by the other tests.
  SessionBusAddress pointed(address);
  HostProbe probe;
  // The thread opens its connection lazily, from the environment.
  PlayerBusThread thread(std::make_unique<SdPlayerBus>());
  // The same pair of reads as OnBus::read_both, over this test's own thread, which outlives both
  // daemons.
  auto read = [&] {
    CountingRunner counting;
    BothReads both;
    both.bus = SpotifyBridge(counting, thread, probe).snapshot();
    both.children = counting.children();
    PosixCommandRunner plain;
    both.by_fields = SpotifyBridge(plain).state();
    return both;
  };

  {
    auto daemon = std::make_unique<BusDaemon>(address);
    FakeSpotifyProcess fake({"--paused"});
    ASSERT_TRUE(fake.running());
    BothReads before = read();
    EXPECT_EQ(before.bus.source, SnapshotSource::kBus);
    EXPECT_EQ(before.children, 0);
    EXPECT_EQ(before.bus.state, before.by_fields);
    EXPECT_EQ(before.bus.state["running"], true);

    // Stopped under a running player and an open connection. The fake has to end by itself, so
    // that no old player is left when the bus returns.
    daemon->stop();
    EXPECT_TRUE(fake.ended_within(10'000).has_value());
    // The broken connection is noticed at the question, and while no bus
    // takes a new one, playerctl answers.
    for (int i = 0; i < 2; ++i) {
      BothReads gone = read();
      EXPECT_EQ(gone.bus.source, SnapshotSource::kPlayerctl);
      EXPECT_EQ(gone.bus.state, gone.by_fields);
      EXPECT_EQ(gone.bus.state["reason"], "closed");
    }
  }

  // A new daemon at the old address. The PlayerBusThread is still the first one, so a bus answer
  // here proves that it connected again by itself.
  BusDaemon back(address);
  FakeSpotifyProcess fake({"--paused"});
  ASSERT_TRUE(fake.running());
  BothReads after = read();
  EXPECT_EQ(after.bus.source, SnapshotSource::kBus);
  EXPECT_EQ(after.children, 0);
  EXPECT_EQ(after.bus.state, after.by_fields);
  EXPECT_EQ(after.bus.state["running"], true);
  // The player leaves while its bus still runs, then the daemon, then the directory that held the
  // socket.
  fake.quit();
  back.stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillmere::testing
