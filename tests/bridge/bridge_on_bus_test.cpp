// The desktop bridge end to end: the real server, real playerctl and busctl,
// and fake-spotify on a private session bus (see on_private_bus.sh).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fake_spotify_process.h"
#include "service_fixture.h"

// POSIX leaves it to the program to declare this; the last test hands it to posix_spawnp so that
// the child gets the test's own environment.
extern char** environ;

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// Compared as a whole with each reply, so a changed message fails a test as surely as a changed
// "ok".
const Json kOk = Json::parse(R"({"ok":true,"message":""})");
const Json kNotConnectedReply = Json::parse(
    R"({"ok":false,"message":"Spotify is not connected. Open Spotify to reconnect."})");

// Initialised before main, which registers the environment before googletest starts the tests.
// googletest owns and deletes the object; the constant exists only to make the call happen.
const auto* const kPrivateBus =
    ::testing::AddGlobalTestEnvironment(new PrivateBus);

// The tests send orders and read snapshots over HTTP, but check their effect with fake.describe(),
// which does not pass through the server. An "ok" reply without effect on the player therefore
// still fails.
class BridgeOnBus : public ServiceFixture {
 protected:
  // Each call is a fresh request and so a new moment. Tests that compare exact values start the
  // player with --paused, or the position would move between two reads.
  Json state() { return json_of(get("/api/state")); }
  // The order's parameters travel in the query string of `target`.
  Json act(const std::string& target) { return json_of(post(target)); }

  // The complete reply when no player answers. It is compared with ==, so a field added to or
  // missing from the closed snapshot fails too.
  static Json closed_snapshot() {
    return Json::parse(R"({"running":false,"status":"Stopped",
        "title":"Spotify not connected","artist":"Open Spotify to reconnect",
        "album":"","url":"","position":0,"duration":0,"volume":0,"art":"",
        "lyrics":"","video":"","reason":"closed"})");
  }
};

TEST_F(BridgeOnBus, SnapshotMatchesWhatThePlayerPublishes) {
  FakeSpotifyProcess fake({"--paused"});
  ASSERT_TRUE(fake.running());
  for (int track = 0; track < 2; ++track) {
    // The player is paused, so this account and the snapshot taken after it describe the same song
    // at the same position.
    Json published = fake.describe();
    Json s = state();
    SCOPED_TRACE(s.dump());
    EXPECT_EQ(s["running"], true);
    EXPECT_EQ(s["status"], "Paused");
    EXPECT_EQ(s["title"], published["title"]);
    EXPECT_EQ(s["artist"], published["artist"]);
    EXPECT_EQ(s["album"], published["album"]);
    EXPECT_EQ(s["url"], published["url"]);
    EXPECT_EQ(s["art"], published["art"]);
    EXPECT_EQ(s["lyrics"], published["lyrics"]);
    EXPECT_NEAR(s["position"].get<double>(),
                published["position"].get<double>(), 0.01);
    EXPECT_DOUBLE_EQ(s["duration"].get<double>(),
                     published["length"].get<double>());
    EXPECT_NEAR(s["volume"].get<double>(), published["volume"].get<double>(),
                1e-6);
    EXPECT_EQ(s["video"], "");
    EXPECT_EQ(s["ad"], false);
    EXPECT_EQ(s["reason"], "");
    // The demo's second song carries lyrics; the first does not.
    EXPECT_EQ(s["lyrics"].get<std::string>().empty(), track == 0);
    // Moves on to the second song for the next lap. It is an ASSERT because after a refused order
    // that lap would look at the first song again.
    ASSERT_EQ(act("/api/control?cmd=next"), kOk);
  }
}

