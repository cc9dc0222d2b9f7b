// The desktop bridge against a scripted command runner: discovery, the
// probe, the single retry, the snapshot's reads and the commands' arguments.
#include "bridge.h"

#include <gtest/gtest.h>

#include "scripted_runner.h"
#include "service_fixture.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kList = "playerctl -l";
constexpr const char* kBusList = "busctl --user --no-pager --no-legend list";

std::string ask_all_line(const std::string& name) {
  return "busctl --user --json=short --auto-start=no call "
         "org.mpris.MediaPlayer2." +
         name +
         " /org/mpris/MediaPlayer2 org.freedesktop.DBus.Properties GetAll s "
         "org.mpris.MediaPlayer2.Player";
}

// busctl's JSON for GetAll on the player interface, with `metadata` as the
// members of the Metadata dictionary (omitted when null) and `extra` added
// to the properties.
std::string get_all_reply(const std::string& status, const Json& metadata,
                          const std::string& extra = "",
                          const std::string& position = "61250000",
                          const std::string& volume = "0.64") {
  std::string props = R"({"CanPlay":{"type":"b","data":true},)";
  if (!status.empty()) {
    props += R"("PlaybackStatus":{"type":"s","data":")" + status + R"("},)";
  }
  if (!position.empty()) {
    props += R"("Position":{"type":"x","data":)" + position + "},";
  }
  if (!volume.empty()) {
    props += R"("Volume":{"type":"d","data":)" + volume + "},";
  }
  if (!metadata.is_null()) {
    props += R"("Metadata":{"type":"a{sv}","data":)" + metadata.dump() + "},";
  }
  props += extra;
  props += R"("Rate":{"type":"d","data":1.0}})";
  return R"({"type":"a{sv}","data":[)" + props + "]}";
}

// The song of kSong as busctl prints the player's Metadata dictionary.
const Json kSongMetadata = Json::parse(R"({
    "mpris:trackid":{"type":"o","data":"/com/spotify/track/1a2b3c"},
    "mpris:length":{"type":"t","data":215000000},
    "mpris:artUrl":{"type":"s","data":"https://i.scdn.co/image/ab67616d0000b273aa"},
    "xesam:album":{"type":"s","data":"Low Tide"},
    "xesam:artist":{"type":"as","data":["The Quiet Coast"]},
    "xesam:autoRating":{"type":"d","data":0.5},
    "xesam:discNumber":{"type":"i","data":1},
    "xesam:title":{"type":"s","data":"Harbour Lights"},
    "xesam:url":{"type":"s","data":"https://open.spotify.com/track/1a2b3c"},
    "xesam:lyrics":{"type":"s","data":"line one\nline two"}})");

// A player called `name` that lists, answers the probe and has `metadata`.
void script_player(ScriptedRunner& r, const std::string& name,
                   const std::map<std::string, std::string>& metadata,
                   const std::string& status = "Playing") {
  r.on(kList, name, true);
  r.on("playerctl -p " + name + " status", status, true);
  for (const auto& [key, value] : metadata) {
    r.on("playerctl -p " + name + " metadata " + key, value, true);
  }
}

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
  for (const auto& c : cases) {
    ScriptedRunner r;
    r.on(kList, c.listed, true);
    SpotifyBridge bridge(r);
    EXPECT_EQ(bridge.spotify_players(), c.expected) << c.listed;
  }
}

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
    r.on(kBusList, bus, c.bus_ok);
    SpotifyBridge bridge(r);
    EXPECT_EQ(bridge.spotify_players(),
              (std::vector<std::string>{"spotify", "spotify.instance9"}))
        << c.what;
    auto calls = r.calls();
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
  script_player(paused, "spotify", {}, "Paused");
  EXPECT_EQ(SpotifyBridge(paused).spotify_player(), "spotify");

  ScriptedRunner stale;
  stale.on(kList, "spotify", true);
  EXPECT_EQ(SpotifyBridge(stale).spotify_player(), "");
}

TEST(Pctl, EmptyPlayerWithNoSpotifyRunsNothingMore) {
  ScriptedRunner r;
  SpotifyBridge bridge(r);
  RunOutput out = bridge.pctl("", {"next"});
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
    r.on(kList, "spotify", true).on(kList, c.rediscovered, true);
    r.on("playerctl -p spotify status", "Playing", true);
    r.on("playerctl -p spotify.instance2 status", "Playing", true);
    r.on("playerctl -p spotify next", "", false);
    r.on("playerctl -p spotify.instance2 next", "", c.retry_ok);
    SpotifyBridge bridge(r);
    RunOutput out = bridge.pctl("", {"next"});
    EXPECT_EQ(out.ok, c.expect_ok) << c.what;
    EXPECT_EQ(r.count("playerctl -p spotify next"), 1u) << c.what;
    EXPECT_EQ(r.count("playerctl -p spotify.instance2 next"), c.retries)
        << c.what;
    for (const auto& call : r.calls()) {
      if (call.line.ends_with(" next")) EXPECT_EQ(call.limit, 3000ms);
    }
  }
}

