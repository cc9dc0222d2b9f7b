// The launcher, the link hand-off, the playlist names and the connection
// check, with a made-up computer, a steered runner and a clock the tests move.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "account_fakes.h"
#include "diagnose.h"
#include "launching_fakes.h"
#include "playlist_meta.h"
#include "spotify_launcher.h"
#include "spotify_links.h"
#include "temp_home.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// Both ids have the length track_id() accepts; one cut to 21 characters gives nothing.
const std::string kTrackA = "3n3Ppam7vgaVa1iaRUc9Lp";  // 22 characters
const std::string kTrackB = "0VjIjW4GlUZAMYd2vXMi3b";

// A file that cannot be opened reads as an empty string, so a check that an entry is absent passes
// with no file at all.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Members are built in the order they are declared, and that order matters: runner_ is given
// clock_, log_ and store_ take paths below folder_, and bridge_ is given runner_. launcher_ stands
// last, so it is destroyed before the things it was built from.
class LauncherTest : public ::testing::Test {
 protected:
  LauncherTest()
      : runner_(clock_),
        log_(folder_.root() / "log" / "native-window.log"),
        store_(folder_.root() / "data"),
        bridge_(runner_) {
    places_.snap_spotify = "/fake/snap/bin/spotify";
    places_.system_flatpak = "/fake/system/com.spotify.Client";
    places_.user_flatpak = "/fake/home/com.spotify.Client";
  }

  // Built on the first call, so a test can set the fields beforehand. Later calls return the same
  // object with its debounce state, until launcher_.reset() makes the next call build a new one.
  SpotifyLauncher& launcher() {
    if (!launcher_) {
      launcher_ = std::make_unique<SpotifyLauncher>(
          runner_, clock_, probe_, places_, store_, bridge_,
          [this](std::string_view uri) {
            // Keeps the link as the launcher passed it on. account_plays_ is read at the time of
            // the call, so a test may change the answer halfway.
            account_asked_.emplace_back(uri);
            return account_plays_;
          },
          log_);
    }
    return *launcher_;
  }

  // ASSERT_TRUE leaves this helper and not the test that called it: a failed write fails the test,
  // but its next lines still run.
  void choose(const std::string& app) {
    ASSERT_TRUE(store_.write_data({{"settings", {{"spotifyApp", app}}}}));
  }
  std::string log_text() const { return read_text(log_.file()); }

  TempHome folder_;
  FakeClock clock_;
  LaunchRunner runner_;
  FakeProbe probe_;
  SpotifyPlaces places_;
  Log log_;
  SettingsStore store_;
  SpotifyBridge bridge_;
  bool account_plays_ = false;
  std::vector<std::string> account_asked_;
  std::unique_ptr<SpotifyLauncher> launcher_;
};

// --- Link filter, track ids, encoding

TEST(SpotifyTarget, AcceptsOnlyWholeSpotifyLinks) {
  // 400 characters after the prefix are accepted for both kinds of link. One more gives the empty
  // string, not a shortened link.
  const std::string long_body(400, 'a');
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"spotify:track:" + kTrackA, "spotify:track:" + kTrackA},
      {"  spotify:album:x \n", "spotify:album:x"},
      {"\t https://open.spotify.com/playlist/abc?si=1&x=%20 ",
       "https://open.spotify.com/playlist/abc?si=1&x=%20"},
      {"spotify:" + long_body, "spotify:" + long_body},
      {"spotify:" + long_body + "a", ""},
      {"https://open.spotify.com/" + long_body,
       "https://open.spotify.com/" + long_body},
      {"https://open.spotify.com/" + long_body + "a", ""},
      {"spotify:", ""},
      {"https://open.spotify.com/", ""},
      {"spotify:track:a b", ""},
      {"spotify:track:a;rm -rf", ""},
      {"spotify:search:a/b", ""},  // "/" only in web links
      {"https://open.spotify.com/track/x#frag", ""},
      {"https://open.spotify.com.evil.example/track/x", ""},
      {"http://open.spotify.com/track/x", ""},
      {"https://example.com/spotify:track:x", ""},
      {"file:///etc/passwd", ""},
      {"--help", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spotify_target(c.in), c.out) << "link: " << c.in;
  }
}