// The steps build on each other: each one starts from the index, position and volume that the one
// before it left, so their order matters.
TEST_F(BridgeOnBus, TransportSeekAndVolumeChangeThePlayer) {
  FakeSpotifyProcess fake({"--paused"});
  ASSERT_TRUE(fake.running());

  EXPECT_EQ(act("/api/control?cmd=playpause"), kOk);
  EXPECT_EQ(fake.describe()["status"], "Playing");
  EXPECT_EQ(act("/api/control?cmd=playpause"), kOk);
  EXPECT_EQ(fake.describe()["status"], "Paused");

  EXPECT_EQ(act("/api/control?cmd=next"), kOk);
  EXPECT_EQ(fake.describe()["index"], 1);
  EXPECT_EQ(act("/api/control?cmd=previous"), kOk);
  EXPECT_EQ(fake.describe()["index"], 0);
  // Given twice, the first value counts.
  EXPECT_EQ(act("/api/control?cmd=next&cmd=previous"), kOk);
  EXPECT_EQ(fake.describe()["index"], 1);

  // Seconds, not microseconds. The position is checked at the player and again in the snapshot,
  // which covers both the order and the reading back.
  EXPECT_EQ(act("/api/seek?seconds=42.5"), kOk);
  EXPECT_NEAR(fake.describe()["position"].get<double>(), 42.5, 0.001);
  EXPECT_NEAR(state()["position"].get<double>(), 42.5, 0.001);

  EXPECT_EQ(act("/api/volume?value=0.25"), kOk);
  EXPECT_NEAR(fake.describe()["volume"].get<double>(), 0.25, 1e-9);
  // One step is 0.05: volup takes 0.25 to 0.30, and voldown brings it back to 0.25.
  EXPECT_EQ(act("/api/control?cmd=volup"), kOk);
  EXPECT_NEAR(fake.describe()["volume"].get<double>(), 0.30, 1e-9);
  EXPECT_EQ(act("/api/control?cmd=voldown"), kOk);
  EXPECT_NEAR(fake.describe()["volume"].get<double>(), 0.25, 1e-9);
  // A value above the range is capped, not refused: 1.7 ends as 1.0.
  EXPECT_EQ(act("/api/volume?value=1.7"), kOk);
  EXPECT_NEAR(fake.describe()["volume"].get<double>(), 1.0, 1e-9);
  // A missing value is accepted and counts as 0. The volume stood at 1.0 before, so the 0.0 read
  // next is a real change.
  EXPECT_EQ(act("/api/volume"), kOk);
  EXPECT_NEAR(fake.describe()["volume"].get<double>(), 0.0, 1e-9);

  // With a player present, an unknown command gets its own message and leaves the player paused.
  // Without a player the same command gets the "not connected" reply, as a later test checks.
  EXPECT_EQ(act("/api/control?cmd=stop"),
            Json::parse(R"({"ok":false,"message":"Unknown command"})"));
  EXPECT_EQ(fake.describe()["status"], "Paused");
}

