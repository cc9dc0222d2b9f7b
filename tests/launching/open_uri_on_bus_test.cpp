// The one-time OpenUri end to end: real playerctl against fake-spotify on a
// private session bus (see tests/bridge/on_private_bus.sh), the real runner,
// and a recording xdg-open stand-in first on PATH.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "fake_spotify_process.h"
#include "service_fixture.h"
#include "stand_ins.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// The three ids differ in every character, so a mix-up of tracks shows at once in a failed
// comparison.
const std::string kFirst = "1aaaaaaaaaaaaaaaaaaaaa";
const std::string kSecond = "2bbbbbbbbbbbbbbbbbbbbb";
const std::string kThird = "3ccccccccccccccccccccc";

// The variable exists for its initializer: registration has to happen before RUN_ALL_TESTS, and
// namespace scope ensures that. GoogleTest owns the environment and deletes it.
const auto* const kPrivateBus =
    ::testing::AddGlobalTestEnvironment(new PrivateBus);

Json track(const std::string& id, const std::string& title) {
  return {{"title", title},
          {"artist", "Test Artist"},
          {"album", "Test Album"},
          {"url", "https://open.spotify.com/track/" + id},
          {"trackid", "/com/spotify/track/" + id},
          {"length", 200}};
}

class OpenUriOnBus : public ServiceFixture {
 protected:
  void SetUp() override {
    root_ = std::make_unique<TempHome>();
    stand_ins_ = std::make_unique<StandIns>(root_->root());
    stand_ins_->add("xdg-open");
    stand_ins_->activate(StandIns::SystemPath::kAfter);
    ServiceFixture::SetUp();
    fake_ = std::make_unique<FakeSpotifyProcess>();
    ASSERT_TRUE(fake_->running());
    Json tracks = Json::array({track(kFirst, "First"), track(kSecond, "Second"),
                               track(kThird, "Third")});
    RunOutput loaded = fake_->call("LoadTracks", "s", {tracks.dump()});
    ASSERT_TRUE(loaded.ok) << loaded.output;
  }
  void TearDown() override {
    fake_.reset();
    ServiceFixture::TearDown();
    stand_ins_.reset();
    root_.reset();
  }

  void open_mode(const std::string& mode) {
    RunOutput set = fake_->call("SetOpenUri", "s", {mode});
    ASSERT_TRUE(set.ok) << set.output;
  }

  // open_uri_once on the service's own launcher, timed.
  OpenOutcome open_once(const std::string& link,
                        std::chrono::milliseconds& took) {
    auto start = std::chrono::steady_clock::now();
    OpenOutcome outcome = service().launcher().open_uri_once("spotify", link);
    // The cast drops fractions: 1599.9 ms becomes 1599 and passes a check for less than 1600 ms.
    took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    return outcome;
  }

  std::unique_ptr<TempHome> root_;
  std::unique_ptr<StandIns> stand_ins_;
  std::unique_ptr<FakeSpotifyProcess> fake_;
};

TEST_F(OpenUriOnBus, SwitchToTheWantedTrackIsSeen) {
  std::chrono::milliseconds took{};
  OpenOutcome outcome = open_once("spotify:track:" + kSecond, took);
  EXPECT_TRUE(outcome.delivered);
  EXPECT_TRUE(outcome.switched);
  // An unnoticed switch would use up the whole 1.6 s wait, so a shorter time shows that the change
  // itself ended it.
  EXPECT_LT(took, 1600ms);
  Json published = fake_->describe();
  EXPECT_EQ(published["title"], "Second");
  // Comparing the whole array also proves that the link was opened just once.
  EXPECT_EQ(published["opened"], Json::array({"spotify:track:" + kSecond}));
}