// The search goes on past a candidate that does not fit: in "track:short track:" plus kTrackB the
// first word is followed by too few id characters, so the second one counts. The cases accept ":"
// and "/" after "track", but not "-".
TEST(TrackId, FirstTrackWithTwentyTwoCharacters) {
  struct Case {
    std::string in;
    std::optional<std::string> id;
  } cases[] = {
      {"spotify:track:" + kTrackA, kTrackA},
      {"/com/spotify/track/" + kTrackA + " https://open.spotify.com/track/" +
           kTrackB,
       kTrackA},
      {"spotify:track:short track:" + kTrackB, kTrackB},
      {"spotify:album:" + kTrackA, std::nullopt},
      {"track-" + kTrackA, std::nullopt},
      {"spotify:track:" + kTrackA.substr(0, 21), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(track_id(c.in), c.id) << c.in;
}

// --- Installations

TEST_F(LauncherTest, ListsInstallationsInTheirOrder) {
  probe_.programs = {{"flatpak", "/usr/bin/flatpak"},
                     {"spotify", "/usr/bin/spotify"},
                     {"spotify-launcher", "/usr/local/bin/spotify-launcher"}};
  probe_.directories = {"/fake/system/com.spotify.Client/current/active/files"};
  probe_.files = {"/fake/snap/bin/spotify"};
  Json apps = launcher().spotify_apps();
  EXPECT_EQ(apps, Json::parse(R"json([
    {"id":"flatpak","label":"Spotify (Flatpak)","detail":"com.spotify.Client"},
    {"id":"native","label":"Spotify (system package)","detail":"/usr/bin/spotify"},
    {"id":"snap","label":"Spotify (Snap)","detail":"/fake/snap/bin/spotify"},
    {"id":"launcher","label":"Spotify (spotify-launcher)","detail":"/usr/local/bin/spotify-launcher"}
  ])json"));
  // The folder answered; the slow tool was not asked.
  EXPECT_EQ(runner_.count_runs("flatpak info com.spotify.Client"), 0u);
}

// The rule behind the table: without the flatpak tool the Flatpak is not listed and nothing is
// run. With it, a "files" folder under either place is enough. If both are missing, "flatpak info"
// runs once and decides. The fifth row has the folder above "files", which does not count.
TEST_F(LauncherTest, FlatpakTestTable) {
  struct Case {
    const char* name;
    bool tool;
    std::set<std::string> dirs;
    bool info;
    bool listed;
    size_t info_runs;
  } cases[] = {
      {"system folder",
       true,
       {"/fake/system/com.spotify.Client/current/active/files"},
       false,
       true,
       0},
      {"user folder",
       true,
       {"/fake/home/com.spotify.Client/current/active/files"},
       false,
       true,
       0},
      {"no folder, info succeeds", true, {}, true, true, 1},
      {"no folder, info fails", true, {}, false, false, 1},
      {"app folder without files",
       true,
       {"/fake/system/com.spotify.Client/current"},
       false,
       false,
       1},
      {"folder but no flatpak tool",
       false,
       {"/fake/system/com.spotify.Client/current/active/files"},
       true,
       false,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One launcher serves all the rows, so they also show that the list is worked out anew on each
    // call. runs is emptied to count this row alone.
    probe_.programs.clear();
    if (c.tool) probe_.programs["flatpak"] = "/usr/bin/flatpak";
    probe_.directories = c.dirs;
    runner_.flatpak_info = c.info;
    runner_.runs.clear();
    Json apps = launcher().spotify_apps();
    EXPECT_EQ(!apps.empty() && apps[0]["id"] == "flatpak", c.listed) << apps;
    EXPECT_EQ(runner_.count_runs("flatpak info com.spotify.Client"),
              c.info_runs);
  }
  EXPECT_EQ(runner_.limits["flatpak info com.spotify.Client"], 3000ms);
}

TEST_F(LauncherTest, SpotifyCommandOfAFlatpakOrSnapIsNotTheSystemPackage) {
  for (const std::string path :
       {"/snap/bin/spotify", "/var/lib/flatpak/exports/bin/spotify",
        "/home/me/.local/share/FLATPAK/x/spotify"}) {
    // With no flatpak tool and no Snap file set, the first entry can only come from this command.
    // The expected value is true for the upper-case path and false for the other two.
    probe_.programs = {{"spotify", path}};
    Json apps = launcher().spotify_apps();
    bool is_native = !apps.empty() && apps[0]["id"] == "native";
    // Only the exact lower-case word counts as the Flatpak's.
    EXPECT_EQ(is_native, path.find("FLATPAK") != std::string::npos) << path;
  }
}

TEST_F(LauncherTest, LaunchCommandPerId) {
  probe_.programs = {{"flatpak", "/usr/bin/flatpak"},
                     {"spotify", "/usr/bin/spotify"},
                     {"spotify-launcher", "/usr/bin/spotify-launcher"}};
  probe_.files = {"/fake/snap/bin/spotify"};
  using Cmd = std::optional<Args>;
  EXPECT_EQ(launcher().launch_command("flatpak"),
            Cmd(Args{"/usr/bin/flatpak", "run", "com.spotify.Client"}));
  EXPECT_EQ(launcher().launch_command("native"), Cmd(Args{"/usr/bin/spotify"}));
  EXPECT_EQ(launcher().launch_command("snap"),
            Cmd(Args{"/fake/snap/bin/spotify"}));
  EXPECT_EQ(launcher().launch_command("launcher"),
            Cmd(Args{"/usr/bin/spotify-launcher"}));
  EXPECT_EQ(launcher().launch_command(""), std::nullopt);
  EXPECT_EQ(launcher().launch_command("Flatpak"), std::nullopt);
  probe_.programs.clear();
  probe_.files.clear();
  for (const char* id : {"flatpak", "native", "snap", "launcher"}) {
    EXPECT_EQ(launcher().launch_command(id), std::nullopt) << id;
  }
}

// --- Launching

TEST_F(LauncherTest, DebounceStartsOnceWithinFourSeconds) {
  // No player is up, so it is the debounce that holds back the second start. A call held back
  // still returns true.
  probe_.programs = {{"spotify", "/usr/bin/spotify"}};
  choose("native");
  EXPECT_TRUE(launcher().launch_spotify());
  clock_.advance(1s);
  EXPECT_TRUE(launcher().launch_spotify());
  EXPECT_EQ(runner_.detached.size(), 1u);
  clock_.advance(2999ms);  // 3.999 s after the first
  EXPECT_TRUE(launcher().launch_spotify());
  EXPECT_EQ(runner_.detached.size(), 1u);
  // The window runs from the start, not from the last call. Had the call at 3.999 s opened a new
  // window, this one would come only 1.001 s later and start nothing.
  clock_.advance(1001ms);  // 5 s after the first
  EXPECT_TRUE(launcher().launch_spotify());
  EXPECT_EQ(runner_.detached,
            (std::vector<Args>{{"/usr/bin/spotify"}, {"/usr/bin/spotify"}}));
}

TEST_F(LauncherTest, RunningSpotifyIsNotStartedAgain) {
  probe_.programs = {{"spotify", "/usr/bin/spotify"}};
  runner_.player_up = true;
  EXPECT_TRUE(launcher().launch_spotify());
  EXPECT_TRUE(runner_.detached.empty());
}

TEST_F(LauncherTest, ConcurrentLaunchesStartOnce) {
  probe_.programs = {{"spotify", "/usr/bin/spotify"}};
  // Fetched before the threads exist, because launcher() creates the object on first use without a
  // lock.
  SpotifyLauncher& shared = launcher();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&shared] { EXPECT_TRUE(shared.launch_spotify()); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(runner_.detached.size(), 1u);
}

// The order is Flatpak, the spotify command, spotify-launcher, then xdg-open with the bare
// "spotify:" link. The Flatpak needs both its tool and the app: the second row passes it over for
// lack of the app, the fifth for lack of the tool.
TEST_F(LauncherTest, FallbackOrderWhenTheChosenInstallationIsGone) {
  const std::string flatpak_files =
      "/fake/system/com.spotify.Client/current/active/files";
  struct Case {
    const char* name;
    std::map<std::string, std::string> programs;
    bool flatpak_folder;
    std::optional<Args> started;
  } cases[] = {
      {"flatpak",
       {{"flatpak", "/bin/flatpak"}, {"spotify", "/bin/spotify"}},
       true,
       Args{"/bin/flatpak", "run", "com.spotify.Client"}},
      {"flatpak tool but no Spotify in it",
       {{"flatpak", "/bin/flatpak"}, {"spotify", "/bin/spotify"}},
       false,
       Args{"/bin/spotify"}},
      {"spotify",
       {{"spotify", "/bin/spotify"}, {"spotify-launcher", "/bin/sl"}},
       false,
       Args{"/bin/spotify"}},
      {"spotify-launcher",
       {{"spotify-launcher", "/bin/sl"}, {"xdg-open", "/bin/xdg-open"}},
       false,
       Args{"/bin/sl"}},
      {"xdg-open",
       {{"xdg-open", "/bin/xdg-open"}},
       true,
       Args{"/bin/xdg-open", "spotify:"}},
      {"nothing", {}, true, std::nullopt},
  };
  choose("snap");  // and /snap/bin/spotify is gone
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The test does not move the clock between rows, so with the old launcher a row could fall
    // within four seconds of the one before and start nothing.
    launcher_.reset();  // a fresh debounce
    runner_.detached.clear();
    probe_.programs = c.programs;
    probe_.directories.clear();
    if (c.flatpak_folder) probe_.directories.insert(flatpak_files);
    EXPECT_EQ(launcher().launch_spotify(), c.started.has_value());
    if (c.started) {
      EXPECT_EQ(runner_.detached, std::vector<Args>{*c.started});
    } else {
      EXPECT_TRUE(runner_.detached.empty());
    }
  }
}

// The Snap file is present in both rows, yet the first goes to xdg-open. A spotify command found
// under /snap/bin is started all the same, although the installation list does not count such a
// command as the system package.
TEST_F(LauncherTest, TheSnapIsNeverAFallbackButAWrappedSpotifyCommandIs) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> programs;
    Args started;
  } cases[] = {
      {"the Snap alone",
       {{"xdg-open", "/bin/xdg-open"}},
       Args{"/bin/xdg-open", "spotify:"}},
      {"the Snap's spotify command",
       {{"spotify", "/snap/bin/spotify"}, {"xdg-open", "/bin/xdg-open"}},
       Args{"/snap/bin/spotify"}},
  };
  choose("launcher");  // and spotify-launcher is gone
  probe_.files = {"/fake/snap/bin/spotify"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    launcher_.reset();  // a fresh debounce
    runner_.detached.clear();
    probe_.programs = c.programs;
    EXPECT_TRUE(launcher().launch_spotify());
    EXPECT_EQ(runner_.detached, std::vector<Args>{c.started});
  }
}

