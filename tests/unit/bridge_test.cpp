// The desktop bridge against a scripted command runner: discovery, the
// probe, the single retry, the snapshot's reads and the commands' arguments.
#include <gtest/gtest.h>

#include <cstdlib>

#include "advert.h"
#include "playerctl_values.h"
#include "scripted_runner.h"
#include "service_fixture.h"
#include "spotify_bridge.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// Whole command lines, arguments joined by spaces. ScriptedRunner looks answers up by this text,
// so a changed flag or order counts as another command.
constexpr const char* kList = "playerctl -l";
// The fallback list. Its flags leave out the pager and the header, so each row starts with a name.
constexpr const char* kBusList = "busctl --user --no-pager --no-legend list";

// A player called `name` that lists, answers the probe and has `metadata`.
void script_player(ScriptedRunner& r, const std::string& name,
                   const std::map<std::string, std::string>& metadata,
                   const std::string& status = "Playing") {
  // Only what is scripted succeeds: a metadata key left out of the map fails like a key the player
  // lacks.
  r.on(kList, name, true);
  r.on("playerctl -p " + name + " status", status, true);
  for (const auto& [key, value] : metadata) {
    r.on("playerctl -p " + name + " metadata " + key, value, true);
  }
}

// The track id is an object path, which lets a seek name an absolute position. The length is in
// microseconds, 215000000 for 215 s.
const std::map<std::string, std::string> kSong = {
    {"xesam:title", "Harbour Lights"},
    {"xesam:artist", "The Quiet Coast"},
    {"xesam:album", "Low Tide"},
    {"mpris:artUrl", "https://i.scdn.co/image/ab67616d0000b273aa"},
    {"xesam:url", "https://open.spotify.com/track/1a2b3c"},
    {"mpris:trackid", "/com/spotify/track/1a2b3c"},
    {"mpris:length", "215000000"},
};

TEST(SpotifyPlayers, ListedNamesAreFilteredDedupedAndSorted) {
  struct Case {
    const char* listed;
    std::vector<std::string> expected;
  } cases[] = {
      {"spotify.instance4711\nspotify\n", {"spotify", "spotify.instance4711"}},
      {"vlc\n  Spotify.Other  \n\nspotify.instance2\nspotify.instance2\n",
       {"spotify.instance2", "Spotify.Other"}},
      // Equal in lower case: printed order kept, both before longer names.
      {"spotify.b\nSPOTIFY\nspotify\n", {"SPOTIFY", "spotify", "spotify.b"}},
      {"chromium.instance3\nfirefox\n", {}},
  };
  // The match ignores case and the name is kept as printed. In the second case Spotify.Other is
  // trimmed, the repeated instance2 appears once, and the order compares lower case, so `i` comes
  // before `o`.
  for (const auto& c : cases) {
    ScriptedRunner r;
    r.on(kList, c.listed, true);
    SpotifyBridge bridge(r);
    EXPECT_EQ(bridge.spotify_players(), c.expected) << c.listed;
  }
}

// The bus text has a row for each thing the parser must skip: a unique name, another player, a
// name with spotify but without the MediaPlayer2 prefix, a blank row and a repeat. The prefix is
// cut off, so both sources give names playerctl takes after -p.
TEST(SpotifyPlayers, BusListIsTheFallbackWhenPlayerctlGivesNoName) {
  const std::string bus =
      ":1.5                               412 dbus-daemon  root :1.5 - - -\n"
      "org.mpris.MediaPlayer2.spotify.instance9 977 spotify user :1.9 - - -\n"
      "org.mpris.MediaPlayer2.vlc         980 vlc          user :1.10 - - -\n"
      "org.freedesktop.spotify.Helper     981 x            user :1.11 - - -\n"
      "   \n"
      "org.mpris.MediaPlayer2.spotify     977 spotify      user :1.9 - - -\n"
      "org.mpris.MediaPlayer2.spotify     977 spotify      user :1.9 - - -\n";
  struct Case {
    const char* what;
    std::string listed;
    bool listed_ok;
    bool bus_ok;
  } cases[] = {
      {"playerctl prints nothing", "", true, true},
      {"playerctl fails", "", false, true},
      {"playerctl lists only others", "vlc\n", true, true},
      {"busctl exits non-zero but prints", "", true, false},
  };
  for (const auto& c : cases) {
    ScriptedRunner r;
    r.on(kList, c.listed, c.listed_ok);
    // The exit status of busctl does not matter: in the last case it fails and the rows it printed
    // are still used.
    r.on(kBusList, bus, c.bus_ok);
    SpotifyBridge bridge(r);
    EXPECT_EQ(bridge.spotify_players(),
              (std::vector<std::string>{"spotify", "spotify.instance9"}))
        << c.what;
    auto calls = r.calls();
    // Just the two lists, playerctl first; finding names does not probe the players.
    ASSERT_EQ(calls.size(), 2u) << c.what;
    EXPECT_EQ(calls[0].limit, 2500ms);
    EXPECT_EQ(calls[1].limit, 3000ms);
  }
}