TEST(Meta, TrimmedValueOrEmptyOnFailure) {
  ScriptedRunner r;
  script_player(r, "spotify", {{"xesam:title", "  Padded  \n"}});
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
  EXPECT_FALSE(s.contains("ad"));
}

TEST(State, ReadsInOrderAndBuildsTheSnapshot) {
  ScriptedRunner r;
  script_player(r, "spotify", kSong);
  r.on("playerctl -p spotify position", "61.25", true);
  r.on("playerctl -p spotify volume", "0.640000", true);
  r.on("playerctl -p spotify metadata xesam:lyrics", "line one\nline two",
       true);
  SpotifyBridge bridge(r, SnapshotRead::kFieldByField);
  Json s = bridge.state();
  EXPECT_EQ(s, Json::parse(R"({"running":true,"status":"Playing",
      "title":"Harbour Lights","artist":"The Quiet Coast","album":"Low Tide",
      "url":"https://open.spotify.com/track/1a2b3c","position":61.25,
      "duration":215.0,"volume":0.64,
      "art":"https://i.scdn.co/image/ab67616d0000b273aa",
      "lyrics":"line one\nline two","video":"","ad":false,"reason":""})"));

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
  EXPECT_EQ(r.lines(), expected);
}

TEST(ParsePlayerProperties, ValuesAsPlayerctlPrintsThem) {
  Json metadata = kSongMetadata;
  metadata["xesam:artist"]["data"] = Json::array({"A, B", "C"});
  metadata["spotify:lyrics"] = Json::parse(R"({"type":"s","data":"  x  "})");
  metadata["lyrics"] = Json::parse(R"({"type":"b","data":false})");
  auto props = parse_player_properties(
      get_all_reply("Paused", metadata, "", "-42", "1.25"));
  ASSERT_TRUE(props);
  EXPECT_EQ(props->status, "Paused");
  EXPECT_EQ(props->position_us, -42);
  EXPECT_EQ(props->volume, 1.25);
  using Entries = std::vector<std::pair<std::string, std::string>>;
  // In the snapshot's key order; values untrimmed, keys it never reads left
  // out, and a missing key absent.
  EXPECT_EQ(
      props->metadata,
      (Entries{{"xesam:title", "Harbour Lights"},
               {"xesam:artist", "A, B, C"},
               {"xesam:album", "Low Tide"},
               {"mpris:artUrl", "https://i.scdn.co/image/ab67616d0000b273aa"},
               {"xesam:url", "https://open.spotify.com/track/1a2b3c"},
               {"mpris:trackid", "'/com/spotify/track/1a2b3c'"},
               {"mpris:length", "215000000"},
               {"xesam:lyrics", "line one\nline two"},
               {"spotify:lyrics", "  x  "},
               {"lyrics", "false"}}));

  auto nothing_loaded =
      parse_player_properties(get_all_reply("Stopped", Json(), "", "0", "0"));
  ASSERT_TRUE(nothing_loaded);
  EXPECT_TRUE(nothing_loaded->metadata.empty());
}

TEST(ParsePlayerProperties, AnythingPlayerctlWouldTreatDifferentlyIsRefused) {
  auto with_key = [](const char* key, const char* typed) {
    Json metadata = kSongMetadata;
    metadata[key] = Json::parse(typed);
    return get_all_reply("Playing", metadata);
  };
  struct Case {
    const char* what;
    std::string reply;
  } cases[] = {
      {"no status (playerctl refuses its status question)",
       get_all_reply("", kSongMetadata)},
      {"a status playerctl does not know",
       get_all_reply("Buffering", kSongMetadata)},
      {"a status in other letter case",
       get_all_reply("playing", kSongMetadata)},
      {"no position", get_all_reply("Playing", kSongMetadata, "", "")},
      {"no volume", get_all_reply("Playing", kSongMetadata, "", "1", "")},
      {"position as a double",
       get_all_reply("Playing", kSongMetadata, "", "1.5")},
      {"length as a double",
       with_key("mpris:length", R"({"type":"d","data":215.0})")},
      {"title as a byte", with_key("xesam:title", R"({"type":"y","data":7})")},
      {"artist list with a number",
       with_key("xesam:artist", R"({"type":"as","data":["A",1]})")},
      {"lyrics as a dictionary",
       with_key("xesam:asText", R"({"type":"a{sv}","data":{}})")},
      {"value without type", with_key("xesam:album", R"({"data":"x"})")},
      {"metadata of another kind",
       R"({"type":"a{sv}","data":[{"PlaybackStatus":{"type":"s","data":"Playing"},
           "Position":{"type":"x","data":0},"Volume":{"type":"d","data":1},
           "Metadata":{"type":"s","data":"x"}}]})"},
      {"not JSON", "Call failed: No such object"},
      {"bytes after the reply", get_all_reply("Playing", kSongMetadata) + "x"},
      {"two replies", R"({"type":"a{sv}","data":[{},{}]})"},
      {"no reply", R"({"type":"a{sv}","data":[]})"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_player_properties(c.reply)) << c.what;
  }
}