TEST_F(LauncherTest, StartErrorIsLoggedAndEndsTheAttempt) {
  probe_.programs = {{"spotify", "/usr/bin/spotify"},
                     {"xdg-open", "/usr/bin/xdg-open"}};
  // xdg-open is there and still not tried: a command that was found but failed to start ends the
  // attempt. detached records the failed try, so its single entry proves this.
  runner_.start_error = "Permission denied";
  EXPECT_FALSE(launcher().launch_spotify());
  EXPECT_EQ(runner_.detached, std::vector<Args>{{"/usr/bin/spotify"}});
  EXPECT_NE(
      log_text().find(" launch spotify: /usr/bin/spotify: Permission denied\n"),
      std::string::npos)
      << log_text();
}

TEST_F(LauncherTest, EnsureWaitsForThePlayer) {
  probe_.programs = {{"spotify", "/usr/bin/spotify"}};
  const auto start = clock_.now();
  // The test does not move the clock itself; the seven seconds pass while ensure_spotify() waits.
  // The player is noticed at the next poll, hence less than one kLaunchPoll late.
  runner_.player_up_at = start + 7s;
  EXPECT_EQ(launcher().ensure_spotify(), "spotify");
  EXPECT_EQ(runner_.detached.size(), 1u);
  EXPECT_GE(clock_.now() - start, 7s);
  EXPECT_LT(clock_.now() - start, 7s + kLaunchPoll);
  EXPECT_EQ(log_text().find("timed out"), std::string::npos);
}

