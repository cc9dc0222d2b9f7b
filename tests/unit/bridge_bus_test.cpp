// The state snapshot over the bus against a scripted bus and a scripted
// command runner: when the bus answers, when playerctl takes over, and that
// a stuck bus never holds a request longer than the reading's limits.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "launching_fakes.h"
#include "player_bus_thread.h"
#include "scripted_runner.h"
#include "spotify_bridge.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// What the scripted bus answers; shared with the test, since the bus itself
// belongs to its thread.
struct BusScript {
  // Guards the members below while a bus thread runs; `released` waits on it as well.
  std::mutex mutex;
  // When set, list_names answers with this error and `names` goes unused.
  std::optional<BusError> list_error;
  std::vector<std::string> names;
  // Keyed by full bus name, with either properties or an error. A name missing here is answered
  // with kNoAnswer, like a stale registration.
  std::map<std::string, BusResult<PlayerProperties>> players;
  std::vector<std::string> asked;  // every question, in order
  // While true, every question waits until released.
  bool stuck = false;
  // Notified by the test after it clears `stuck`.
  std::condition_variable released;
};

// Notes each question in `asked` before it may wait, so a stuck question is on record too. The
// limits are not kept here: a stuck call returns only after the test releases it, so the time
// limit has to be kept on the asking side.
class ScriptedBus final : public PlayerBus {
 public:
  explicit ScriptedBus(std::shared_ptr<BusScript> script)
      : script_(std::move(script)) {}

  BusResult<std::vector<std::string>> list_names(
      std::chrono::milliseconds) override {
    std::unique_lock lock(script_->mutex);
    script_->asked.push_back("ListNames");
    // The wait gives up the mutex while blocked, so the test can take it to clear `stuck`.
    script_->released.wait(lock, [this] { return !script_->stuck; });
    if (script_->list_error) return *script_->list_error;
    return script_->names;
  }
  BusResult<PlayerProperties> player_properties(
      const std::string& bus_name, std::chrono::milliseconds limit) override {
    std::unique_lock lock(script_->mutex);
    // The limit goes into the text, so a test that compares `asked` also checks the time allowed,
    // as in "GetAll org.mpris.MediaPlayer2.spotify 2500".
    script_->asked.push_back("GetAll " + bus_name + " " +
                             std::to_string(limit.count()));
    script_->released.wait(lock, [this] { return !script_->stuck; });
    auto it = script_->players.find(bus_name);
    if (it == script_->players.end()) {
      return BusError{BusFault::kNoAnswer, "The name is not activatable"};
    }
    return it->second;
  }

 private:
  std::shared_ptr<BusScript> script_;
};

// The song as the player publishes it, metadata as playerctl prints it.
PlayerProperties song(const std::string& status = "Playing") {
  PlayerProperties p;
  p.status = status;
  // Microseconds, as MPRIS counts: 61'250'000 is the 61.25 of the snapshot. mpris:length below is
  // in the same unit, 215000000 for 215 s.
  p.position_us = 61'250'000;
  p.volume = 0.64;
  p.metadata = {
      {"xesam:title", "Harbour Lights"},
      {"xesam:artist", "The Quiet Coast"},
      {"xesam:album", "Low Tide"},
      {"mpris:artUrl", "https://i.scdn.co/image/ab67616d0000b273aa"},
      {"xesam:url", "https://open.spotify.com/track/1a2b3c"},
      {"mpris:trackid", "'/com/spotify/track/1a2b3c'"},
      {"mpris:length", "215000000"},
      {"xesam:lyrics", "line one\nline two"},
  };
  return p;
}

// The same song for the field-by-field reads.
void script_song(ScriptedRunner& r, const std::string& name,
                 const std::string& status = "Playing") {
  r.on("playerctl -l", name, true);
  r.on("playerctl -p " + name + " status", status, true);
  for (const auto& [key, value] : song().metadata) {
    // playerctl prints an object path without the quotes of its template.
    std::string printed =
        key == "mpris:trackid" ? "/com/spotify/track/1a2b3c" : value;
    r.on("playerctl -p " + name + " metadata " + key, printed, true);
  }
  // playerctl prints the position in seconds with six decimals, so no division is due here.
  r.on("playerctl -p " + name + " position", "61.250000", true);
  r.on("playerctl -p " + name + " volume", "0.640000", true);
}