TEST(State, OneQuestionInTheSteadyStateGivesTheFieldByFieldSnapshot) {
  ScriptedRunner by_fields;
  script_player(by_fields, "spotify", kSong);
  by_fields.on("playerctl -p spotify position", "61.250000", true);
  by_fields.on("playerctl -p spotify volume", "0.640000", true);
  by_fields.on("playerctl -p spotify metadata xesam:lyrics",
               "line one\nline two", true);
  Json expected = SpotifyBridge(by_fields, SnapshotRead::kFieldByField).state();

  ScriptedRunner r;
  r.on(kList, "spotify", true);
  r.on(ask_all_line("spotify"), get_all_reply("Playing", kSongMetadata), true);
  Json s = SpotifyBridge(r).state();
  EXPECT_EQ(s, expected);
  EXPECT_EQ(s["lyrics"], "line one\nline two");
  EXPECT_EQ(r.lines(),
            (std::vector<std::string>{kList, ask_all_line("spotify")}));
  EXPECT_EQ(r.calls()[1].limit, 2500ms);
}

TEST(State, OneQuestionKeepsEveryRuleOfTheSnapshot) {
  struct Case {
    const char* what;
    Json metadata;
    const char* volume;
    const char* title;
    const char* artist;
    bool ad;
    double duration;
    double want_volume;
    const char* lyrics;
  } cases[] = {
      {"nothing loaded", Json(), "0.5", "Spotify connected",
       "Play something in Spotify", false, 0, 0.5, ""},
      {"advert by track id",
       Json::parse(R"({"mpris:trackid":{"type":"o","data":"/com/spotify/ad/77"},
           "mpris:artUrl":{"type":"s","data":"https://a/cover"},
           "xesam:url":{"type":"s","data":"https://open.spotify.com/ad/77"},
           "mpris:length":{"type":"t","data":30000000}})"),
       "1.7", "Advertisement", "Spotify", true, 30, 1, ""},
      {"title only, padded; lyrics under the last key",
       Json::parse(R"({"xesam:title":{"type":"s","data":"  Buy now \n"},
           "xesam:artist":{"type":"as","data":[]},
           "xesam:asText":{"type":"s","data":"   "},
           "lyrics":{"type":"s","data":" la la "}})"),
       "-0.2", "Buy now", "Spotify", true, 0, 0, "la la"},
      {"volume rounded as playerctl prints it",
       Json::parse(R"({"xesam:title":{"type":"s","data":"T"},
           "xesam:artist":{"type":"as","data":["A"]},
           "mpris:length":{"type":"x","data":1}})"),
       "0.30000000000000004", "T", "A", false, 0.000001, 0.3, ""},
  };
  for (const auto& c : cases) {
    ScriptedRunner r;
    r.on(kList, "spotify", true);
    r.on(ask_all_line("spotify"),
         get_all_reply("Paused", c.metadata, "", "1000001", c.volume), true);
    Json s = SpotifyBridge(r).state();
    EXPECT_EQ(s["title"], c.title) << c.what;
    EXPECT_EQ(s["artist"], c.artist) << c.what;
    EXPECT_EQ(s["ad"], c.ad) << c.what;
    if (c.ad) EXPECT_EQ(s["art"], "") << c.what;
    if (c.ad) EXPECT_EQ(s["url"], "") << c.what;
    EXPECT_EQ(s["duration"].get<double>(), c.duration) << c.what;
    EXPECT_EQ(s["volume"].get<double>(), c.want_volume) << c.what;
    EXPECT_EQ(s["position"].get<double>(), 1.000001) << c.what;
    EXPECT_EQ(s["lyrics"], c.lyrics) << c.what;
    EXPECT_EQ(s["status"], "Paused") << c.what;
    EXPECT_EQ(r.lines().size(), 2u) << c.what;
  }
}