TEST(SpotifyPlayers, BusIsNotAskedWhenPlayerctlFoundOne) {
  ScriptedRunner r;
  r.on(kList, "spotify", true);
  SpotifyBridge bridge(r);
  EXPECT_EQ(bridge.spotify_players(), std::vector<std::string>{"spotify"});
  EXPECT_EQ(r.count(kBusList), 0u);
}

TEST(SpotifyPlayer, ProbeSkipsStaleRegistrations) {
  ScriptedRunner r;
  r.on(kList, "spotify.instance1\nspotify.instance2\nspotify.instance3", true);
  // instance1 is stale: neither question answers. instance2 refuses the
  // status question but its metadata is alive.
  r.on("playerctl -p spotify.instance2 metadata xesam:title", "Song", true);
  r.on("playerctl -p spotify.instance3 status", "Paused", true);
  SpotifyBridge bridge(r);
  // instance3 would pass too, but the probe stops at the first player that answers, and the lines
  // below show it was not asked.
  EXPECT_EQ(bridge.spotify_player(), "spotify.instance2");
  EXPECT_EQ(r.lines(),
            (std::vector<std::string>{
                kList, "playerctl -p spotify.instance1 status",
                "playerctl -p spotify.instance1 metadata xesam:title",
                "playerctl -p spotify.instance2 status",
                "playerctl -p spotify.instance2 metadata xesam:title"}));
  for (const auto& call : r.calls()) EXPECT_EQ(call.limit, 2500ms);
}

TEST(SpotifyPlayer, PausedPlayerPassesAndNoLivePlayerIsEmpty) {
  ScriptedRunner paused;
  // A readable status is enough, playing or not; no metadata is scripted here.
  script_player(paused, "spotify", {}, "Paused");
  EXPECT_EQ(SpotifyBridge(paused).spotify_player(), "spotify");

  ScriptedRunner stale;
  stale.on(kList, "spotify", true);
  EXPECT_EQ(SpotifyBridge(stale).spotify_player(), "");
}

TEST(Pctl, EmptyPlayerWithNoSpotifyRunsNothingMore) {
  ScriptedRunner r;
  // With nothing scripted, both lists give no name. An empty player asks run_playerctl to find
  // one, and without it `next` must not be sent, since playerctl without -p would pick some other
  // player.
  SpotifyBridge bridge(r);
  RunOutput out = bridge.run_playerctl("", {"next"});
  EXPECT_FALSE(out.ok);
  for (const auto& line : r.lines()) {
    EXPECT_EQ(line.find("next"), std::string::npos) << line;
  }
}