// What song() must become on either path, bus or playerctl. Tests compare the whole object, so a
// member added to the snapshot has to be added here.
const Json kSongSnapshot = Json::parse(R"({"running":true,"status":"Playing",
    "title":"Harbour Lights","artist":"The Quiet Coast","album":"Low Tide",
    "url":"https://open.spotify.com/track/1a2b3c","position":61.25,
    "duration":215.0,"volume":0.64,
    "art":"https://i.scdn.co/image/ab67616d0000b273aa",
    "lyrics":"line one\nline two","video":"","ad":false,"episode":false,
    "reason":""})");

// Has no `ad` or `episode` member, unlike the snapshot of a running player.
const Json kClosedSnapshot = Json::parse(R"({"running":false,
    "status":"Stopped","title":"Spotify not connected",
    "artist":"Open Spotify to reconnect","album":"","url":"","position":0,
    "duration":0,"volume":0,"art":"","lyrics":"","video":"",
    "reason":"closed"})");

class BridgeOverBus : public ::testing::Test {
 protected:
  // The bridge asks the bus only where playerctl is installed; WithoutPlayerctlTheBusIsNotAsked
  // clears this entry.
  BridgeOverBus() { probe_.programs["playerctl"] = "/usr/bin/playerctl"; }
  // The bridge over a fresh bus thread, with `runner` for playerctl.
  Snapshot snapshot_with(CommandRunner& runner) {
    // A new thread and bridge per snapshot carry nothing over from an earlier one. The bridge is
    // given the thread, so it is declared after it and destroyed first.
    PlayerBusThread thread(std::make_unique<ScriptedBus>(script_));
    SpotifyBridge bridge(runner, thread, probe_);
    return bridge.snapshot();
  }
  Snapshot snapshot() { return snapshot_with(runner_); }

  std::shared_ptr<BusScript> script_ = std::make_shared<BusScript>();
  ScriptedRunner runner_;
  FakeProbe probe_;
};

TEST_F(BridgeOverBus, SteadySnapshotStartsNoChildAndEqualsTheFieldByFieldOne) {
  ScriptedRunner by_fields;
  script_song(by_fields, "spotify");
  // This bridge has only a runner, so it reads through playerctl and gives the reference the bus
  // snapshot is held against.
  Json expected = SpotifyBridge(by_fields).state();
  ASSERT_EQ(expected, kSongSnapshot);

  // The bus's own name, a unique name and another program's name must be passed over.
  script_->names = {"org.freedesktop.DBus", ":1.7",
                    "org.mpris.MediaPlayer2.spotify", "com.example.Other"};
  script_->players.emplace("org.mpris.MediaPlayer2.spotify", song());
  Snapshot s = snapshot();
  EXPECT_EQ(s.source, SnapshotSource::kBus);
  EXPECT_EQ(s.state, expected);
  // No line reached the runner: one list and one GetAll were enough.
  EXPECT_TRUE(runner_.lines().empty());
  EXPECT_EQ(script_->asked,
            (std::vector<std::string>{
                "ListNames", "GetAll org.mpris.MediaPlayer2.spotify 2500"}));
}

TEST_F(BridgeOverBus, NamesInTheListsOrderAndTheFirstThatAnswers) {
  // A stale registration sorts first and refuses; the next name answers.
  script_->names = {"org.mpris.MediaPlayer2.spotify.instance9",
                    "org.mpris.MediaPlayer2.vlc",
                    "org.mpris.MediaPlayer2.Spotify.instance2",
                    "org.mpris.MediaPlayer2.spotify",
                    "org.mpris.MediaPlayer2.chromium.spotify_tab"};
  script_->players.emplace("org.mpris.MediaPlayer2.Spotify.instance2",
                           song("Paused"));
  Snapshot s = snapshot();
  EXPECT_EQ(s.source, SnapshotSource::kBus);
  EXPECT_EQ(s.state["status"], "Paused");
  EXPECT_EQ(s.state["title"], "Harbour Lights");
  // The exact name `spotify` goes first, then the rest in lower-case order: chromium.spotify_tab,
  // Spotify.instance2, spotify.instance9. The first two refuse, instance2 answers and instance9 is
  // not asked. vlc drops out for lacking `spotify`.
  EXPECT_EQ(script_->asked,
            (std::vector<std::string>{
                "ListNames", "GetAll org.mpris.MediaPlayer2.spotify 2500",
                "GetAll org.mpris.MediaPlayer2.chromium.spotify_tab 2500",
                "GetAll org.mpris.MediaPlayer2.Spotify.instance2 2500"}));
  EXPECT_TRUE(runner_.lines().empty());
}

