// The launching routes over real sockets with the real runner: stand-ins
// alone on PATH take the place of flatpak, spotify, spotify-launcher and
// xdg-open and record how the service started them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "service_fixture.h"
#include "stand_ins.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

class LaunchingRoutes : public ServiceFixture {
 protected:
  void SetUp() override {
    root_ = std::make_unique<TempHome>();
    stand_ins_ = std::make_unique<StandIns>(root_->root());
    // No Spotify player anywhere: playerctl and busctl find nothing.
    stand_ins_->add_failing("playerctl", "No players found");
    stand_ins_->add_failing("busctl", "Failed to connect to bus");
    places_.snap_spotify = root_->root() / "snap/bin/spotify";
    places_.system_flatpak =
        root_->root() / "flatpak/system/com.spotify.Client";
    places_.user_flatpak = root_->root() / "flatpak/user/com.spotify.Client";
    stand_ins_->activate();
    use_spotify_places(places_);
    ServiceFixture::SetUp();
  }
  void TearDown() override {
    ServiceFixture::TearDown();
    stand_ins_.reset();
    root_.reset();
  }

  // Writes the preferences file directly instead of posting to a route, so the choice is simply
  // found on disk.
  void choose(const std::string& app) {
    write_data_file("preferences.json",
                    Json({{"settings", {{"spotifyApp", app}}}}).dump());
  }
  // Creates the system-wide folder alone; the per-user one stays absent. With this folder present
  // no "flatpak info" run is expected.
  void install_flatpak_folder() {
    std::filesystem::create_directories(places_.system_flatpak /
                                        "current/active/files");
  }
  std::string bin(const std::string& name) const {
    return (stand_ins_->bin() / name).string();
  }
  // Posts without a body, since these routes take their input from the query string.
  Json act(const std::string& target) { return json_of(post(target)); }

  // The start was detached: its own session, standard streams on /dev/null
  // and nothing of the service open.
  static void expect_detached_and_clean(const StandInStart& start) {
    // A process that leads its own session has a session id equal to its pid; one still in the
    // service's session would show another number.
    EXPECT_EQ(start.session, start.pid) << start.program;
    // The whole list is compared, so a socket or file inherited from the service would show up as
    // a fourth entry and fail the test.
    std::vector<std::pair<int, std::string>> expected{
        {0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};
    EXPECT_EQ(start.descriptors, expected) << start.program;
  }

  std::unique_ptr<TempHome> root_;
  std::unique_ptr<StandIns> stand_ins_;
  SpotifyPlaces places_;
};

// The reply has a fixed order (flatpak, native, snap, launcher) that does not follow the saved
// choice. The detail is the application id for the Flatpak and the full path for the others.
TEST_F(LaunchingRoutes, ListsTheInstallations) {
  for (const char* name : {"flatpak", "spotify", "spotify-launcher"}) {
    stand_ins_->add(name);
  }
  // The path is absolute, so this program lands at the Snap place and not in the PATH folder.
  stand_ins_->add(places_.snap_spotify);
  install_flatpak_folder();
  choose("snap");
  Json reply = json_of(get("/api/spotify-apps"));
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["chosen"], "snap");
  Json expected = Json::array();
  expected.push_back({{"id", "flatpak"},
                      {"label", "Spotify (Flatpak)"},
                      {"detail", "com.spotify.Client"}});
  expected.push_back({{"id", "native"},
                      {"label", "Spotify (system package)"},
                      {"detail", bin("spotify")}});
  expected.push_back({{"id", "snap"},
                      {"label", "Spotify (Snap)"},
                      {"detail", places_.snap_spotify.string()}});
  expected.push_back({{"id", "launcher"},
                      {"label", "Spotify (spotify-launcher)"},
                      {"detail", bin("spotify-launcher")}});
  EXPECT_EQ(reply["apps"], expected);
}