TEST(Pctl, RetriesOnceOnAFreshInstanceAndNeverTwice) {
  struct Case {
    const char* what;
    const char* rediscovered;  // what playerctl -l lists after the failure
    bool retry_ok;
    bool expect_ok;
    size_t retries;
  } cases[] = {
      {"new instance answers", "spotify.instance2", true, true, 1},
      {"new instance fails too", "spotify.instance2", false, false, 1},
      {"same player again", "spotify", false, false, 0},
      {"no player any more", "", false, false, 0},
  };
  for (const auto& c : cases) {
    ScriptedRunner r;
    // Two answers for one line are given in turn: the first list finds `spotify`, the second is
    // the rediscovery after `next` fails.
    r.on(kList, "spotify", true).on(kList, c.rediscovered, true);
    r.on("playerctl -p spotify status", "Playing", true);
    r.on("playerctl -p spotify.instance2 status", "Playing", true);
    r.on("playerctl -p spotify next", "", false);
    r.on("playerctl -p spotify.instance2 next", "", c.retry_ok);
    SpotifyBridge bridge(r);
    RunOutput out = bridge.run_playerctl("", {"next"});
    EXPECT_EQ(out.ok, c.expect_ok) << c.what;
    EXPECT_EQ(r.count("playerctl -p spotify next"), 1u) << c.what;
    // A retry is made only when the rediscovered name differs from the failed one. A second
    // failure ends there, which keeps `next` from being sent over and over.
    EXPECT_EQ(r.count("playerctl -p spotify.instance2 next"), c.retries)
        << c.what;
    // Orders get 3000 ms, where the list and the probe get 2500 ms.
    for (const auto& call : r.calls()) {
      if (call.line.ends_with(" next")) EXPECT_EQ(call.limit, 3000ms);
    }
  }
}

TEST(Meta, TrimmedValueOrEmptyOnFailure) {
  ScriptedRunner r;
  script_player(r, "spotify", {{"xesam:title", "  Padded  \n"}});
  // The run prints text and fails; meta goes by the failure and drops the text. The status read
  // does the opposite, see FailedStatusOutputIsStillUsed.
  r.on("playerctl -p spotify metadata xesam:album", "printed anyway", false);
  SpotifyBridge bridge(r);
  EXPECT_EQ(bridge.meta("spotify", "xesam:title"), "Padded");
  EXPECT_EQ(bridge.meta("spotify", "xesam:album"), "");
}

TEST(IsAdvert, TheThreeRules) {
  struct Case {
    const char* title;
    const char* artist;
    const char* album;
    const char* ref;
    bool advert;
  } cases[] = {
      {"Harbour Lights", "The Quiet Coast", "Low Tide",
       "/com/spotify/track/1 https://open.spotify.com/track/1", false},
      {"Harbour Lights", "The Quiet Coast", "Low Tide",
       "spotify:ad:000000012c0b1d2e ", true},
      {"Harbour Lights", "The Quiet Coast", "Low Tide",
       "/com/spotify/AD/12 https://open.spotify.com/ad/12", true},
      {"Advertisement", "", "", " ", true},
      {" ADVERTISEMENT ", " Spotify ", "Some album", " ", true},
      {"Spotify", "Spotify", "", " ", true},
      {"Spotify", "Someone", "Album", " ", false},
      {"Buy now", "", "", " ", true},
      {"Buy now", "", "  ", " ", true},
      {"Spotify connected", "", "", " ", false},
      {"", "", "", " ", false},
      {"Solo", "", "An album", " ", false},
      {"Solo", "Artist", "", " ", false},
  };
  // A ref with :ad: or /ad/, in either case, decides by itself even beside full names. A title of
  // Advertisement or Spotify counts beside the artist Spotify. A title alone counts when artist
  // and album are both blank, except the placeholder `Spotify connected`.
  for (const auto& c : cases) {
    EXPECT_EQ(is_advert(c.title, c.artist, c.album, c.ref), c.advert)
        << "'" << c.title << "' '" << c.artist << "' '" << c.album << "' '"
        << c.ref << "'";
  }
}

TEST(ThreeDecimals, FixedPointWithoutNegativeZero) {
  const std::pair<double, const char*> cases[] = {
      {12.5, "12.500"}, {0.5, "0.500"},     {1, "1.000"},
      {0, "0.000"},     {-0.0, "0.000"},    {-0.0001, "0.000"},
      {-5, "-5.000"},   {0.12349, "0.123"}, {3600.9999, "3601.000"},
  };
  // -0.0001 rounds to zero and loses its sign, while -5 keeps it. 0.12349 rounds down to 0.123 and
  // 3600.9999 carries over to 3601.000.
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(three_decimals(value), text) << value;
  }
}

