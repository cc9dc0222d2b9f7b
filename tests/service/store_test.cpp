// The settings and library store through its routes, with real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "service_fixture.h"
#include "wired_service.h"

namespace quillmere::testing {
namespace {

// Every setting with its default, in the order the saved `settings` object
// lists them. Written out here rather than taken from the settings table, so
// a changed default or order fails.
const Json& expected_defaults() {
  // Parsed once, on the first call, and shared by reference after that. The comparisons that use
  // it are order-sensitive, so moving a member here changes what the tests accept.
  static const Json defaults = Json::parse(R"({
      "theme": "midnight", "accent": "violet", "motion": "full",
      "textSize": "normal", "ambient": true, "visualizer": true,
      "scrollRows": 1.66666666667, "smoothScroll": true,
      "startupView": "player", "launchSpotify": true, "alwaysOnTop": false,
      "rememberWindow": true, "startFullscreen": false, "showDetails": true,
      "upNext": true, "shortcuts": true, "spotifyApp": "",
      "onlineLyrics": false, "trayIcon": true, "songNotifications": false})");
  return defaults;
}

// What the page is told: the stored settings and whether the autostart entry
// is there, which the settings file never holds.
Json with_autostart(Json settings, bool on) {
  // Works on its own copy, so the shared defaults stay without this key. A new key goes to the end
  // of an ordered object, so a reply compared with the result must list startWithComputer last.
  settings["startWithComputer"] = on;
  return settings;
}

// The most liked songs and playlists that one save keeps. full_liked_list builds exactly kLikedCap
// entries, so the full-library test fills the list without losing any to the cut.
constexpr size_t kLikedCap = 5000;
constexpr size_t kPlaylistsCap = 500;

// Short names for the fixture's data file helpers. They reach the files directly, past the
// service, so a test can plant content before a request and see afterwards exactly what was
// stored.
class Store : public ServiceFixture {
 protected:
  std::filesystem::path file(const char* name) const { return data_file(name); }
  std::string read(const char* name) const { return read_data_file(name); }
  void write(const char* name, const std::string& text) const {
    write_data_file(name, text);
  }