TEST_F(LauncherTest, EnsureGivesUpAfterTwentyFiveSeconds) {
  probe_.programs = {{"spotify", "/usr/bin/spotify"}};
  const auto start = clock_.now();
  EXPECT_EQ(launcher().ensure_spotify(), "");
  auto waited = clock_.now() - start;
  EXPECT_GE(waited, 25s);
  EXPECT_LT(waited, 25s + kLaunchPoll + 1ms);
  // 0.3 s between questions: about 84 of them.
  size_t asked = runner_.count_runs("playerctl -l");
  // 25 s / 0.3 s is 83.3, so the polling asks some 84 times; the range leaves room for a few
  // questions around it.
  EXPECT_GE(asked, 83u);
  EXPECT_LE(asked, 87u);
  EXPECT_NE(
      log_text().find(" Spotify launch timed out; playerctl players=[]\n"),
      std::string::npos)
      << log_text();
}

TEST_F(LauncherTest, TimeOutLogNamesTheVisiblePlayers) {
  probe_.programs = {{"spotify", "/usr/bin/spotify"}};
  // Listed but never answering: visible, not live.
  class ListOnly final : public CommandRunner {
   public:
    // The list question succeeds with two names, while any other command gets an empty default
    // result. So there are names for the log but no answer from a player.
    RunOutput run(const std::vector<std::string>& args,
                  std::chrono::milliseconds) override {
      if (args == Args{"playerctl", "-l"}) {
        return {"spotify\nspotify.instance42", true};
      }
      return {};
    }
    // Reports a start that worked, so ensure_spotify() goes on to wait for the player.
    Status start_detached(const std::vector<std::string>&) override {
      return success();
    }
  } list_only;
  // The fixture's bridge_ talks to runner_, so this runner needs its own bridge and launcher. The
  // local launcher hides the fixture's method of that name.
  SpotifyBridge bridge(list_only);
  SpotifyLauncher launcher(list_only, clock_, probe_, places_, store_, bridge,
                           nullptr, log_);
  EXPECT_EQ(launcher.ensure_spotify(), "");
  EXPECT_NE(
      log_text().find("playerctl players=['spotify', 'spotify.instance42']\n"),
      std::string::npos)
      << log_text();
}