TEST(State, NoPlayerGivesTheClosedSnapshotWithoutAdvertMember) {
  ScriptedRunner r;
  Json s = SpotifyBridge(r).state();
  EXPECT_EQ(s, Json::parse(R"({"running":false,"status":"Stopped",
      "title":"Spotify not connected","artist":"Open Spotify to reconnect",
      "album":"","url":"","position":0,"duration":0,"volume":0,"art":"",
      "lyrics":"","video":"","reason":"closed"})"));
  // Tells a closed player from a running one, whose snapshot has `ad` even when false.
  EXPECT_FALSE(s.contains("ad"));
}

TEST(State, ReadsInOrderAndBuildsTheSnapshot) {
  ScriptedRunner r;
  script_player(r, "spotify", kSong);
  // Seconds already, unlike mpris:length, which is divided by a million: 215000000 becomes 215.0.
  r.on("playerctl -p spotify position", "61.25", true);
  r.on("playerctl -p spotify volume", "0.640000", true);
  r.on("playerctl -p spotify metadata xesam:lyrics", "line one\nline two",
       true);
  SpotifyBridge bridge(r);
  Json s = bridge.state();
  EXPECT_EQ(s, Json::parse(R"({"running":true,"status":"Playing",
      "title":"Harbour Lights","artist":"The Quiet Coast","album":"Low Tide",
      "url":"https://open.spotify.com/track/1a2b3c","position":61.25,
      "duration":215.0,"volume":0.64,
      "art":"https://i.scdn.co/image/ab67616d0000b273aa",
      "lyrics":"line one\nline two","video":"","ad":false,"episode":false,
      "reason":""})"));

  // Only the reads of the snapshot, in order; a failed lyrics key pays for a
  // rediscovery (list and probe) before the next key is read, and reading
  // stops at the first key with text.
  std::vector<std::string> expected = {
      kList,
      "playerctl -p spotify status",
      "playerctl -p spotify status",
      "playerctl -p spotify metadata xesam:title",
      "playerctl -p spotify metadata xesam:artist",
      "playerctl -p spotify metadata xesam:album",
      "playerctl -p spotify metadata mpris:artUrl",
      "playerctl -p spotify metadata xesam:url",
      "playerctl -p spotify metadata mpris:trackid",
      "playerctl -p spotify position",
      "playerctl -p spotify metadata mpris:length",
      "playerctl -p spotify volume",
      "playerctl -p spotify metadata xesam:asText",
      kList,
      "playerctl -p spotify status",
      "playerctl -p spotify metadata xesam:lyrics",
  };
  // Status comes twice at the start, once as the probe and once as the snapshot's own read. After
  // xesam:asText fails, the rediscovery finds the same player, so that key is not tried again.
  EXPECT_EQ(r.lines(), expected);
}

TEST(State, FallbacksAndAdverts) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> metadata;
    const char* title;
    const char* artist;
    bool ad;
    bool keeps_art;
  } cases[] = {
      {"no title and no artist",
       {{"mpris:artUrl", "https://a/cover"}},
       "Spotify connected",
       "Play something in Spotify",
       false,
       true},
      {"advertisement without artist",
       {{"xesam:title", "Advertisement"},
        {"mpris:artUrl", "https://a/cover"},
        {"xesam:url", "https://open.spotify.com/track/9"}},
       "Advertisement",
       "Spotify",
       true,
       false},
      {"advert by track id, named",
       {{"xesam:title", "Try Premium"},
        {"xesam:artist", "Spotify Ads"},
        {"xesam:album", "Offers"},
        {"mpris:trackid", "spotify:ad:0001"},
        {"mpris:artUrl", "https://a/cover"},
        {"xesam:url", "https://open.spotify.com/ad/1"}},
       "Try Premium",
       "Spotify Ads",
       true,
       false},
      {"advert by track id, nameless",
       {{"mpris:trackid", "/com/spotify/ad/77"},
        {"mpris:artUrl", "https://a/cover"}},
       "Advertisement",
       "Spotify",
       true,
       false},
  };
  // The placeholder text for a missing title and artist is not itself taken for an advert, so that
  // case keeps its cover. A nameless advert is given names, while Try Premium keeps its own.
  for (const auto& c : cases) {
    ScriptedRunner r;
    script_player(r, "spotify", c.metadata);
    Json s = SpotifyBridge(r).state();
    EXPECT_EQ(s["title"], c.title) << c.what;
    EXPECT_EQ(s["artist"], c.artist) << c.what;
    EXPECT_EQ(s["ad"], c.ad) << c.what;
    EXPECT_EQ(s["art"], c.keeps_art ? "https://a/cover" : "") << c.what;
    if (!c.keeps_art) EXPECT_EQ(s["url"], "") << c.what;
  }
}

