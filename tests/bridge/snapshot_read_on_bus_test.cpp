// The snapshot read in one question against the field-by-field reads, with
// real playerctl and busctl and fake-spotify on a private session bus (see
// on_private_bus.sh): the page must see the same snapshot either way.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "bridge.h"
#include "fake_spotify_process.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

const auto* const kPrivateBus =
    ::testing::AddGlobalTestEnvironment(new PrivateBus);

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
  int children() const {
    std::lock_guard lock(mutex_);
    return children_;
  }

 private:
  PosixCommandRunner real_;
  mutable std::mutex mutex_;
  int children_ = 0;
};

struct BothReads {
  Json one_question;
  Json by_fields;
  int children = 0;  // of the one-question read
};

BothReads read_both() {
  CountingRunner counting;
  BothReads both;
  both.one_question =
      SpotifyBridge(counting, SnapshotRead::kOneQuestion).state();
  both.children = counting.children();
  PosixCommandRunner plain;
  both.by_fields = SpotifyBridge(plain, SnapshotRead::kFieldByField).state();
  return both;
}

void run_ok(const std::vector<std::string>& args) {
  PosixCommandRunner runner;
  RunOutput out = runner.run(args, 5000ms);
  ASSERT_TRUE(out.ok) << args.back() << ": " << out.output;
}

// Waits until playerctl lists `name`.
bool listed_within(const std::string& name, std::chrono::milliseconds wait) {
  PosixCommandRunner runner;
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string listed = "\n" + runner.run({"playerctl", "-l"}).output + "\n";
    if (listed.find("\n" + name + "\n") != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(SnapshotReadOnBus, BothReadsGiveTheSameSnapshotForEveryTrack) {
  FakeSpotifyProcess fake({"--paused"});
  ASSERT_TRUE(fake.running());
  struct Case {
    const char* what;
    const char* tracks;  // for LoadTracks; empty: the demo's first song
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
      {"fractional length, no cover, no link",
       R"([{"title":"Short","artist":"S","album":"A","length":12.345678,
           "trackid":"/com/spotify/track/8"}])",
       "12.345678", "0.05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (*c.tracks != '\0') {
      ASSERT_TRUE(fake.call("LoadTracks", "s", {c.tracks}).ok);
    }
    if (*c.position != '\0') {
      run_ok({"playerctl", "-p", "spotify", "position", c.position});
    }
    run_ok({"playerctl", "-p", "spotify", "volume", c.volume});
    BothReads both = read_both();
    // Paused: even the position is the same to the microsecond.
    EXPECT_EQ(both.one_question, both.by_fields);
    EXPECT_EQ(both.one_question["running"], true);
    EXPECT_EQ(both.children, 2);
  }
}

TEST(SnapshotReadOnBus, PlayingPlayerAgreesButForTheTimeBetweenTheReads) {
  FakeSpotifyProcess fake;
  ASSERT_TRUE(fake.running());
  BothReads both = read_both();
  EXPECT_EQ(both.one_question["status"], "Playing");
  EXPECT_EQ(both.children, 2);
  double one = both.one_question["position"].get<double>();
  double fields = both.by_fields["position"].get<double>();
  EXPECT_GT(fields, one);
  EXPECT_LT(fields - one, 5.0);
  Json a = both.one_question;
  Json b = both.by_fields;
  a.erase("position");
  b.erase("position");
  EXPECT_EQ(a, b);
}

TEST(SnapshotReadOnBus, StatusRefusedWhileMetadataAnswersKeepsItsResult) {
  FakeSpotifyProcess fake({"--paused"});
  ASSERT_TRUE(fake.running());
  ASSERT_TRUE(fake.call("SetStatusFails", "b", {"true"}).ok);
  BothReads both = read_both();
  // Both are field-by-field reads here, and playerctl, not knowing the
  // status, moves a paused player's position on by the time it runs.
  EXPECT_NEAR(both.one_question["position"].get<double>(),
              both.by_fields["position"].get<double>(), 0.1);
  Json a = both.one_question;
  Json b = both.by_fields;
  a.erase("position");
  b.erase("position");
  EXPECT_EQ(a, b);
  EXPECT_EQ(both.one_question["running"], true);
  // playerctl's own template would call this player Playing.
  EXPECT_EQ(both.one_question["status"], "");
  EXPECT_EQ(both.one_question["title"], fake.describe()["title"]);
  EXPECT_GT(both.children, 2);  // it had to ask field by field
}

TEST(SnapshotReadOnBus, StaleVanishedAndRestartedPlayers) {
  FakeSpotifyProcess fake({"--paused"});
  ASSERT_TRUE(fake.running());

  ASSERT_TRUE(fake.call("SetStale", "b", {"true"}).ok);
  BothReads stale = read_both();
  EXPECT_EQ(stale.one_question, stale.by_fields);
  EXPECT_EQ(stale.one_question["reason"], "closed");
  ASSERT_TRUE(fake.call("SetStale", "b", {"false"}).ok);

  ASSERT_TRUE(fake.call("Restart", "s", {"spotify.instance4711"}).ok);
  BothReads restarted = read_both();
  EXPECT_EQ(restarted.one_question, restarted.by_fields);
  EXPECT_EQ(restarted.one_question["title"], fake.describe()["title"]);
  EXPECT_EQ(restarted.children, 2);

  ASSERT_TRUE(fake.call("Vanish").ok);
  BothReads vanished = read_both();
  EXPECT_EQ(vanished.one_question, vanished.by_fields);
  EXPECT_EQ(vanished.one_question["reason"], "closed");
  EXPECT_FALSE(vanished.one_question.contains("ad"));
}

TEST(SnapshotReadOnBus, StaleRegistrationListedBeforeTheLivePlayer) {
  FakeSpotifyProcess stale({"--paused"});
  ASSERT_TRUE(stale.running());
  ASSERT_TRUE(stale.call("SetStale", "b", {"true"}).ok);
  FakeSpotifyProcess live({"--paused", "--name", "spotify.instance2",
                           "--control-name", "com.quillmere.FakeSpotify2"});
  ASSERT_TRUE(live.running());
  ASSERT_TRUE(listed_within("spotify.instance2", 5000ms));
  BothReads both = read_both();
  EXPECT_EQ(both.one_question, both.by_fields);
  EXPECT_EQ(both.one_question["running"], true);
  EXPECT_EQ(both.one_question["title"], "Harbour Lights");
}

}  // namespace
}  // namespace quillmere::testing