// --- Opening a link once

struct OpenCase {
  const char* name;
  std::string link;
  // The child ends after the given time, with success or with an error text; nullopt as the time
  // means that it does not end by itself.
  ChildScript child;
  // The track key at each poll (the last repeats); the key before is "before".
  std::vector<std::string> keys;
  // delivered means that the link counts as handed over, switched that the track was seen to
  // change. The first can hold without the second.
  bool delivered;
  bool switched;
  Clock::Duration max_time;
  bool killed;
};

TEST_F(LauncherTest, OpenUriOnceTable) {
  const std::string before = "/com/spotify/track/" + kTrackB;
  const std::string wanted = "/com/spotify/track/" + kTrackA;
  const std::string other = "/com/spotify/track/1111111111111111111111";
  const std::string track_link = "spotify:track:" + kTrackA;
  const std::string album = "spotify:album:1DFixLWuPkv3KT3TnV35m3";
  // A child that gives no answer, one that ends well and one that ends with NoReply or Timeout all
  // count as delivered, since the link may have arrived. Another error is a refusal, but the key
  // is still watched for the 0.6 s grace, and a switch seen in that time makes the result
  // delivered and switched. For a track link the key must hold the wanted id; for an album any
  // other key will do, unless it is empty.
  OpenCase cases[] = {
      {"switch seen on the second poll",
       track_link,
       {std::nullopt},
       {before, wanted},
       true,
       true,
       250ms,
       true},
      {"another track is not the wanted one",
       track_link,
       {std::nullopt},
       {other},
       true,
       false,
       1700ms,
       true},
      {"no answer at all: delivered",
       track_link,
       {std::nullopt},
       {before},
       true,
       false,
       1700ms,
       true},
      {"answered 0, no switch",
       track_link,
       {300ms, true, ""},
       {before},
       true,
       false,
       1700ms,
       false},
      {"NoReply error: delivered",
       track_link,
       {200ms, false, "Error: GDBus.Error:org.freedesktop.DBus.Error.NoReply"},
       {before},
       true,
       false,
       1700ms,
       false},
      {"Timeout error: delivered",
       track_link,
       {200ms, false, "org.freedesktop.DBus.Error.Timeout: gone"},
       {before},
       true,
       false,
       1700ms,
       false},
      {"rejected: 0.6 s grace",
       track_link,
       {200ms, false, "Cannot open this link"},
       {before},
       false,
       false,
       2 * kOpenUriPoll + kOpenUriGrace + 1ms,
       false},
      {"rejected, late switch within the grace",
       track_link,
       {200ms, false, "Cannot open this link"},
       {before, before, before, before, wanted},
       true,
       true,
       700ms,
       false},
      {"album: any change counts",
       album,
       {std::nullopt},
       {before, before, other},
       true,
       true,
       400ms,
       true},
      {"album: an empty key is no change",
       album,
       {std::nullopt},
       {""},
       true,
       false,
       1700ms,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runner_.children.clear();
    runner_.child = c.child;
    size_t asked = 0;
    auto keys = c.keys;
    // The first call gives the key before opening. After that the index is the call number minus
    // two, held at the last entry: keys {before, wanted} give before, before, wanted, wanted. keys
    // must not be empty, or size() - 1 would wrap around.
    runner_.track_key = [&] {
      if (asked++ == 0) return before;  // the key before opening
      size_t at = std::min(asked - 2, keys.size() - 1);
      return keys[at];
    };
    const auto start = clock_.now();
    OpenOutcome outcome = launcher().open_uri_once("spotify", c.link);
    EXPECT_EQ(outcome.delivered, c.delivered);
    EXPECT_EQ(outcome.switched, c.switched);
    EXPECT_LE(clock_.now() - start, c.max_time);
    // ASSERT, because children[0] is read next. One child also shows that the link was opened
    // once, however long the key was watched.
    ASSERT_EQ(runner_.children.size(), 1u);
    EXPECT_EQ(runner_.children[0]->args,
              (Args{"playerctl", "-p", "spotify", "open", c.link}));
    // A child still going when the watching ends is killed; one that ended by itself is not. So
    // killed matches the rows without an end time.
    EXPECT_EQ(runner_.children[0]->killed, c.killed);
  }
  // The limit for one question about the track, so a player that hangs holds up the polling for
  // 1.5 s at most.
  EXPECT_EQ(runner_.limits["playerctl -p spotify metadata --format "
                           "{{mpris:trackid}} {{xesam:url}}"],
            1500ms);
}

TEST_F(LauncherTest, OpenThatCannotStartIsLoggedAndNotDelivered) {
  runner_.spawn_error = "No such file or directory";
  OpenOutcome outcome = launcher().open_uri_once("spotify", "spotify:album:x");
  EXPECT_FALSE(outcome.delivered);
  EXPECT_FALSE(outcome.switched);
  EXPECT_NE(log_text().find(" open uri: No such file or directory\n"),
            std::string::npos);
}

// --- Playing a link

TEST_F(LauncherTest, PlayUriPaths) {
  // Not a link: nobody is asked.
  Status played = launcher().play_uri("https://example.com/x");
  // error() is read next and needs a failed Status, so the test stops here if the call succeeded.
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error(), "Not a Spotify link");
  EXPECT_TRUE(account_asked_.empty());

  // The account plays it: Spotify is not even looked for.
  account_plays_ = true;
  // The account is asked first and gets the trimmed link. As it accepts, no command is run, not
  // even the question for running players.
  EXPECT_TRUE(launcher().play_uri("  spotify:track:" + kTrackA + " "));
  EXPECT_EQ(account_asked_,
            std::vector<std::string>{"spotify:track:" + kTrackA});
  EXPECT_TRUE(runner_.runs.empty());

  // No account, and Spotify never comes up.
  account_plays_ = false;
  // The account now says no, and the same launcher turns to the local player. No program is set,
  // so nothing can start, and the link is not opened.
  played = launcher().play_uri("spotify:track:" + kTrackA);
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error(), "Spotify could not be started");
  EXPECT_TRUE(runner_.children.empty());
}