TEST(State, UnreadableNumbersReadAsZeroAndVolumeIsClamped) {
  struct Case {
    const char* position;
    const char* length;
    const char* volume;
    double want_position;
    double want_duration;
    double want_volume;
  } cases[] = {
      {"12.5 seconds", "abc", "1.5", 12.5, 0, 1},
      {"", "12x", "-0.3", 0, 0, 0},
      {"nan", "inf", "nan", 0, 0, 0},
      {"oops", "", "", 0, 0, 0},
      {"3", "1000000", "0.25", 3, 1, 0.25},
  };
  for (const auto& c : cases) {
    ScriptedRunner r;
    // A length must be a number as a whole, so 12x gives 0, while a position may have text after
    // it and "12.5 seconds" gives 12.5. nan and inf count as unreadable, since JSON has no number
    // for either.
    script_player(r, "spotify", {{"mpris:length", c.length}});
    r.on("playerctl -p spotify position", c.position, true);
    r.on("playerctl -p spotify volume", c.volume, true);
    Json s = SpotifyBridge(r).state();
    EXPECT_EQ(s["position"].get<double>(), c.want_position) << c.position;
    EXPECT_EQ(s["duration"].get<double>(), c.want_duration) << c.length;
    EXPECT_EQ(s["volume"].get<double>(), c.want_volume) << c.volume;
  }
}

TEST(State, StatusRefusedButMetadataAliveStillCountsAsRunning) {
  ScriptedRunner r;
  r.on(kList, "spotify", true);
  // No status is scripted: the probe passes on the title instead, and the status stays empty
  // although the player is running.
  r.on("playerctl -p spotify metadata xesam:title", "Harbour Lights", true);
  Json s = SpotifyBridge(r).state();
  EXPECT_EQ(s["running"], true);
  EXPECT_EQ(s["status"], "");
  EXPECT_EQ(s["title"], "Harbour Lights");
}

TEST(State, FailedStatusOutputIsStillUsed) {
  ScriptedRunner r;
  r.on(kList, "spotify", true);
  r.on("playerctl -p spotify metadata xesam:title", "Song", true);
  // The probe fails on this line and passes on the title. The later status read takes the printed
  // text in spite of the failure.
  r.on("playerctl -p spotify status", "Stopped", false);
  EXPECT_EQ(SpotifyBridge(r).state()["status"], "Stopped");
}

TEST(Control, CommandsMapToPlayerctlArguments) {
  const std::pair<const char*, const char*> cases[] = {
      {"playpause", "play-pause"}, {"next", "next"},
      {"previous", "previous"},    {"volup", "volume 0.05+"},
      {"voldown", "volume 0.05-"},
  };
  // The first word is the route's command, the second playerctl's arguments. A trailing + or -
  // makes volume a step of 0.05 rather than a level.
  for (const auto& [cmd, args] : cases) {
    ScriptedRunner r;
    script_player(r, "spotify", {});
    std::string line = std::string("playerctl -p spotify ") + args;
    r.on(line, "", true);
    Status done = SpotifyBridge(r).control(cmd);
    EXPECT_TRUE(done.ok()) << cmd;
    EXPECT_EQ(r.count(line), 1u) << cmd;
  }
}

TEST(Control, MessagesForEachFailure) {
  ScriptedRunner closed;
  // The player is looked for before the command is checked, so `stop` and an empty command also
  // report a missing player.
  for (const char* cmd : {"next", "stop", ""}) {
    Status s = SpotifyBridge(closed).control(cmd);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), kNotConnected) << cmd;
  }

  ScriptedRunner running;
  script_player(running, "spotify", {});
  Status unknown = SpotifyBridge(running).control("stop");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Unknown command");
  // An unknown word must be refused before playerctl sees it, since playerctl has a `stop` of its
  // own.
  for (const auto& line : running.lines()) {
    EXPECT_EQ(line.find("stop"), std::string::npos) << line;
  }

  // The command itself fails: one rediscovery finds the same player, no
  // retry, and the control message.
  Status failed = SpotifyBridge(running).control("next");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Spotify control failed");
  EXPECT_EQ(running.count("playerctl -p spotify next"), 1u);
}