// An empty artist list makes an episode show its album, which holds the show's name. A published
// artist wins over that, and a song without one gets the general fallback text instead.
TEST_F(BridgeOnBus, AnEpisodeIsNamedByItsShow) {
  FakeSpotifyProcess fake({"--paused"});
  ASSERT_TRUE(fake.running());
  struct Case {
    const char* what;
    // Passed to the player as it stands. Each case needs a title, because the check below reads it
    // from a const object, where a missing key may not be looked up.
    Json track;
    // The artist expected in the snapshot, not the one published.
    const char* artist;
    bool episode;
  } cases[] = {
      {"by its track id",
       {{"title", "Episode 12"},
        {"artists", Json::array({""})},
        {"album", "The Timetable Podcast"},
        {"trackid", "/com/spotify/episode/5pEp12"},
        {"length", 1800}},
       "The Timetable Podcast",
       true},
      {"by its web link, with a text track id",
       {{"title", "Episode 13"},
        {"artists", Json::array({""})},
        {"album", "The Timetable Podcast"},
        {"url", "https://open.spotify.com/episode/5pEp13"},
        {"trackid", "spotify:episode:5pEp13"},
        {"length", 1800}},
       "The Timetable Podcast",
       true},
      {"an episode whose artist is published keeps it",
       {{"title", "Episode 14"},
        {"artist", "Host Name"},
        {"album", "The Timetable Podcast"},
        {"trackid", "/com/spotify/episode/5pEp14"},
        {"length", 1800}},
       "Host Name",
       true},
      {"a song without artist keeps the fallback",
       {{"title", "Untitled"},
        {"artists", Json::array({""})},
        {"album", "Some Album"},
        {"trackid", "/com/spotify/track/9"},
        {"url", "https://open.spotify.com/track/9"},
        {"length", 100}},
       "Play something in Spotify",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // LoadTracks takes a single string holding a JSON array, hence the wrapping and dump(). If
    // loading failed, the checks below would judge the previous case's track, so the test stops
    // here.
    ASSERT_TRUE(
        fake.call("LoadTracks", "s", {Json::array({c.track}).dump()}).ok);
    Json s = state();
    EXPECT_EQ(s["title"], c.track["title"]);
    EXPECT_EQ(s["artist"], c.artist);
    EXPECT_EQ(s["episode"], c.episode);
    EXPECT_EQ(s["ad"], false);
  }
}

TEST_F(BridgeOnBus, CoversOnTheOldHostAreAskedWhereTheyAre) {
  FakeSpotifyProcess fake({"--paused"});
  ASSERT_TRUE(fake.running());
  // Published address first, expected one second. Only https addresses on the old host with one
  // plain id after /image/ move to the new host; an empty id, a further slash, a query, plain http
  // or another path leaves the address as published.
  const std::pair<const char*, const char*> cases[] = {
      {"https://open.spotify.com/image/ab67616d00001e02ff",
       "https://i.scdn.co/image/ab67616d00001e02ff"},
      {"https://i.scdn.co/image/ab67616d00001e02ff",
       "https://i.scdn.co/image/ab67616d00001e02ff"},
      {"https://open.spotify.com/image/", "https://open.spotify.com/image/"},
      {"https://open.spotify.com/image/ab/cd",
       "https://open.spotify.com/image/ab/cd"},
      {"https://open.spotify.com/image/ab?x=1",
       "https://open.spotify.com/image/ab?x=1"},
      {"http://open.spotify.com/image/ab", "http://open.spotify.com/image/ab"},
      {"https://open.spotify.com/track/ab",
       "https://open.spotify.com/track/ab"},
  };
  for (const auto& [published, shown] : cases) {
    SCOPED_TRACE(published);
    Json track = {{"title", "T"},  {"artist", "A"},
                  {"album", "B"},  {"art", published},
                  {"length", 100}, {"trackid", "/com/spotify/track/1"}};
    ASSERT_TRUE(fake.call("LoadTracks", "s", {Json::array({track}).dump()}).ok);
    EXPECT_EQ(state()["art"], shown);
  }
}

// playerctl places the playhead with SetPosition, which needs the track id
// as an object path; a text id is moved by an offset from where it is.
TEST_F(BridgeOnBus, SeekWorksWithObjectPathAndTextTrackIds) {
  FakeSpotifyProcess fake({"--paused"});
  ASSERT_TRUE(fake.running());
  for (const char* id : {"/com/spotify/track/4uPath", "spotify:track:4uText"}) {
    SCOPED_TRACE(id);
    Json track = {{"title", "Seekable"},
                  {"artist", "A"},
                  {"album", "B"},
                  {"length", 300},
                  {"trackid", id}};
    ASSERT_TRUE(fake.call("LoadTracks", "s", {Json::array({track}).dump()}).ok);
    // Covers a jump back (120.25 to 30.5, an offset of -89.75), a seek to where the playhead
    // already is, the very start, and one second before the end of the 300 s track.
    for (double target : {120.25, 30.5, 30.5, 0.0, 299.0}) {
      EXPECT_EQ(act("/api/seek?seconds=" + std::to_string(target)), kOk);
      EXPECT_NEAR(fake.describe()["position"].get<double>(), target, 0.002)
          << target;
    }
    // The seeks must stay within the song and not skip to another one.
    EXPECT_EQ(fake.describe()["trackid"], id);
  }
}

TEST_F(BridgeOnBus, PlayingPlayerMovesOnAndTheSnapshotFollows) {
  // Without --paused the player starts out playing.
  FakeSpotifyProcess fake;
  ASSERT_TRUE(fake.running());
  double first = state()["position"].get<double>();
  std::this_thread::sleep_for(300ms);
  Json s = state();
  EXPECT_EQ(s["status"], "Playing");
  // Only the direction is checked, since the time between two requests depends on how busy the
  // machine is.
  EXPECT_GT(s["position"].get<double>(), first);
}

TEST_F(BridgeOnBus, RestartUnderANewInstanceNameIsPickedUpByTheRetry) {
  FakeSpotifyProcess fake({"--paused"});
  ASSERT_TRUE(fake.running());
  // The old instance goes away as the order arrives, like Spotify replacing
  // its MPRIS instance; the one retry finds the new name.
  ASSERT_TRUE(
      fake.call("RestartOnNextCommand", "s", {"spotify.instance4711"}).ok);
  EXPECT_EQ(act("/api/control?cmd=next"), kOk);
  // describe() still reaches the player after the change of name, because it goes through the
  // control name, which is not the MPRIS name.
  Json published = fake.describe();
  EXPECT_EQ(published["name"], "spotify.instance4711");
  // The order was carried out by the new instance, not merely answered: the index went from 0 to
  // 1.
  EXPECT_EQ(published["index"], 1);

  // Between requests a restart needs no retry at all: nothing is cached.
  ASSERT_TRUE(fake.call("Restart", "s", {"spotify.instance0815"}).ok);
  Json s = state();
  EXPECT_EQ(s["running"], true);
  // `published` dates from before this restart, so the new instance must still be on the same
  // song.
  EXPECT_EQ(s["title"], published["title"]);
}

TEST_F(BridgeOnBus, StatusRefusedWhileMetadataAnswersStillCounts) {
  FakeSpotifyProcess fake({"--paused"});
  ASSERT_TRUE(fake.running());
  ASSERT_TRUE(fake.call("SetStatusFails", "b", {"true"}).ok);
  Json s = state();
  EXPECT_EQ(s["running"], true);
  // The refused status shows as an empty text, while the metadata alone is enough to count the
  // player as running.
  EXPECT_EQ(s["status"], "");
  EXPECT_EQ(s["title"], fake.describe()["title"]);
  EXPECT_EQ(act("/api/control?cmd=next"), kOk);
}

TEST_F(BridgeOnBus, AdvertHidesCoverAndLink) {
  FakeSpotifyProcess fake({"--paused"});
  ASSERT_TRUE(fake.running());
  // The track carries a cover and a link on purpose, so the empty fields below show that they were
  // withheld and not just absent. The length stays visible.
  ASSERT_TRUE(fake.call("LoadTracks", "s",
                        {R"([{"title":"Advertisement","artists":[""],"album":"",
                             "trackid":"/com/spotify/ad/5f3e0c",
                             "url":"https://open.spotify.com/ad/5f3e0c",
                             "art":"https://i.scdn.co/image/ad","length":30}])"})
                  .ok);
  Json s = state();
  EXPECT_EQ(s["ad"], true);
  EXPECT_EQ(s["title"], "Advertisement");
  EXPECT_EQ(s["artist"], "Spotify");
  EXPECT_EQ(s["art"], "");
  EXPECT_EQ(s["url"], "");
  EXPECT_DOUBLE_EQ(s["duration"].get<double>(), 30.0);
}