TEST_F(LauncherTest, RejectedOpenGoesToTheDesktopOnce) {
  runner_.player_up = true;
  // The key stays the same, so no switch is seen and the child's error decides. It is neither
  // NoReply nor Timeout, so the link counts as refused, and xdg-open can have it without opening
  // it twice.
  runner_.track_key = [] { return std::string("/com/spotify/track/x"); };
  runner_.child = {100ms, false, "Cannot open this link"};
  EXPECT_TRUE(launcher().play_uri("spotify:album:x"));
  EXPECT_EQ(runner_.detached,
            (std::vector<Args>{{"xdg-open", "spotify:album:x"}}));

  // Emptied so that the size below counts this call alone: one try with xdg-open, whose error text
  // then reaches the caller.
  runner_.detached.clear();
  runner_.start_error = "No such file or directory";
  Status played = launcher().play_uri("spotify:album:x");
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error(),
            "Could not open the link: No such file or directory");
  EXPECT_EQ(runner_.detached.size(), 1u);
}

TEST_F(LauncherTest, DeliveredOpenNeverReachesTheDesktop) {
  // Silence counts as delivered, and play_uri() returns true. Handing the link to the desktop as
  // well could make Spotify open it a second time.
  runner_.player_up = true;
  runner_.track_key = [] { return std::string("/com/spotify/track/x"); };
  runner_.child = {std::nullopt};  // OpenUri never answers
  EXPECT_TRUE(launcher().play_uri("spotify:album:x"));
  EXPECT_TRUE(runner_.detached.empty());
}

// --- Desktop hand-off

TEST_F(LauncherTest, OpenLinkOnlyForSpotifyLinks) {
  // A refused link must not reach the runner. An accepted one is trimmed and shows up in attached,
  // whereas the fallback of play_uri() shows up in detached.
  EXPECT_FALSE(launcher().open_link("https://example.com/"));
  EXPECT_TRUE(runner_.attached.empty());
  EXPECT_TRUE(launcher().open_link(" spotify:album:x "));
  EXPECT_EQ(runner_.attached,
            (std::vector<Args>{{"xdg-open", "spotify:album:x"}}));
  runner_.start_error = "No such file or directory";
  EXPECT_FALSE(launcher().open_link("spotify:album:x"));
}

// Letters, "-", ".", "_", "~" and "/" stay as they are; the rest is encoded byte by byte in UTF-8,
// so "é" becomes %C3%A9. spotify_target() refuses "/" in a spotify: link, so a search for "AC/DC"
// must not go through that filter.
TEST_F(LauncherTest, OpenSearchEncoding) {
  struct Case {
    std::string q;
    std::string opened;
  } cases[] = {
      {"", "spotify:search:"},
      {"a b", "spotify:search:a%20b"},
      {"AC/DC_x.y-z~", "spotify:search:AC/DC_x.y-z~"},
      {"Beyoncé & Jay?#+%",
       "spotify:search:Beyonc%C3%A9%20%26%20Jay%3F%23%2B%25"},
  };
  for (const auto& c : cases) {
    runner_.attached.clear();
    EXPECT_TRUE(launcher().open_search(c.q));
    EXPECT_EQ(runner_.attached, (std::vector<Args>{{"xdg-open", c.opened}}));
  }
}

// --- Playlist names