TEST_F(BridgeOverBus, NoSpotifyOnTheBusIsTheClosedSnapshotWithoutAChild) {
  script_->names = {"org.freedesktop.DBus", "org.mpris.MediaPlayer2.vlc"};
  Snapshot s = snapshot();
  EXPECT_EQ(s.source, SnapshotSource::kBus);
  // A list that was answered but has no Spotify in it settles the matter, so playerctl is not
  // asked for a second opinion.
  EXPECT_EQ(s.state, kClosedSnapshot);
  EXPECT_TRUE(runner_.lines().empty());
}

TEST_F(BridgeOverBus, EveryRuleOfTheSnapshotHoldsOverTheBus) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> metadata;
    double volume;
    const char* title;
    const char* artist;
    bool ad;
    double duration;
    double want_volume;
    const char* lyrics;
  } cases[] = {
      {"nothing loaded",
       {},
       0.5,
       "Spotify connected",
       "Play something in Spotify",
       false,
       0,
       0.5,
       ""},
      {"advert by track id",
       {{"mpris:trackid", "'/com/spotify/ad/77'"},
        {"mpris:artUrl", "https://a/cover"},
        {"xesam:url", "https://open.spotify.com/ad/77"},
        {"mpris:length", "30000000"}},
       1.7,
       "Advertisement",
       "Spotify",
       true,
       30,
       1,
       ""},
      {"title only, padded; lyrics under the last key",
       {{"xesam:title", "  Buy now \n"},
        {"xesam:artist", ""},
        {"xesam:asText", "   "},
        {"lyrics", " la la "}},
       -0.2,
       "Buy now",
       "Spotify",
       true,
       0,
       0,
       "la la"},
      {"lyrics: the first key with text wins",
       {{"xesam:title", "T"},
        {"xesam:artist", "A"},
        {"xesam:album", "B"},
        {"xesam:lyrics", "second"},
        {"spotify:lyrics", "third"}},
       0.3,
       "T",
       "A",
       false,
       0,
       0.3,
       "second"},
      {"volume rounded as playerctl prints it",
       {{"xesam:title", "T"}, {"xesam:artist", "A"}, {"mpris:length", "1"}},
       0.30000000000000004,
       "T",
       "A",
       false,
       0.000001,
       0.3,
       ""},
  };
  script_->names = {"org.mpris.MediaPlayer2.spotify"};
  // Volume is clamped to 0 to 1, 1.7 giving 1 and -0.2 giving 0, and rounded to six decimals,
  // which turns 0.30000000000000004 into 0.3. A length of 30000000 microseconds gives 30 s and a
  // length of 1 gives 0.000001.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlayerProperties p;
    p.status = "Paused";
    p.position_us = 1'000'001;
    p.volume = c.volume;
    p.metadata = c.metadata;
    // insert_or_assign, since emplace would keep the previous case's player under the same name.
    script_->players.insert_or_assign("org.mpris.MediaPlayer2.spotify", p);
    Snapshot s = snapshot();
    EXPECT_EQ(s.source, SnapshotSource::kBus);
    EXPECT_EQ(s.state["title"], c.title);
    EXPECT_EQ(s.state["artist"], c.artist);
    EXPECT_EQ(s.state["ad"], c.ad);
    // An advert's cover and address are dropped even where the metadata has them, as in the track
    // id case.
    if (c.ad) EXPECT_EQ(s.state["art"], "");
    if (c.ad) EXPECT_EQ(s.state["url"], "");
    EXPECT_EQ(s.state["duration"].get<double>(), c.duration);
    EXPECT_EQ(s.state["volume"].get<double>(), c.want_volume);
    // 1'000'001 microseconds keep their last digit as seconds.
    EXPECT_EQ(s.state["position"].get<double>(), 1.000001);
    EXPECT_EQ(s.state["lyrics"], c.lyrics);
    EXPECT_EQ(s.state["status"], "Paused");
  }
  EXPECT_TRUE(runner_.lines().empty());
}

TEST_F(BridgeOverBus, AStoppedPlayerIsAtTheStartAsPlayerctlReportsIt) {
  script_->names = {"org.mpris.MediaPlayer2.spotify"};
  script_->players.emplace("org.mpris.MediaPlayer2.spotify", song("Stopped"));
  Snapshot s = snapshot();
  EXPECT_EQ(s.source, SnapshotSource::kBus);
  EXPECT_EQ(s.state["status"], "Stopped");
  // song() still reports 61.25 s; the stopped status alone sets the position to 0.
  EXPECT_EQ(s.state["position"].get<double>(), 0.0);
  EXPECT_EQ(s.state["title"], "Harbour Lights");
}