TEST_F(BridgeOnBus, StaleOrVanishedPlayerGivesTheClosedSnapshot) {
  FakeSpotifyProcess fake({"--paused"});
  ASSERT_TRUE(fake.running());
  ASSERT_TRUE(fake.call("SetStale", "b", {"true"}).ok);
  EXPECT_EQ(state(), closed_snapshot());
  EXPECT_EQ(act("/api/control?cmd=next"), kNotConnectedReply);
  ASSERT_TRUE(fake.call("SetStale", "b", {"false"}).ok);
  // The player is found again by the next request, with no restart of the server.
  EXPECT_EQ(state()["running"], true);

  // Returns once the process has ended, so the requests below cannot meet a player that is still
  // leaving.
  fake.quit();
  Json s = state();
  EXPECT_EQ(s, closed_snapshot());
  EXPECT_FALSE(s.contains("ad"));
  // "stop" is unknown, yet the reply is about the connection: a missing player is reported ahead
  // of a bad command.
  EXPECT_EQ(act("/api/control?cmd=stop"), kNotConnectedReply);
  EXPECT_EQ(act("/api/seek?seconds=3"), kNotConnectedReply);
  EXPECT_EQ(act("/api/volume?value=0.5"), kNotConnectedReply);
}

// Starts no player of its own. It relies on earlier tests' players being gone from the shared bus,
// which the FakeSpotifyProcess destructor sees to.
TEST_F(BridgeOnBus, NoPlayerAtAllGivesTheClosedSnapshot) {
  EXPECT_EQ(state(), closed_snapshot());
}

TEST(FakeSpotify, LeavesWithTheProgramItIsTheDemoPlayerFor) {
  // posix_spawnp wants pointers to writable characters, so the arguments are arrays and not
  // literals.
  char sleep_prog[] = "sleep";
  char thirty[] = "30";
  char* argv[] = {sleep_prog, thirty, nullptr};
  pid_t owner = -1;
  ASSERT_EQ(posix_spawnp(&owner, "sleep", nullptr, nullptr, argv, environ), 0);
  // Recorded at once, so the wrapper knows of this process even if a later ASSERT ends the test
  // early.
  record_process("sleep", owner);
  FakeSpotifyProcess fake({"--exit-with", std::to_string(owner)});
  ASSERT_TRUE(fake.running());
  ::kill(owner, SIGKILL);
  ::waitpid(owner, nullptr, 0);
  // The owner has been killed and reaped by now, so its pid is no longer held by a zombie.
  std::optional<int> status = fake.ended_within(3000);
  ASSERT_TRUE(status) << "fake-spotify outlived its owner by 3 s";
  // A raw wait status: the program must have left by itself with code 0, and death by a signal
  // does not count.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

}  // namespace
}  // namespace quillmere::testing