class PlaylistMetaTest : public ::testing::Test {
 protected:
  Json meta(const std::string& link) {
    return playlist_meta(http_, log_, link);
  }
  std::string log_text() const { return read_text(log_file_.file()); }

  TempHome folder_;
  FakeHttp http_;
  FakeClock clock_;
  Log log_file_{folder_.root() / "native-window.log"};
  // Built from log_file_ and clock_, so it has to be declared after both. Failures within one test
  // share this throttle, and the test's clock moves it on.
  ThrottledLog log_{log_file_, clock_, kFailureLogInterval};
};

TEST_F(PlaylistMetaTest, ReadsNameCoverAndUri) {
  // The title is cut at the bar and trimmed, which leaves "Road Trip".
  http_.on_request([](const HttpRequest&) {
    return HttpResponse{
        200,
        R"({"title":"  Road Trip | by Mira ","thumbnail_url":"https://i.example/c.jpg"})",
        ""};
  });
  // The bar in the query does not cut the link, which comes back unchanged as url. The uri is
  // built from the path and drops the query.
  const std::string link =
      "https://open.spotify.com/playlist/37i9dQZF1DX?si=a|b&x=1";
  Json record = meta(link);
  EXPECT_EQ(record, Json({{"ok", true},
                          {"url", link},
                          {"uri", "spotify:playlist:37i9dQZF1DX"},
                          {"title", "Road Trip"},
                          {"art", "https://i.example/c.jpg"}}));
  auto requests = http_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // The whole link is a single query value, so "/" and "&" are encoded too. A bare "&" would end
  // the value, and x=1 would become a parameter of the request itself.
  EXPECT_EQ(
      requests[0].url,
      "https://open.spotify.com/oembed?url=https%3A%2F%2Fopen.spotify.com%"
      "2Fplaylist%2F37i9dQZF1DX%3Fsi%3Da%7Cb%26x%3D1");
  EXPECT_EQ(requests[0].limit, 6000ms);
  EXPECT_EQ(requests[0].headers,
            (std::vector<std::pair<std::string, std::string>>{
                {"User-Agent", "Quillmere-Duzero/0.9.0"}}));
}

TEST_F(PlaylistMetaTest, UriFromThePath) {
  struct Case {
    std::string link;
    std::string uri;
  } cases[] = {
      {"https://open.spotify.com/playlist/abc", "spotify:playlist:abc"},
      {"https://open.spotify.com//playlist//abc/", "spotify:playlist:abc"},
      {"https://open.spotify.com/playlist/abc#frag", "spotify:playlist:abc"},
      {"https://open.spotify.com/intl-de/playlist/abc",
       "https://open.spotify.com/intl-de/playlist/abc"},
      {"see open.spotify.com/playlist/abc",
       "see open.spotify.com/playlist/abc"},
  };
  // Empty path parts are skipped and a fragment is dropped. If the first part is not "playlist",
  // or other text comes before the address, the input is returned unchanged.
  for (const auto& c : cases) EXPECT_EQ(playlist_uri(c.link), c.uri) << c.link;
}

TEST_F(PlaylistMetaTest, MissingMembersReadAsEmpty) {
  // A null title and a missing cover both read as empty text, and the record is still ok. A title
  // of another type, such as 5, is a failure.
  http_.on_request([](const HttpRequest&) {
    return HttpResponse{200, R"({"title":null})", ""};
  });
  Json record = meta("https://open.spotify.com/playlist/abc");
  EXPECT_EQ(record["ok"], true);
  EXPECT_EQ(record["title"], "");
  EXPECT_EQ(record["art"], "");
}