TEST(State, FieldByFieldWhenTheOneQuestionFailsOrIsNotUnderstood) {
  struct Case {
    const char* what;
    std::string reply;
    bool ok;
  } cases[] = {
      {"refused (stale registration)", "", false},
      {"busctl prints but fails", get_all_reply("Playing", kSongMetadata),
       false},
      {"status refused while metadata answers",
       get_all_reply("", kSongMetadata), true},
      {"unreadable answer", "{\"type\":", true},
  };
  for (const auto& c : cases) {
    ScriptedRunner r;
    script_player(r, "spotify", kSong, "Paused");
    r.on("playerctl -p spotify position", "3.000000", true);
    r.on("playerctl -p spotify volume", "0.500000", true);
    r.on(ask_all_line("spotify"), c.reply, c.ok);
    Json s = SpotifyBridge(r).state();
    EXPECT_EQ(s["status"], "Paused") << c.what;
    EXPECT_EQ(s["title"], "Harbour Lights") << c.what;
    EXPECT_EQ(s["position"].get<double>(), 3.0) << c.what;
    std::vector<std::string> lines = r.lines();
    ASSERT_GE(lines.size(), 4u) << c.what;
    // The list once, the one question, then the probe and the reads of the
    // field-by-field snapshot on the names already found.
    EXPECT_EQ(lines[0], kList) << c.what;
    EXPECT_EQ(lines[1], ask_all_line("spotify")) << c.what;
    EXPECT_EQ(lines[2], "playerctl -p spotify status") << c.what;
    // No second list before the probe; the four rediscoveries are the
    // field-by-field reads' own, one per missing lyrics key.
    EXPECT_EQ(r.count(kList), 1u + 4u) << c.what;
  }
}

TEST(State, OnlyTheFirstListedPlayerIsAskedInOneQuestion) {
  // A stale registration listed first: its one question fails, and the
  // field-by-field probe finds the live player behind it.
  ScriptedRunner r;
  r.on(kList, "spotify\nspotify.instance2", true);
  r.on("playerctl -p spotify.instance2 status", "Playing", true);
  r.on("playerctl -p spotify.instance2 metadata xesam:title", "Song", true);
  Json s = SpotifyBridge(r).state();
  EXPECT_EQ(s["running"], true);
  EXPECT_EQ(s["title"], "Song");
  EXPECT_EQ(r.count(ask_all_line("spotify")), 1u);
  EXPECT_EQ(r.count(ask_all_line("spotify.instance2")), 0u);
}

TEST(State, PlayersSeenOnlyOnTheBusAreNotAskedInOneQuestion) {
  // playerctl lists nothing (missing, or racing Spotify's start): the bus's
  // own answer must not make a player look reachable when no playerctl
  // order could reach it.
  ScriptedRunner r;
  r.on(kList, "", false);
  r.on(kBusList, "org.mpris.MediaPlayer2.spotify 977 spotify user :1.9 - - -",
       true);
  r.on(ask_all_line("spotify"), get_all_reply("Playing", kSongMetadata), true);
  Json s = SpotifyBridge(r).state();
  EXPECT_EQ(s["running"], false);
  EXPECT_EQ(s["reason"], "closed");
  EXPECT_EQ(r.count(ask_all_line("spotify")), 0u);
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
  r.on("playerctl -p spotify status", "Stopped", false);
  EXPECT_EQ(SpotifyBridge(r).state()["status"], "Stopped");
}

TEST(Control, CommandsMapToPlayerctlArguments) {
  const std::pair<const char*, const char*> cases[] = {
      {"playpause", "play-pause"}, {"next", "next"},
      {"previous", "previous"},    {"volup", "volume 0.05+"},
      {"voldown", "volume 0.05-"},
  };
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
  script_player(r, "spotify", {});
  r.on("playerctl -p spotify position 12.500", "", true);
  r.on("playerctl -p spotify volume 1.000", "", true);
  SpotifyBridge bridge(r);
  EXPECT_TRUE(bridge.seek(12.5).ok());
  EXPECT_TRUE(bridge.volume(1.7).ok());

  Status seek_failed = bridge.seek(99999);
  ASSERT_FALSE(seek_failed.ok());
  EXPECT_EQ(seek_failed.error(), "Seek failed");
  EXPECT_EQ(r.count("playerctl -p spotify position 99999.000"), 1u);
  Status volume_failed = bridge.volume(-0.2);
  ASSERT_FALSE(volume_failed.ok());
  EXPECT_EQ(volume_failed.error(), "Volume failed");
  EXPECT_EQ(r.count("playerctl -p spotify volume 0.000"), 1u);

  ScriptedRunner closed;
  SpotifyBridge nobody(closed);
  EXPECT_EQ(nobody.seek(1).error(), kNotConnected);
  EXPECT_EQ(nobody.volume(1).error(), kNotConnected);
}

// The routes through the real server, with the scripted runner behind them.
class BridgeRoutes : public ServiceFixture {
 protected:
  void SetUp() override {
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
  for (const auto& [target, line] : cases) {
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

}  // namespace
}  // namespace quillmere::testing