  // The body is the whole request, sent as it stands. Callers write the outer "settings" or
  // "complete" member themselves.
  Json save_settings(const std::string& body) {
    return json_of(post("/api/preferences", body));
  }
};

// One change and the answer it should get. `settings` holds only the inner object, which the loop
// wraps as {"settings":...} before sending.
struct Validation {
  const char* settings;
  const char* message;  // empty when accepted
};

TEST_F(Store, ValidationRules) {
  // The rows pair values on both sides of a rule: 4 and 0.5 pass while 4.01 and 0.49 do not, so
  // both ends of the scroll range are included. Numeric text such as " 3.5 " passes, but "nan"
  // counts as no number.
  const Validation cases[] = {
      {R"({"theme":"oled","foo":1})", ""},
      {R"({"theme":"purple"})", "Invalid theme"},
      {R"({"accent":"mint","motion":"gentle","textSize":"large","startupView":"liked"})",
       ""},
      {R"({"accent":"red"})", "Invalid accent"},
      {R"({"motion":1})", "Invalid motion"},
      {R"({"textSize":null})", "Invalid textSize"},
      {R"({"startupView":"search"})", "Invalid startupView"},
      {R"({"ambient":"true"})", "Invalid ambient"},
      {R"({"visualizer":1})", "Invalid visualizer"},
      {R"({"alwaysOnTop":false,"shortcuts":true})", ""},
      {R"({"trayIcon":false,"songNotifications":true})", ""},
      {R"({"trayIcon":"off"})", "Invalid trayIcon"},
      {R"({"songNotifications":1})", "Invalid songNotifications"},
      {R"({"scrollRows":4})", ""},
      {R"({"scrollRows":0.5})", ""},
      {R"({"scrollRows":4.01})", "Scroll distance must be between 0.5 and 4"},
      {R"({"scrollRows":0.49})", "Scroll distance must be between 0.5 and 4"},
      {R"({"scrollRows":"2"})", ""},
      {R"({"scrollRows":" 3.5 "})", ""},
      {R"({"scrollRows":"two"})", "Scroll distance must be a number"},
      {R"({"scrollRows":"nan"})", "Scroll distance must be a number"},
      {R"({"scrollRows":null})", "Scroll distance must be a number"},
      {R"({"spotifyApp":""})", ""},
      {R"({"spotifyApp":"flatpak"})", ""},
      {R"({"spotifyApp":"Flatpak"})", "Invalid Spotify app"},
      {R"({"spotifyApp":"abcdefghijklmnopqrstu"})", "Invalid Spotify app"},
      {R"({"spotifyApp":"snap-1"})", "Invalid Spotify app"},
      {R"({"spotifyApp":3})", "Invalid Spotify app"},
      // The first refused member ends the change, in body order.
      {R"({"theme":"bad","accent":"bad"})", "Invalid theme"},
      {R"({"accent":"bad","theme":"bad"})", "Invalid accent"},
  };
  for (const auto& c : cases) {
    // Each case starts without the file, so its presence afterwards shows what this case alone
    // did. A file left by an earlier accepted case would make the next refused one fail.
    std::filesystem::remove(file("preferences.json"));
    auto reply =
        save_settings(std::string(R"({"settings":)") + c.settings + "}");
    // An empty message marks a change that must be accepted and written. The others fall through
    // to the refusal checks.
    if (*c.message == '\0') {
      EXPECT_EQ(reply["ok"], true) << c.settings << " " << reply.dump();
      EXPECT_TRUE(std::filesystem::exists(file("preferences.json")))
          << c.settings;
      continue;
    }
    EXPECT_EQ(reply["ok"], false) << c.settings;
    EXPECT_EQ(reply["message"], c.message) << c.settings;
    // A refused change must not leave a file behind, not even one holding only defaults.
    EXPECT_FALSE(std::filesystem::exists(file("preferences.json")))
        << c.settings;
  }
}

TEST_F(Store, NonObjectSettingsAreRefused) {
  auto reply = save_settings(R"({"settings":[1,2]})");
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["message"], "Invalid settings");
}

TEST_F(Store, SavedValuesAndExtraKeys) {
  auto reply = save_settings(
      R"({"settings":{"theme":"oled","foo":1,"scrollRows":"2"}})");
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["settings"]["theme"], "oled");
  // The text "2" comes back as a number. JSON text never equals a number, so this fails if the
  // string is passed through unconverted.
  EXPECT_EQ(reply["settings"]["scrollRows"], 2.0);
  // An unknown key sent by the page does not refuse the change, but it is dropped. Unknown keys
  // already in the file are treated differently, see StoredOrderAndUnknownKeysAreKept.
  EXPECT_FALSE(reply["settings"].contains("foo"));
  EXPECT_EQ(reply["setupComplete"], false);
}

TEST_F(Store, CompleteOnlyOnTheJsonLiteralTrue) {
  // The values are raw JSON, so the first is the text "true" with its quotes, not the literal. No
  // row may set the flag, since a later one would then read true as well.
  for (const char* value : {R"("true")", "1", "null", "false"}) {
    auto reply = save_settings(std::string(R"({"complete":)") + value + "}");
    EXPECT_EQ(reply["setupComplete"], false) << value;
  }
  auto done = save_settings(R"({"complete":true})");
  EXPECT_EQ(done["setupComplete"], true);
  // Never set back to false.
  auto again =
      save_settings(R"({"complete":false,"settings":{"theme":"warm"}})");
  EXPECT_EQ(again["setupComplete"], true);
}