TEST_F(PlaylistMetaTest, FailuresAreLoggedAndAnsweredPlainly) {
  struct Case {
    const char* name;
    HttpResponse response;
    std::string logged;
  } cases[] = {
      {"unreachable",
       {0, "", "Couldn't connect to server"},
       "playlist: no answer: Couldn't connect to server"},
      {"HTTP error", {404, R"({"error":"nope"})", ""}, "playlist: HTTP 404"},
      {"not JSON", {200, "<html>", ""}, "playlist: the answer is not JSON"},
      {"not an object",
       {200, "[1]", ""},
       "playlist: the answer is not a JSON object"},
      {"title not text",
       {200, R"({"title":5})", ""},
       "playlist: the answer's title is not text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The throttle lets one entry through per interval; without this step the rows after the first
    // would leave nothing in the log.
    clock_.advance(kFailureLogInterval);
    http_.on_request([&](const HttpRequest&) { return c.response; });
    // The caller gets the same message for each failure; the cause goes to the log.
    EXPECT_EQ(meta("https://open.spotify.com/playlist/abc"),
              Json({{"ok", false}, {"message", "Could not read playlist."}}));
    EXPECT_NE(log_text().find(c.logged + "\n"), std::string::npos)
        << log_text();
  }
}

// Any web page can ask for a failing link in a loop: one entry a second.
TEST_F(PlaylistMetaTest, FailuresReachTheLogAtMostOnceASecond) {
  http_.on_request([](const HttpRequest&) {
    return HttpResponse{503, "", ""};
  });
  auto entries = [&] {
    std::string text = log_text();
    size_t count = 0;
    for (size_t at = text.find("playlist: HTTP 503"); at != std::string::npos;
         at = text.find("playlist: HTTP 503", at + 1)) {
      ++count;
    }
    return count;
  };
  // The calls fall at 0, 10 and so on up to 490 ms, and the clock ends at 500 ms. One call is
  // logged, but all fifty answer with ok false.
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(meta("https://open.spotify.com/playlist/abc")["ok"], false);
    clock_.advance(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(entries(), 1u);
  // 500 ms and 500 ms make a full second since the first entry, so the next call is logged. The
  // one after it comes at the same instant and is not.
  clock_.advance(std::chrono::milliseconds(500));
  (void)meta("https://open.spotify.com/playlist/abc");
  EXPECT_EQ(entries(), 2u) << "a full second after the first";
  (void)meta("https://open.spotify.com/playlist/abc");
  EXPECT_EQ(entries(), 2u);
}

TEST_F(PlaylistMetaTest, NotAPlaylistLinkAsksNobody) {
  // The link is checked before a request is made: empty text, an album and another host all end
  // with the same hint.
  for (const std::string link : {"", "https://open.spotify.com/album/abc",
                                 "https://example.com/playlist/abc"}) {
    EXPECT_EQ(meta(link), Json({{"ok", false},
                                {"message", "Paste a Spotify playlist URL."}}));
  }
  EXPECT_TRUE(http_.requests().empty());
}

// --- Connection check

TEST_F(LauncherTest, CheckWithoutSpotifyOrPlayerctl) {
  // Nothing is set in probe_, so both tools are missing. The third row has null, not false,
  // because without playerctl the question cannot be answered.
  Json rows = diagnose(launcher(), probe_, bridge_);
  EXPECT_EQ(rows, Json::parse(R"([
    {"label":"Spotify is installed","ok":false,
     "detail":"Not found. Install it with: flatpak install flathub com.spotify.Client"},
    {"label":"The playerctl tool is installed","ok":false,
     "detail":"Missing. Install it with: sudo dnf install playerctl"},
    {"label":"Spotify is open","ok":null,"detail":"Checked once playerctl is installed"},
    {"label":"Quillmere is connected","ok":false,
     "detail":"Showing: Spotify not connected / Open Spotify to reconnect"}
  ])"));
}

TEST_F(LauncherTest, CheckWithPlayerctlButNoSpotifyRunning) {
  // The labels of both installations are joined in list order. With playerctl present the third
  // row can be answered, so it turns from null to false.
  probe_.programs = {{"playerctl", "/usr/bin/playerctl"},
                     {"spotify-launcher", "/usr/bin/spotify-launcher"}};
  probe_.files = {"/fake/snap/bin/spotify"};
  Json rows = diagnose(launcher(), probe_, bridge_);
  EXPECT_EQ(rows[0]["ok"], true);
  EXPECT_EQ(rows[0]["detail"], "Spotify (Snap), Spotify (spotify-launcher)");
  EXPECT_EQ(rows[1], Json({{"label", "The playerctl tool is installed"},
                           {"ok", true},
                           {"detail", "/usr/bin/playerctl"}}));
  EXPECT_EQ(rows[2], Json({{"label", "Spotify is open"},
                           {"ok", false},
                           {"detail",
                            "Spotify is not running, or has not announced "
                            "itself yet"}}));
}

TEST_F(LauncherTest, CheckDetailsAreCutAtFourHundredCharacters) {
  probe_.programs = {{"playerctl", "/usr/bin/playerctl"}};
  std::string long_name = "spotify.";
  // The name has 508 characters in 1008 bytes. A cut at 400 bytes would leave 383 bytes after the
  // ASCII part, an odd number, and split an "é" in half; counting characters keeps each one whole.
  for (int i = 0; i < 500; ++i) long_name += "é";  // two bytes each
  runner_.players = long_name;
  runner_.player_up = true;
  Json rows = diagnose(launcher(), probe_, bridge_);
  std::string detail = rows[2]["detail"];
  EXPECT_EQ(rows[2]["ok"], true);
  EXPECT_TRUE(detail.starts_with("Seen as: spotify."));
  // 400 characters: 17 ASCII, then 383 two-byte ones.
  EXPECT_EQ(detail.size(), 17u + 383u * 2u);
}

}  // namespace
}  // namespace quillmere::testing