TEST_F(LaunchingRoutes, FlatpakAskedOnlyWithoutItsFolders) {
  // The flatpak stand-in records "info" and exits 0: installed.
  stand_ins_->add("flatpak");
  Json apps = json_of(get("/api/spotify-apps"))["apps"];
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0]["id"], "flatpak");
  // The count of one also shows that listing the applications started none of the others.
  auto starts = stand_ins_->wait_for(1, 3000ms);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].args, (Args{"info", "com.spotify.Client"}));
}

// The launcher is chosen while the native program is present too, so the saved choice has to win
// over whatever else is on PATH.
TEST_F(LaunchingRoutes, LaunchStartsTheChosenSpotifyDetachedAndClean) {
  stand_ins_->add("spotify");
  stand_ins_->add("spotify-launcher");
  choose("launcher");
  EXPECT_EQ(act("/api/launch"), Json({{"ok", true}}));
  // Under 4 s later: answered true without a second start.
  EXPECT_EQ(act("/api/fix-connection"), Json({{"ok", true}}));
  // Asks for two starts although one is expected: the wait then runs its full 1.5 s, and a late
  // second start would still be caught.
  auto starts = stand_ins_->wait_for(2, 1500ms);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].program, bin("spotify-launcher"));
  EXPECT_TRUE(starts[0].args.empty());
  expect_detached_and_clean(starts[0]);
}

// The choice names a Snap that has no file. Both the Flatpak and the native program could stand in
// for it, and the Flatpak is expected to come first.
TEST_F(LaunchingRoutes, SnapGoneFallsThroughToTheFlatpak) {
  stand_ins_->add("flatpak");
  stand_ins_->add("spotify");
  install_flatpak_folder();
  choose("snap");
  EXPECT_EQ(act("/api/launch"), Json({{"ok", true}}));
  auto starts = stand_ins_->wait_for(1, 3000ms);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].program, bin("flatpak"));
  EXPECT_EQ(starts[0].args, (Args{"run", "com.spotify.Client"}));
  expect_detached_and_clean(starts[0]);
}

// This program is outside the PATH folder, so it can only be reached through the configured Snap
// place.
TEST_F(LaunchingRoutes, SnapSeamStartsTheSnap) {
  stand_ins_->add(places_.snap_spotify);
  choose("snap");
  EXPECT_EQ(act("/api/launch"), Json({{"ok", true}}));
  auto starts = stand_ins_->wait_for(1, 3000ms);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].program, places_.snap_spotify.string());
  expect_detached_and_clean(starts[0]);
}

// With no Spotify in any form, the launch hands the bare "spotify:" link to xdg-open, which must
// be detached like a direct start.
TEST_F(LaunchingRoutes, LastResortIsTheDesktopAndThenNothing) {
  stand_ins_->add("xdg-open");
  EXPECT_EQ(act("/api/launch"), Json({{"ok", true}}));
  auto starts = stand_ins_->wait_for(1, 3000ms);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].args, Args{"spotify:"});
  expect_detached_and_clean(starts[0]);
}

// Not even xdg-open is on PATH here, so the launch has to report the failure itself.
TEST_F(LaunchingRoutes, NothingToStart) {
  EXPECT_EQ(act("/api/launch"), Json({{"ok", false}}));
}