TEST(SeekAndVolume, ArgumentsAndMessages) {
  ScriptedRunner r;
  script_player(r, "spotify", {{"mpris:trackid", "/com/spotify/track/1"}});
  // The scripted lines carry what must come out: 12.5 is written 12.500 and a volume of 1.7 is
  // held at 1.000.
  r.on("playerctl -p spotify position 12.500", "", true);
  r.on("playerctl -p spotify volume 1.000", "", true);
  SpotifyBridge bridge(r);
  EXPECT_TRUE(bridge.seek(12.5).ok());
  EXPECT_TRUE(bridge.volume(1.7).ok());

  // Unscripted, so playerctl fails. The count shows that the seek was sent as asked, with no upper
  // limit put on it.
  Status seek_failed = bridge.seek(99999);
  ASSERT_FALSE(seek_failed.ok());
  EXPECT_EQ(seek_failed.error(), "Seek failed");
  EXPECT_EQ(r.count("playerctl -p spotify position 99999.000"), 1u);
  Status volume_failed = bridge.volume(-0.2);
  ASSERT_FALSE(volume_failed.ok());
  EXPECT_EQ(volume_failed.error(), "Volume failed");
  // -0.2 was raised to 0 before the command was sent.
  EXPECT_EQ(r.count("playerctl -p spotify volume 0.000"), 1u);

  ScriptedRunner closed;
  SpotifyBridge nobody(closed);
  // Without a player, the message is that of control rather than "Seek failed" or "Volume failed".
  EXPECT_EQ(nobody.seek(1).error(), kNotConnected);
  EXPECT_EQ(nobody.volume(1).error(), kNotConnected);
}

// A track id that is no object path cannot name the track for SetPosition:
// the seek goes by an offset from the position, either way.
TEST(SeekAndVolume, TextTrackIdsSeekByAnOffset) {
  ScriptedRunner r;
  script_player(r, "spotify", {{"mpris:trackid", "spotify:track:1"}});
  // The bridge reads the position first: from 100.25, a seek to 120.5 is 20.25 forward and a seek
  // to 30 is 70.25 back, with the sign behind the number.
  r.on("playerctl -p spotify position", "100.250000", true);
  r.on("playerctl -p spotify position 20.250+", "", true);
  r.on("playerctl -p spotify position 70.250-", "", true);
  SpotifyBridge bridge(r);
  EXPECT_TRUE(bridge.seek(120.5).ok());
  EXPECT_TRUE(bridge.seek(30).ok());
  EXPECT_EQ(r.count("playerctl -p spotify position 120.500"), 0u);

  ScriptedRunner unread;
  script_player(unread, "spotify", {{"mpris:trackid", "spotify:track:1"}});
  // The position line is not scripted, so there is nothing to take the offset from and the seek
  // fails.
  EXPECT_EQ(SpotifyBridge(unread).seek(5).error(), "Seek failed");
}

// The routes through the real server, with the scripted runner behind them.
class BridgeRoutes : public ServiceFixture {
 protected:
  void SetUp() override {
    // The script and use_runner come before ServiceFixture::SetUp, because that call starts the
    // service with the runner it has been given.
    script_player(runner_, "spotify", kSong);
    for (const char* ok_line : {"playerctl -p spotify volume 1.000",
                                "playerctl -p spotify volume 0.000",
                                "playerctl -p spotify volume 0.250",
                                "playerctl -p spotify position 0.000",
                                "playerctl -p spotify position 12.500",
                                "playerctl -p spotify next"}) {
      runner_.on(ok_line, "", true);
    }
    use_runner(&runner_);
    ServiceFixture::SetUp();
  }
  // The fixture keeps only a pointer to this, so it has to outlive the service, which teardown
  // stops.
  ScriptedRunner runner_;
};