// The window says whether the desktop decides what stays on top; the page
// reads it beside the settings, and no request can set it or store it.
TEST_F(Store, TheDesktopsSayOnTopIsReadOnlyBesideTheSettings) {
  EXPECT_EQ(json_of(get("/api/preferences"))["alwaysOnTopByDesktop"], false);
  // Set on the running service's own store, as no route can do it. The next GET has to show it
  // without a restart.
  service().store().set_on_top_by_desktop(true);
  EXPECT_EQ(json_of(get("/api/preferences"))["alwaysOnTopByDesktop"], true);
  // The name is tried in both places, beside the settings and inside them. The alwaysOnTop next to
  // it is a real setting, so the request as a whole succeeds and only the read-only name is
  // ignored.
  auto saved = save_settings(
      R"({"alwaysOnTopByDesktop":false,"settings":{"alwaysOnTopByDesktop":false,"alwaysOnTop":true}})");
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  EXPECT_EQ(saved["alwaysOnTopByDesktop"], true);
  EXPECT_FALSE(saved["settings"].contains("alwaysOnTopByDesktop"));
  // Searching the raw text finds the name at any depth. The shorter "ByDesktop" cannot match the
  // ordinary alwaysOnTop key, which is in the file.
  EXPECT_EQ(read("preferences.json").find("ByDesktop"), std::string::npos);
}

TEST_F(Store, CompleteAloneWritesTheFullDefaultsInTableOrder) {
  ASSERT_EQ(save_settings(R"({"complete":true})")["ok"], true);
  // Compared as text because parsing would hide the layout: two spaces for each level, and the
  // settings in front with theme and accent first.
  std::string expected_start =
      "{\n  \"settings\": {\n    \"theme\": \"midnight\",\n"
      "    \"accent\": \"violet\",\n";
  std::string text = read("preferences.json");
  EXPECT_EQ(text.substr(0, expected_start.size()), expected_start) << text;
  EXPECT_NE(text.back(), '\n');
  // The closing brace in the pattern makes setupComplete the last member of the file, and the line
  // start with two spaces puts it at the top level.
  EXPECT_NE(text.find("\n  \"setupComplete\": true\n}"), std::string::npos)
      << text;
  // Ordered JSON: equal means the same keys and values in the same order.
  EXPECT_EQ(Json::parse(text)["settings"], expected_defaults());
}

TEST_F(Store, AFreshHomeReadsTheDefaults) {
  auto reply = json_of(get("/api/preferences"));
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["settings"], with_autostart(expected_defaults(), false));
  EXPECT_EQ(reply["setupComplete"], false);
}