// The three links decode to a web address, "spotify:track:a b" and " spotify:album:x ". A blank
// inside the link refuses it, while blanks around it are trimmed before the link is passed on.
TEST_F(LaunchingRoutes, OpenHandsOnlySpotifyLinksToTheDesktop) {
  stand_ins_->add("xdg-open");
  EXPECT_EQ(act("/api/open?uri=https%3A%2F%2Fexample.com%2F"),
            Json({{"ok", false}}));
  EXPECT_EQ(act("/api/open?uri=spotify%3Atrack%3Aa%20b"),
            Json({{"ok", false}}));
  EXPECT_EQ(act("/api/open?uri=%20spotify%3Aalbum%3Ax%20"),
            Json({{"ok", true}}));
  // Waiting for a second start gives the two refused links time to show up if they had been opened
  // after all.
  auto starts = stand_ins_->wait_for(2, 1500ms);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].args, Args{"spotify:album:x"});
  // Not detached: it stays in our session, still with nothing of ours open.
  EXPECT_EQ(starts[0].session, ::getsid(0));
  EXPECT_EQ(starts[0].descriptors,
            (std::vector<std::pair<int, std::string>>{
                {0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));
}

// The query decodes to "Sigur Rós/AC&DC" and is encoded again for the link: the blank, the
// accented letter and the ampersand are escaped, the slash stays. A request without a query still
// opens an empty search.
TEST_F(LaunchingRoutes, OpenSearchEncodesTheQuery) {
  stand_ins_->add("xdg-open");
  EXPECT_EQ(act("/api/open-search?q=Sigur%20R%C3%B3s%2FAC%26DC"),
            Json({{"ok", true}}));
  EXPECT_EQ(act("/api/open-search"), Json({{"ok", true}}));
  auto starts = stand_ins_->wait_for(2, 3000ms);
  ASSERT_EQ(starts.size(), 2u);
  // The two openers run independently, so their arguments are sorted before comparing and the
  // order of the records does not matter.
  std::vector<Args> opened{starts[0].args, starts[1].args};
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened,
            (std::vector<Args>{{"spotify:search:"},
                               {"spotify:search:Sigur%20R%C3%B3s/AC%26DC"}}));
}

TEST_F(LaunchingRoutes, DesktopOpenerMissing) {
  EXPECT_EQ(act("/api/open?uri=spotify%3Aalbum%3Ax"), Json({{"ok", false}}));
  EXPECT_EQ(act("/api/open-search?q=x"), Json({{"ok", false}}));
}

// The refusal carries a message for the user, and the short wait shows that the link did not reach
// the desktop either.
TEST_F(LaunchingRoutes, PlayUriRefusesOtherLinks) {
  stand_ins_->add("xdg-open");
  EXPECT_EQ(act("/api/play-uri?uri=https%3A%2F%2Fexample.com%2Ftrack"),
            Json({{"ok", false}, {"message", "Not a Spotify link"}}));
  EXPECT_TRUE(stand_ins_->wait_for(1, 300ms).empty());
}

// A GET to a route that acts must be refused before anything starts. The links given are ones a
// POST would accept, so the method alone is the reason.
TEST_F(LaunchingRoutes, ActingRoutesAnswerPostOnly) {
  stand_ins_->add("xdg-open");
  for (const char* target :
       {"/api/launch", "/api/fix-connection", "/api/play-uri?uri=spotify:x",
        "/api/open?uri=spotify:x", "/api/open-search?q=x"}) {
    Json reply = json_of(get(target));
    EXPECT_EQ(reply["ok"], false) << target;
  }
  EXPECT_TRUE(stand_ins_->wait_for(1, 300ms).empty());
}

// Without playerctl the check cannot tell whether Spotify is open, so that row is null, neither
// true nor false. The first row still succeeds because it depends on the installed program alone.
TEST_F(LaunchingRoutes, ConnectionCheckWithoutPlayerctl) {
  stand_ins_->remove("playerctl");
  stand_ins_->add("spotify");
  Json reply = json_of(get("/api/diagnose"));
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["system"], "linux");
  ASSERT_EQ(reply["rows"].size(), 4u);
  EXPECT_EQ(reply["rows"][0], Json({{"label", "Spotify is installed"},
                                    {"ok", true},
                                    {"detail", "Spotify (system package)"}}));
  EXPECT_EQ(reply["rows"][1]["ok"], false);
  EXPECT_EQ(reply["rows"][2],
            Json({{"label", "Spotify is open"},
                  {"ok", nullptr},
                  {"detail", "Checked once playerctl is installed"}}));
  EXPECT_EQ(reply["rows"][3]["ok"], false);
}

// A link to another site is turned down with a message that tells the user what to paste.
TEST_F(LaunchingRoutes, PlaylistNeedsAPlaylistLink) {
  EXPECT_EQ(
      json_of(get("/api/playlist?url=https%3A%2F%2Fexample.com%2Fx")),
      Json({{"ok", false}, {"message", "Paste a Spotify playlist URL."}}));
}

}  // namespace
}  // namespace quillmere::testing