TEST_F(OpenUriOnBus, AlbumLinkCountsAnyChange) {
  // The fake moves to the track whose id ends the link.
  std::chrono::milliseconds took{};
  OpenOutcome outcome = open_once("spotify:album:" + kThird, took);
  EXPECT_TRUE(outcome.delivered);
  EXPECT_TRUE(outcome.switched);
  EXPECT_LT(took, 1600ms);
  EXPECT_EQ(fake_->describe()["title"], "Third");
}

TEST_F(OpenUriOnBus, UnansweredOpenCountsAsDeliveredAndSkipsTheDesktop) {
  open_mode("hang");
  std::chrono::milliseconds took{};
  OpenOutcome outcome = open_once("spotify:track:" + kSecond, took);
  EXPECT_TRUE(outcome.delivered);
  EXPECT_FALSE(outcome.switched);
  EXPECT_GE(took, 1600ms);
  EXPECT_LT(took, 4000ms);
  // The hanging playerctl was killed, not left waiting for its answer.
  // Only this process's children: another run on the machine may be at
  // this very test.
  PosixCommandRunner runner;
  // pgrep fails when nothing matches, so a failed run is the good result here. The ^ keeps out
  // processes that merely carry this text among their arguments.
  EXPECT_FALSE(runner
                   .run({"pgrep", "-P", std::to_string(::getpid()), "-f",
                         "^playerctl -p spotify open spotify:track:"})
                   .ok);

  // %3A is an encoded colon, so the route receives spotify:track: followed by the id.
  Json reply = json_of(post("/api/play-uri?uri=spotify%3Atrack%3A" + kSecond));
  EXPECT_EQ(reply, Json({{"ok", true}, {"message", ""}}));
  EXPECT_TRUE(stand_ins_->wait_for(1, 500ms).empty());
  // The track never changed, yet the reply above is still ok: delivery decides it, not the switch.
  EXPECT_EQ(fake_->describe()["title"], "First");
}

TEST_F(OpenUriOnBus, RejectionGoesToTheDesktopOnce) {
  open_mode("reject");
  std::chrono::milliseconds took{};
  OpenOutcome outcome = open_once("spotify:track:" + kSecond, took);
  EXPECT_FALSE(outcome.delivered);
  EXPECT_FALSE(outcome.switched);
  // The grace after the rejection ends the wait well before 1.6 s.
  EXPECT_LT(took, 1600ms);

  Json reply = json_of(post("/api/play-uri?uri=spotify%3Atrack%3A" + kSecond));
  EXPECT_EQ(reply, Json({{"ok", true}, {"message", ""}}));
  // Asks for two starts though one is expected, giving a duplicate time to appear. The single
  // start also shows that the direct open_once call above did not reach the desktop itself.
  auto starts = stand_ins_->wait_for(2, 1500ms);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].args, Args{"spotify:track:" + kSecond});
  // A process whose session id equals its own pid leads a new session.
  EXPECT_EQ(starts[0].session, starts[0].pid);  // detached
}

TEST_F(OpenUriOnBus, PlayUriThroughMprisWithoutAccount) {
  Json reply = json_of(post("/api/play-uri?uri=spotify%3Atrack%3A" + kThird));
  EXPECT_EQ(reply, Json({{"ok", true}, {"message", ""}}));
  EXPECT_EQ(fake_->describe()["title"], "Third");
  EXPECT_TRUE(stand_ins_->wait_for(1, 300ms).empty());
}

TEST_F(OpenUriOnBus, ConnectionCheckSeesThePlayer) {
  Json rows = json_of(get("/api/diagnose"))["rows"];
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1]["ok"], true);
  EXPECT_EQ(rows[2], Json({{"label", "Spotify is open"},
                           {"ok", true},
                           {"detail", "Seen as: spotify"}}));
  // The detail joins the title and artist of the first loaded track.
  EXPECT_EQ(rows[3], Json({{"label", "Quillmere is connected"},
                           {"ok", true},
                           {"detail", "Showing: First / Test Artist"}}));
}

}  // namespace
}  // namespace quillmere::testing