TEST_F(BridgeRoutes, ParametersAreReadAsNumbersWithZeroForTheRest) {
  const std::pair<const char*, const char*> cases[] = {
      {"/api/volume?value=1.7", "playerctl -p spotify volume 1.000"},
      {"/api/volume?value=-0.2", "playerctl -p spotify volume 0.000"},
      {"/api/volume", "playerctl -p spotify volume 0.000"},
      {"/api/volume?value=", "playerctl -p spotify volume 0.000"},
      {"/api/volume?value=0.25&value=0.9", "playerctl -p spotify volume 0.250"},
      {"/api/seek?seconds=12.5", "playerctl -p spotify position 12.500"},
      {"/api/seek?seconds=soon", "playerctl -p spotify position 0.000"},
      {"/api/seek?seconds=inf", "playerctl -p spotify position 0.000"},
      {"/api/seek", "playerctl -p spotify position 0.000"},
  };
  // A missing, empty or unreadable value and inf become 0, and of a repeated parameter the first
  // counts: 0.25, not 0.9. The number then meets the same limits as a direct call, so 1.7 arrives
  // as 1.000.
  for (const auto& [target, line] : cases) {
    // Several targets lead to the same line, so the calls of earlier cases would spoil a count of
    // 1.
    runner_.clear_calls();
    Json reply = json_of(post(target));
    EXPECT_EQ(reply, Json::parse(R"({"ok":true,"message":""})")) << target;
    EXPECT_EQ(runner_.count(line), 1u) << target;
  }
}

TEST_F(BridgeRoutes, ControlTakesTheFirstCmdAndStateAnswersTheSnapshot) {
  Json done = json_of(post("/api/control?cmd=next&cmd=previous"));
  EXPECT_EQ(done, Json::parse(R"({"ok":true,"message":""})"));
  EXPECT_EQ(runner_.count("playerctl -p spotify next"), 1u);
  EXPECT_EQ(runner_.count("playerctl -p spotify previous"), 0u);

  Json unknown = json_of(post("/api/control?cmd=stop"));
  EXPECT_EQ(unknown,
            Json::parse(R"({"ok":false,"message":"Unknown command"})"));

  Json state = json_of(get("/api/state"));
  EXPECT_EQ(state["title"], "Harbour Lights");
  EXPECT_EQ(state["running"], true);
}

TEST(CoverAddress, OldHostCoversAreShownFromTheCoversAddress) {
  const struct {
    const char* art;
    const char* covers;
    const char* shown;
  } cases[] = {
      {"https://open.spotify.com/image/ab12", "https://i.scdn.co",
       "https://i.scdn.co/image/ab12"},
      {"https://open.spotify.com/image/ab12", "http://127.0.0.1:8123",
       "http://127.0.0.1:8123/image/ab12"},
      {"https://i.scdn.co/image/ab12", "http://127.0.0.1:8123",
       "https://i.scdn.co/image/ab12"},
  };
  // Only the host is exchanged, the path stays. A cover already on i.scdn.co is left as it is,
  // even with another covers address set.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.art) + " with " + c.covers);
    EXPECT_EQ(working_cover_address(c.art, c.covers), c.shown);
  }
}

TEST(CoverAddress, TheCoversAddressComesFromTheEnvironment) {
  const struct {
    const char* value;  // null: unset
    const char* covers;
  } cases[] = {
      {nullptr, "https://i.scdn.co"},
      {"", "https://i.scdn.co"},
      {"http://127.0.0.1:8123/", "http://127.0.0.1:8123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    // The variable belongs to the whole process, so the last line unsets it for the tests that
    // follow.
    if (c.value) {
      ::setenv("QUILLMERE_SPOTIFY_COVERS", c.value, 1);
    } else {
      ::unsetenv("QUILLMERE_SPOTIFY_COVERS");
    }
    // The closing slash is cut, since the path added to the address begins with one, as in
    // /image/ab12.
    EXPECT_EQ(covers_from_environment(), c.covers);
  }
  ::unsetenv("QUILLMERE_SPOTIFY_COVERS");
}

}  // namespace
}  // namespace quillmere::testing