TEST_F(BridgeOverBus, PlayerctlAnswersWhenTheBusCannot) {
  struct Case {
    const char* what;
    std::optional<BusError> list_error;
    std::optional<BusError> player_error;  // none: the player is not there
  } cases[] = {
      {"no connection", BusError{BusFault::kNoConnection, "no bus"}, {}},
      {"the list unanswered", BusError{BusFault::kNoAnswer, "timed out"}, {}},
      {"an answer missing a value (status refused)",
       {},
       BusError{BusFault::kUnreadable, "no PlaybackStatus"}},
      {"the connection broke at the question",
       {},
       BusError{BusFault::kNoConnection, "reset"}},
      {"the only name refuses (stale registration)", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedRunner r;
    script_song(r, "spotify", "Paused");
    // The previous bus thread was destroyed with its snapshot, so the script is changed here
    // without its mutex.
    script_->list_error = c.list_error;
    script_->names = {"org.mpris.MediaPlayer2.spotify"};
    script_->players.clear();
    // With no error to script, the name stays listed without a player and ScriptedBus refuses it.
    if (c.player_error) {
      script_->players.emplace("org.mpris.MediaPlayer2.spotify",
                               *c.player_error);
    }
    Snapshot s = snapshot_with(r);
    EXPECT_EQ(s.source, SnapshotSource::kPlayerctl);
    EXPECT_EQ(s.state["status"], "Paused");
    EXPECT_EQ(s.state["title"], "Harbour Lights");
    ASSERT_FALSE(r.lines().empty());
    // playerctl starts from its own list; names the bus gave are not carried over.
    EXPECT_EQ(r.lines().front(), "playerctl -l");
  }
}

TEST_F(BridgeOverBus, WithoutPlayerctlTheBusIsNotAsked) {
  // No order could reach the player: the snapshot says what playerctl says.
  probe_.programs.clear();
  script_->names = {"org.mpris.MediaPlayer2.spotify"};
  script_->players.emplace("org.mpris.MediaPlayer2.spotify", song());
  Snapshot s = snapshot();
  // runner_ has no script here, so playerctl finds no player and the closed snapshot follows
  // although the bus has a song.
  EXPECT_EQ(s.source, SnapshotSource::kPlayerctl);
  EXPECT_EQ(s.state, kClosedSnapshot);
  EXPECT_TRUE(script_->asked.empty());
}

TEST_F(BridgeOverBus, AStuckBusHoldsARequestNoLongerThanTheLimits) {
  script_song(runner_, "spotify");
  script_->names = {"org.mpris.MediaPlayer2.spotify"};
  script_->players.emplace("org.mpris.MediaPlayer2.spotify", song());
  script_->stuck = true;
  // Short limits keep the test quick; the usual 2500 ms shows in the GetAll lines of the other
  // tests.
  BusLimits limits{150ms, 150ms};
  {
    PlayerBusThread thread(std::make_unique<ScriptedBus>(script_), limits);
    SpotifyBridge bridge(runner_, thread, probe_);
    auto start = std::chrono::steady_clock::now();
    Snapshot first = bridge.snapshot();
    // A second request queued behind the stuck call: its wait counts too.
    Snapshot second = bridge.snapshot();
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(first.source, SnapshotSource::kPlayerctl);
    EXPECT_EQ(second.source, SnapshotSource::kPlayerctl);
    EXPECT_EQ(first.state, kSongSnapshot);
    // Two waits of the reading's limits, and the scripted children: far
    // less than one real 2.5 s limit.
    EXPECT_LT(waited, 2s);
    {
      // `stuck` changes under the mutex so that a waiting question can't miss the change between
      // its check and its sleep.
      std::lock_guard lock(script_->mutex);
      script_->stuck = false;
    }
    script_->released.notify_all();
    // Once the bus answers again, so does the snapshot.
    EXPECT_TRUE([&] {
      // The thread may first have to finish the questions left from before, so early tries may
      // still fall back to playerctl.
      for (int i = 0; i < 50; ++i) {
        if (bridge.snapshot().source == SnapshotSource::kBus) return true;
      }
      return false;
    }());
  }
}

}  // namespace
}  // namespace quillmere::testing