TEST_F(Store, StoredOrderAndUnknownKeysAreKept) {
  // The file starts with an unknown member at each level, and with accent ahead of theme, which is
  // the reverse of the table. A save of one unrelated setting then shows what is moved and what
  // stays.
  write(
      "preferences.json",
      R"({"geometry":"AAA","settings":{"zeta":1,"accent":"pink","theme":"warm"},"other":[1]})");
  ASSERT_EQ(save_settings(R"({"settings":{"motion":"off"}})")["ok"], true);
  auto stored = Json::parse(read("preferences.json"));
  std::vector<std::string> top;
  for (const auto& [k, v] : stored.items()) top.push_back(k);
  // The whole list is compared, so this also shows that a save without "complete" adds no
  // setupComplete member to a file that lacks one.
  EXPECT_EQ(top, (std::vector<std::string>{"geometry", "settings", "other"}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : stored["settings"].items()) keys.push_back(k);
  // Known keys are put back in table order: the file had zeta, accent, theme, and the rewritten
  // object starts with theme.
  EXPECT_EQ(keys.front(), "theme");
  EXPECT_EQ(keys.back(), "zeta");  // unknown stored keys follow the table
  EXPECT_EQ(stored["settings"]["theme"], "warm");
  EXPECT_EQ(stored["settings"]["accent"], "pink");
  EXPECT_EQ(stored["settings"]["motion"], "off");
}

TEST_F(Store, WrittenFilesAreUtf8AndPrivate) {
  ASSERT_EQ(json_of(post("/api/library",
                         R"({"liked":[{"title":"Für Elise"}]})"))["ok"],
            true);
  std::string text = read("liked.json");
  EXPECT_EQ(text, "[\n  {\n    \"title\": \"Für Elise\"\n  }\n]");
  struct stat st {};
  ASSERT_EQ(::stat(file("liked.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The temporary file beside liked.json must be gone once the save has been answered.
  EXPECT_FALSE(std::filesystem::exists(file("liked.tmp")));
}

// Gives 0 when the path cannot be read, so a missing folder fails a comparison with 0700 instead
// of passing unnoticed. The wide mask keeps the setuid, setgid and sticky bits, so one of those
// being set fails it too.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Other accounts must not even list the names in the data folder or the log
// folder, whatever the umask says.
TEST_F(Store, TheDataAndLogFoldersAreMadeForTheOwnerOnly) {
  // With this umask a folder made the ordinary way ends up 0755, so 0700 can only come from an
  // explicit choice. The umask belongs to the whole process, so it is put back before the first
  // ASSERT, which could leave the test early.
  const mode_t old_mask = ::umask(022);
  auto saved = post("/api/preferences", R"({"settings":{"theme":"oled"}})");
  ::umask(old_mask);
  ASSERT_EQ(json_of(saved)["ok"], true);
  EXPECT_EQ(mode_of(paths().data_dir), 0700u);
  EXPECT_EQ(mode_of(paths().log_file.parent_path()), 0700u);
}

// Folders an older version made with the umask are closed at the next start.
TEST(PrivateFolders, AreTightenedAtStart) {
  // The folders must exist with open modes before the server starts, so this test builds its own
  // home and calls start_server itself instead of using the Store fixture.
  TempHome home;
  Paths paths = home.paths(ServiceFixture::built_web_dir());
  const auto log_dir = paths.log_file.parent_path();
  for (const auto& dir : {paths.data_dir, log_dir}) {
    std::filesystem::create_directories(dir);
    // Set explicitly because create_directories is subject to the umask of whoever runs the tests.
    // The check below makes sure that the starting point really is 0755.
    std::filesystem::permissions(dir, std::filesystem::perms(0755));
    ASSERT_EQ(mode_of(dir), 0755u) << dir;
  }
  // A file already in the folder shows that closing it to others does not replace or empty it.
  std::ofstream(paths.data_dir / "spotify.json") << "{}";
  PosixCommandRunner runner;
  CurlHttpClient http;
  SteadyClock clock;
  auto started = start_server({runner, http, clock, paths}, 0);
  ASSERT_TRUE(started) << started.error();
  started->server_close();
  EXPECT_EQ(mode_of(paths.data_dir), 0700u);
  EXPECT_EQ(mode_of(log_dir), 0700u);
  EXPECT_TRUE(std::filesystem::exists(paths.data_dir / "spotify.json"));
}

TEST_F(Store, DamagedWrongKindAndMissingFilesReadAsEmpty) {
  // The kinds of damage are a wrong top-level type, an object cut off in the middle, a settings
  // member that is not an object, bytes that are not UTF-8, and the same sort of trouble in the
  // two library files.
  const std::pair<const char*, const char*> files[] = {
      {"preferences.json", "[1,2,3]"},
      {"preferences.json", "{\"settings\": {\"theme\": \"oled\""},
      {"preferences.json", "{\"settings\":\"oled\",\"setupComplete\":true}"},
      {"preferences.json", "\xff\xfe{}"},
      {"liked.json", "{\"a\":1}"},
      {"playlists.json", "not json"},
  };
  for (const auto& [name, text] : files) {
    // Only one file exists in each round, so the library checks also cover a missing file while
    // the preferences are damaged, and the other way round.
    std::filesystem::remove_all(paths().data_dir);
    write(name, text);
    auto prefs = json_of(get("/api/preferences"));
    EXPECT_EQ(prefs["settings"], with_autostart(expected_defaults(), false))
        << name << ": " << text;
    auto library = json_of(get("/api/library"));
    EXPECT_EQ(library["liked"], Json::array()) << name;
    EXPECT_EQ(library["playlists"], Json::array()) << name;
    // Falling back to defaults must not repair the file: the damaged text stays byte for byte, so
    // a user can still rescue it by hand.
    EXPECT_EQ(read(name), text) << "a read must not touch the file";
  }
  // A hand-edited non-object settings member still counts its setup flag.
  EXPECT_EQ(json_of(get("/api/preferences"))["setupComplete"], false);
}

TEST_F(Store, ReadsNeverCreateTheDataFolder) {
  auto prefs = json_of(get("/api/preferences"));
  EXPECT_EQ(prefs["settings"], with_autostart(expected_defaults(), false));
  EXPECT_EQ(prefs["setupComplete"], false);
  json_of(get("/api/library"));
  // The answers above come from defaults alone. Creating the folder is left to the first save.
  EXPECT_FALSE(std::filesystem::exists(paths().data_dir));
}

TEST_F(Store, LibraryCapsKeepTheFirstEntries) {
  // Both lists go over their cap, 6000 against 5000 and 600 against 500. The numbered titles and
  // uris show which end is cut.
  Json liked = Json::array();
  for (int i = 0; i < 6000; ++i)
    liked.push_back({{"title", "t" + std::to_string(i)}});
  Json playlists = Json::array();
  for (int i = 0; i < 600; ++i)
    playlists.push_back({{"uri", "u" + std::to_string(i)}});
  auto reply = json_of(post(
      "/api/library", Json{{"liked", liked}, {"playlists", playlists}}.dump()));
  ASSERT_EQ(reply["ok"], true) << reply.dump().substr(0, 200);
  // ASSERT, because the lines below index into the list. With 5000 kept, the last index is 4999
  // and must still hold t4999, so the surplus came off the end.
  ASSERT_EQ(reply["liked"].size(), kLikedCap);
  EXPECT_EQ(reply["liked"][0]["title"], "t0");
  EXPECT_EQ(reply["liked"][4999]["title"], "t4999");
  ASSERT_EQ(reply["playlists"].size(), kPlaylistsCap);
  EXPECT_EQ(reply["playlists"][499]["uri"], "u499");
}

// Liked songs as the page builds them, with long titles in several scripts.
Json full_liked_list() {
  // The words rotate with the index: entry 0 has words 0 and 1 in its title, 2 and 3 as artists
  // and 4 as album. That pattern repeats every six entries, so the "(Live n)" number is what keeps
  // the titles distinct.
  const char* words[] = {
      "Пётр Ильич Чайковский",  "東京スカパラダイスオーケストラ",
      "Sigur Rós — Hoppípolla", "Beyoncé ft. Ña Ñandú",
      "🎵 Ελληνικά τραγούδια 🎶", "موسيقى عربية جميلة"};
  Json liked = Json::array();
  for (size_t i = 0; i < kLikedCap; ++i) {
    std::string title = std::string(words[i % 6]) + " · " + words[(i + 1) % 6] +
                        " (Live " + std::to_string(i) + ")";
    liked.push_back(
        {{"title", title},
         {"artist",
          std::string(words[(i + 2) % 6]) + ", " + words[(i + 3) % 6]},
         {"album", words[(i + 4) % 6]},
         {"art", "https://i.scdn.co/image/ab67616d00001e02" +
                     std::to_string(1000000000 + i)},
         {"url", "spotify:track:" + std::to_string(4000000000u + i)},
         {"addedAt", 1765800000000 + static_cast<int64_t>(i)}});
  }
  return liked;
}

TEST_F(Store, AFullLibraryOverOneMebibyteSavesAndReadsBackWhole) {
  Json liked = full_liked_list();
  std::string body = Json{{"liked", liked}}.dump();
  // Guards the test itself: with shorter words the body could drop below 1 MiB, and the test would
  // pass without having sent a large one.
  ASSERT_GT(body.size(), 1048576u) << "the list must be bigger than 1 MiB";
  auto saved = json_of(post("/api/library", body));
  ASSERT_EQ(saved["ok"], true) << saved.dump().substr(0, 300);
  // The same list is compared three times, in the reply to the save, in a later read and in the
  // file, so a loss can be placed at one of these steps.
  EXPECT_EQ(saved["liked"], liked);
  auto read_back = json_of(get("/api/library"));
  EXPECT_EQ(read_back["liked"], liked);
  EXPECT_EQ(Json::parse(read("liked.json")), liked);
}

TEST_F(Store, TheLibraryBodyBoundsHoldAtTheirEdges) {
  std::string value = R"({"liked":[{"title":"edge"}]})";
  // Spaces after a JSON value are legal, so they set the size without changing the content. The
  // value is 28 bytes, so 3999971 spaces bring the body to 3999999, the largest size accepted.
  std::string largest = value + std::string(3999999 - value.size(), ' ');
  auto accepted = json_of(post("/api/library", largest));
  EXPECT_EQ(accepted["ok"], true) << accepted.dump().substr(0, 300);
  EXPECT_EQ(accepted["liked"][0]["title"], "edge");
  // One more space makes 4000000 bytes. The JSON is still valid, so only the size can be the
  // reason for the refusal.
  auto refused = json_of(post("/api/library", largest + " "));
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["message"], "Invalid request size");
}

TEST_F(Store, LibraryMembersThatAreNotArraysLeaveTheirFiles) {
  ASSERT_EQ(
      json_of(post("/api/library", R"({"liked":[1],"playlists":[2]})"))["ok"],
      true);
  // A member of the wrong kind is skipped rather than refused: liked keeps [1], while playlists in
  // the same request is replaced by [3].
  auto reply =
      json_of(post("/api/library", R"({"liked":"text","playlists":[3]})"));
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["liked"], Json::parse("[1]"));
  EXPECT_EQ(reply["playlists"], Json::parse("[3]"));
  // An empty array is a real value and clears the list. A member left out, like playlists here,
  // keeps what was stored.
  auto only_liked = json_of(post("/api/library", R"({"liked":[]})"));
  EXPECT_EQ(only_liked["liked"], Json::array());
  EXPECT_EQ(only_liked["playlists"], Json::parse("[3]"));
}

TEST_F(Store, BodyGuard) {
  struct Case {
    const char* target;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* message;
  };
  std::string own = "http://127.0.0.1:" + std::to_string(port());
  // The 32768 spaces are not JSON either, so "Invalid request size" shows that the size is judged
  // before the body is parsed. An origin with a slash at its end is refused too, so it has to
  // match exactly.
  const Case cases[] = {
      {"/api/library", "[1]", {}, "Invalid body"},
      {"/api/library", "\"text\"", {}, "Invalid body"},
      {"/api/library", "{\"liked\":", {}, "Invalid body"},
      {"/api/preferences", "{\"settings\":\"\xff\"}", {}, "Invalid body"},
      {"/api/preferences",
       "{}",
       {{"Origin", "http://evil.example"}},
       "Invalid origin"},
      {"/api/preferences", "{}", {{"Origin", own + "/"}}, "Invalid origin"},
      {"/api/preferences", std::string(32768, ' '), {}, "Invalid request size"},
  };
  for (const auto& c : cases) {
    auto reply = json_of(post(c.target, c.body, c.headers));
    EXPECT_EQ(reply["ok"], false) << c.target << " " << c.body.substr(0, 40);
    EXPECT_EQ(reply["message"], c.message)
        << c.target << " " << c.body.substr(0, 40);
  }
  // Checked once after the loop, as a single refused request that made the folder would show here.
  EXPECT_FALSE(std::filesystem::exists(paths().data_dir));
  // Content-Length 0 is too small for both store routes.
  for (const char* target : {"/api/library", "/api/preferences"}) {
    // Goes through http rather than post so that the test states the Content-Length itself.
    auto reply =
        json_of(http(port(), "POST", target, {{"Content-Length", "0"}}));
    EXPECT_EQ(reply["message"], "Invalid request size") << target;
  }
  // The same POST from our own origin, or with none, is accepted.
  EXPECT_EQ(json_of(post("/api/preferences", "{}", {{"Origin", own}}))["ok"],
            true);
  EXPECT_EQ(json_of(post("/api/preferences", "{}"))["ok"], true);
  // Just under the preferences bound is still accepted.
  std::string padded = "{}" + std::string(32767 - 2, ' ');
  // "{}" and 32765 spaces make 32767 bytes, one less than the refused size above.
  EXPECT_EQ(json_of(post("/api/preferences", padded))["ok"], true);
}

TEST_F(Store, GeometryIsKeptBesideTheSettings) {
  ASSERT_EQ(save_settings(R"({"settings":{"theme":"ocean"}})")["ok"], true);
  // Called on the store directly, not through a route. The settings are saved first, so this shows
  // that writing the geometry into the same file keeps what is already there.
  ASSERT_TRUE(service().store().remember_geometry("AdnQywADAAA="));
  auto stored = Json::parse(read("preferences.json"));
  EXPECT_EQ(stored["geometry"], "AdnQywADAAA=");
  EXPECT_EQ(stored["settings"]["theme"], "ocean");
  EXPECT_EQ(service().store().prefs()["theme"], "ocean");
}

TEST_F(Store, TypedReadsFallBackToTheDefaultForAValueOfTheWrongKind) {
  struct Case {
    const char* file;
    bool on_top, remember, full_screen;
    const char* app;
    bool setup;
    const char* geometry;
  };
  // The rows are an empty object, which gives the defaults, then right kinds, then wrong kinds,
  // then a settings member that is text. In the last one setupComplete still counts, because it
  // lies outside the damaged member.
  const Case cases[] = {
      {"{}", false, true, false, "", false, ""},
      {R"({"settings":{"alwaysOnTop":true,"rememberWindow":false,)"
       R"("startFullscreen":true,"spotifyApp":"snap"},)"
       R"("setupComplete":true,"geometry":"AdnQ"})",
       true, false, true, "snap", true, "AdnQ"},
      {R"({"settings":{"alwaysOnTop":"yes","rememberWindow":0,)"
       R"("startFullscreen":null,"spotifyApp":7},)"
       R"("setupComplete":"true","geometry":42})",
       false, true, false, "", false, ""},
      {R"({"settings":"oled","setupComplete":true})", false, true, false, "",
       true, ""},
  };
  // One store serves all rows while the file is changed underneath it, so each getter has to
  // answer from the current file and not from values read earlier.
  const SettingsStore& store = service().store();
  for (const Case& c : cases) {
    write("preferences.json", c.file);
    EXPECT_EQ(store.always_on_top(), c.on_top) << c.file;
    EXPECT_EQ(store.remember_window(), c.remember) << c.file;
    EXPECT_EQ(store.start_fullscreen(), c.full_screen) << c.file;
    EXPECT_EQ(store.spotify_app(), c.app) << c.file;
    EXPECT_EQ(store.setup_complete(), c.setup) << c.file;
    EXPECT_EQ(store.saved_geometry(), c.geometry) << c.file;
    EXPECT_EQ(read("preferences.json"), c.file) << "a read must not write";
  }
}

// The startWithComputer switch is backed by a desktop entry file rather than by a stored value, so
// these tests compare what the service reports with whether that file exists.
class Autostart : public Store {
 protected:
  // The entry is outside the data folder, in an autostart folder beside it under the same parent.
  std::filesystem::path entry() const {
    return paths().data_dir.parent_path() / "autostart" /
           "com.quillmere.Player.desktop";
  }
  // Asks through the route, as the page does. get<bool> throws if the value is not a boolean,
  // which fails the test.
  bool reported() {
    return json_of(get("/api/preferences"))["settings"]["startWithComputer"]
        .get<bool>();
  }
};

TEST_F(Autostart, TheSwitchWritesAndRemovesTheEntryAndNothingElseKeepsIt) {
  ASSERT_FALSE(reported());
  auto on = save_settings(R"({"settings":{"startWithComputer":true}})");
  ASSERT_EQ(on["ok"], true) << on;
  EXPECT_EQ(on["settings"]["startWithComputer"], true);
  ASSERT_TRUE(std::filesystem::is_regular_file(entry()));
  std::ifstream in(entry());
  std::stringstream text;
  text << in.rdbuf();
  // The newlines on both sides make this a whole line, so the command has no arguments after it.
  EXPECT_NE(text.str().find("\nExec=quillmere\n"), std::string::npos)
      << text.str();
  // The reply lists the switch among the settings, but the file must not, or the two could
  // disagree once the entry is removed by other means.
  EXPECT_FALSE(Json::parse(read("preferences.json"))["settings"].contains(
      "startWithComputer"));

  auto off = save_settings(R"({"settings":{"startWithComputer":false}})");
  ASSERT_EQ(off["ok"], true) << off;
  EXPECT_EQ(off["settings"]["startWithComputer"], false);
  EXPECT_FALSE(std::filesystem::exists(entry()));
  // Saving other settings with the switch off again is no error.
  EXPECT_EQ(save_settings(R"({"settings":{"startWithComputer":false}})")["ok"],
            true);
}

TEST_F(Autostart, TheSwitchFollowsTheEntryNotTheSettingsFile) {
  ASSERT_EQ(save_settings(R"({"settings":{"startWithComputer":true}})")["ok"],
            true);
  // Removed without telling the service, as a desktop tool might do. The next read has to notice.
  std::filesystem::remove(entry());
  EXPECT_FALSE(reported());
  // A hand-edited settings file does not turn it on either.
  write("preferences.json", R"({"settings":{"startWithComputer":true}})");
  EXPECT_FALSE(reported());
  // An entry put there by hand (or left by an earlier run) turns it on.
  std::ofstream(entry()) << "[Desktop Entry]\n";
  // The planted entry holds nothing but its heading, so the file being there is enough and its
  // content is not judged.
  EXPECT_TRUE(reported());
}

TEST_F(Autostart, AnEntryThatCannotBeWrittenSavesNothing) {
  ASSERT_EQ(save_settings(R"({"settings":{"theme":"warm"}})")["ok"], true);
  // A file where the autostart folder should be.
  std::ofstream(entry().parent_path()) << "";
  // The theme alone would be accepted. It is sent with the switch to show that the change is saved
  // as a whole or not at all.
  auto reply = save_settings(
      R"({"settings":{"theme":"oled","startWithComputer":true}})");
  EXPECT_EQ(reply["ok"], false);
  EXPECT_NE(reply["message"].get<std::string>().find("autostart entry"),
            std::string::npos)
      << reply;
  // Still the value from before. Storing the settings first and then failing on the entry would
  // leave "oled" here.
  EXPECT_EQ(Json::parse(read("preferences.json"))["settings"]["theme"], "warm");
  EXPECT_FALSE(reported());
}

TEST_F(Autostart, TheSwitchTakesOnlyABoolean) {
  auto reply = save_settings(R"({"settings":{"startWithComputer":"yes"}})");
  EXPECT_EQ(reply["message"], "Invalid startWithComputer");
  EXPECT_FALSE(std::filesystem::exists(entry()));
}

TEST_F(Autostart, TheEntryIsAValidDesktopEntryThatStartsQuillmereBare) {
  ASSERT_EQ(save_settings(R"({"settings":{"startWithComputer":true}})")["ok"],
            true);
  // 2>&1 is needed because popen reads only standard output. The test depends on
  // desktop-file-validate being installed: without it the shell gives a non-zero status and the
  // test fails.
  const std::string command =
      "desktop-file-validate '" + entry().string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string said;
  char buffer[256];
  // fread returns 0 at the end of the output, which ends the loop. Reading to the end first lets
  // the tool finish writing before pclose waits for it.
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
    said.append(buffer, n);
  }
  EXPECT_EQ(::pclose(pipe), 0) << said;
  // Checked besides the exit status, so that a remark from the tool fails the test even when it
  // exits with 0.
  EXPECT_EQ(said, "");
}

}  // namespace
}  // namespace quillmere::testing
