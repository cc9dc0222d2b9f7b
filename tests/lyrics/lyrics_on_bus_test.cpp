// GET /api/lyrics and the person's fixes (/api/lyrics/offset, search,
// choose) end to end: the real service over real sockets, the song
// from fake-spotify on a private session bus through real playerctl and
// busctl (see on_private_bus.sh), libcurl to a local LRCLIB stand-in reached
// through QUILLMERE_LRCLIB_API, and the cache on disk.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "fake_spotify_process.h"
#include "fakes.h"
#include "lrclib_standin.h"
#include "lyrics_cache.h"
#include "lyrics_song_table.h"
#include "patience.h"
#include "service_fixture.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The initializer runs before main, so the environment is registered before the first test starts.
// GoogleTest takes ownership of the object and deletes it, so nothing here may.
const auto* const kPrivateBus =
    ::testing::AddGlobalTestEnvironment(new PrivateBus);

// These tags read as 1.0, 4.5 and 9.0 seconds. The text serves both as an LRCLIB answer and as a
// file of the person's own, so both ways must give the same list.
constexpr const char* kSynced =
    "[00:01.00]First line\n[00:04.50]Second line\n[00:09.00]Third line";

// A loopback port nothing listens on: bound once, then closed.
uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0, so bind picks a free port and getsockname writes its number back into
  // addr. With no listener there, a connection is refused at once instead of running into a time
  // limit.
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class LyricsOnBus : public ServiceFixture {
 protected:
  void SetUp() override {
    lrclib_ = std::make_unique<LrclibStandIn>();
    ::setenv("QUILLMERE_LRCLIB_API", base().c_str(), 1);
    // The service's time moves only when a test calls advance, so time limits on kept answers are
    // tested without waiting for them. The object must stay in place while the service uses its
    // address.
    use_clock(&clock_);
    ServiceFixture::SetUp();
    spotify_ = std::make_unique<FakeSpotifyProcess>();
    ASSERT_TRUE(spotify_->running());
  }

  void TearDown() override {
    ServiceFixture::TearDown();
    ::unsetenv("QUILLMERE_LRCLIB_API");
    spotify_.reset();
    lrclib_.reset();
  }

  // Virtual so that a derived fixture can send the service elsewhere. SetUp runs after
  // construction, so its call reaches the override.
  virtual std::string base() const { return lrclib_->base(); }

  // Spotify plays this song (and only this one) from now on.
  void play(const std::string& title, const std::string& artist = "Artist",
            const std::string& album = "Album", double length = 200) {
    play_track({{"title", title},
                {"artist", artist},
                {"album", album},
                {"length", length}});
  }

  void play_track(const Json& track) {
    const std::string title = track["title"];
    ASSERT_TRUE(
        spotify_->call("LoadTracks", "s", {Json::array({track}).dump()}).ok);
    // The player having the song does not mean the service knows it yet, so this polls the
    // snapshot until the title shows. Only the title is compared: a song with the same title as
    // the last one would not be waited for.
    auto deadline = Clock::now() + patience(10s);
    while (Clock::now() < deadline) {
      if (json_of(get("/api/state"))["title"] == title) return;
      std::this_thread::sleep_for(50ms);
    }
    // FAIL leaves only this helper, not the test that called it, so further failures after this
    // one may just follow from it.
    FAIL() << "the player never showed " << title;
  }

  void online_lyrics(bool on) {
    Json body = {{"settings", {{"onlineLyrics", on}}}};
    ASSERT_EQ(json_of(post("/api/preferences", body.dump()))["ok"], true);
  }

  Json lyrics() { return json_of(get("/api/lyrics")); }

  std::filesystem::path cache_dir() const {
    return paths().cache_dir / "lyrics";
  }
  size_t cached_files() const {
    // The folder is not there until something is kept, and iterating over a missing one would
    // throw.
    if (!std::filesystem::exists(cache_dir())) return 0;
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(cache_dir())) {
      n += e.path().extension() == ".json";
    }
    return n;
  }

  // A file of the person's own in their Lyrics folder.
  void own_file(const std::string& name, const std::string& text) const {
    // The stream is a temporary, closed at the end of its statement, so the next request already
    // sees the whole text. A second call with the same name replaces the content.
    std::filesystem::create_directories(paths().lyrics_dir);
    std::ofstream(paths().lyrics_dir / name, std::ios::trunc) << text;
  }

  FakeClock clock_;
  std::unique_ptr<LrclibStandIn> lrclib_;
  std::unique_ptr<FakeSpotifyProcess> spotify_;
};

TEST_F(LyricsOnBus, OffByDefaultAndThenLRCLIBIsNeverAsked) {
  play("Quiet Song");
  EXPECT_EQ(json_of(get("/api/preferences"))["settings"]["onlineLyrics"],
            false);
  Json reply = lyrics();
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["message"], "Online lyrics are off");
  EXPECT_EQ(reply["found"], false);
  EXPECT_EQ(reply["synced"], Json::array());
  EXPECT_TRUE(lrclib_->seen().empty());
  EXPECT_FALSE(std::filesystem::exists(cache_dir()));
}

TEST_F(LyricsOnBus, RefusedSettingValuesKeepItOff) {
  // The value is the string "true", not the boolean. It must be refused for its type rather than
  // converted, because this setting decides whether requests leave the machine.
  Json reply = json_of(
      post("/api/preferences", R"({"settings":{"onlineLyrics":"true"}})"));
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["message"], "Invalid onlineLyrics");
  EXPECT_EQ(json_of(get("/api/preferences"))["settings"]["onlineLyrics"],
            false);
}

TEST_F(LyricsOnBus, FoundSyncedAsksOnceWithTheSongAndOurName) {
  // The record is 201 seconds long and the song played 200, so the match also relies on the two
  // seconds of tolerance.
  lrclib_->add({"Song Title", "Some Artist", "Some Album", 201, false,
                "First line\nSecond line\nThird line", kSynced});
  online_lyrics(true);
  play("Song Title", "Some Artist", "Some Album", 200);

  Json reply = lyrics();
  EXPECT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["message"], "");
  EXPECT_EQ(reply["found"], true);
  EXPECT_EQ(reply["source"], "LRCLIB");
  EXPECT_EQ(reply["instrumental"], false);
  EXPECT_EQ(reply["synced"], Json::parse(R"([
      {"time": 1.0, "text": "First line"},
      {"time": 4.5, "text": "Second line"},
      {"time": 9.0, "text": "Third line"}])"));
  EXPECT_EQ(reply["plain"], "First line\nSecond line\nThird line");
  EXPECT_EQ(reply["title"], "Song Title");
  EXPECT_EQ(reply["artist"], "Some Artist");

  auto seen = lrclib_->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/get");
  EXPECT_EQ(seen[0].param("track_name"), "Song Title");
  EXPECT_EQ(seen[0].param("artist_name"), "Some Artist");
  EXPECT_EQ(seen[0].param("album_name"), "Some Album");
  // A whole length goes out without decimals, "200" and not "200.0".
  EXPECT_EQ(seen[0].param("duration"), "200");
  EXPECT_EQ(seen[0].user_agent, "Quillmere/1.0");
  // The four parameters checked above are all that is sent; the count catches a fifth being added.
  EXPECT_EQ(seen[0].query.size(), 4u);

  // The second request for the song comes from the cache, also after the
  // service starts again.
  EXPECT_EQ(lyrics(), reply);
  restart_service();
  EXPECT_EQ(lyrics(), reply);
  EXPECT_EQ(lrclib_->seen().size(), 1u);
  EXPECT_EQ(cached_files(), 1u);
}

TEST_F(LyricsOnBus, FoundPlainAndInstrumental) {
  lrclib_->add({"Plain Song", "Artist", "Album", 200, false,
                "Only words\nno times", std::nullopt});
  // Both texts are null in this record, yet the reply must say found, with an empty list and an
  // empty string in place of the nulls.
  lrclib_->add(
      {"Drone", "Artist", "Album", 200, true, std::nullopt, std::nullopt});
  online_lyrics(true);

  play("Plain Song");
  Json plain = lyrics();
  EXPECT_EQ(plain["ok"], true) << plain;
  EXPECT_EQ(plain["found"], true);
  EXPECT_EQ(plain["instrumental"], false);
  EXPECT_EQ(plain["synced"], Json::array());
  EXPECT_EQ(plain["plain"], "Only words\nno times");

  play("Drone");
  Json drone = lyrics();
  EXPECT_EQ(drone["ok"], true) << drone;
  EXPECT_EQ(drone["found"], true);
  EXPECT_EQ(drone["instrumental"], true);
  EXPECT_EQ(drone["synced"], Json::array());
  EXPECT_EQ(drone["plain"], "");
}

TEST_F(LyricsOnBus, NotFoundIsKeptInAPrivateFolder) {
  online_lyrics(true);
  play("Unknown Song");
  Json reply = lyrics();
  EXPECT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["found"], false);
  EXPECT_EQ(reply["message"], "");
  // With the album, without it, and a search (the names need no cleaning).
  EXPECT_EQ(lrclib_->asked("Unknown Song"), 3);

  // The count stays at 3 over the restart, so "not found" is itself an answer kept on disk.
  restart_service();
  EXPECT_EQ(lyrics(), reply);
  EXPECT_EQ(lrclib_->asked("Unknown Song"), 3);

  struct stat st {};
  ASSERT_EQ(::stat(cache_dir().c_str(), &st), 0);
  // The mask takes in the set-id and sticky bits besides the permissions, so the mode must be
  // exactly the owner's own access and nothing more.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  for (const auto& e : std::filesystem::directory_iterator(cache_dir())) {
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << e.path();
  }
  EXPECT_EQ(cached_files(), 1u);
}

TEST_F(LyricsOnBus, NothingPlayingAsksNothing) {
  online_lyrics(true);
  // Online lyrics are on here, so it is the missing song alone that keeps the service from asking.
  spotify_->quit();
  Json reply = lyrics();
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["message"], "Nothing is playing");
  EXPECT_TRUE(lrclib_->seen().empty());
}

TEST_F(LyricsOnBus, SlowLRCLIBIsAFailureNotKeptAndTheStateNeverWaits) {
  lrclib_->add(
      {"Slow Song", "Artist", "Album", 200, false, "words", std::nullopt});
  // Longer than the service waits for a single request, so each attempt ends by its own time limit
  // and not by an answer.
  lrclib_->set_delay(8s);
  online_lyrics(true);
  play("Slow Song");

  auto started = Clock::now();
  // lyrics() blocks until the reply is there, so it runs on another thread while this one asks for
  // the state.
  auto pending = std::async(std::launch::async, [this] { return lyrics(); });
  // While the lookup waits, the snapshot is answered as usual.
  while (lrclib_->seen().empty() && Clock::now() - started < 5s) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(lrclib_->seen().size(), 1u);
  EXPECT_EQ(json_of(get("/api/state"))["title"], "Slow Song");
  // Waiting zero seconds only asks whether the future is ready; a timeout means the lookup is
  // still running, which proves the state did not queue behind it.
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout)
      << "the lookup ended before the state was answered";

  Json reply = pending.get();
  auto took = Clock::now() - started;
  EXPECT_EQ(reply["ok"], false) << reply;
  EXPECT_EQ(reply["message"], "LRCLIB could not be reached");
  EXPECT_EQ(reply["found"], false);
  // One request of 5 s and a second with what is left of the 8 s: within
  // the page's 10 s.
  EXPECT_GE(took, 7500ms);
  EXPECT_LT(took, 9500ms);
  EXPECT_EQ(cached_files(), 0u);
  EXPECT_EQ(lrclib_->asked("Slow Song"), 2);

  // Within the minute the song is not asked about again; after it, it is.
  lrclib_->set_delay(0ms);
  EXPECT_EQ(lyrics()["message"], "LRCLIB could not be reached");
  EXPECT_EQ(lrclib_->asked("Slow Song"), 2);
  // 61 seconds step just past the minute. The third request then finds the song at the first try,
  // with no restart needed.
  clock_.advance(61s);
  Json later = lyrics();
  EXPECT_EQ(later["found"], true) << later;
  EXPECT_EQ(lrclib_->asked("Slow Song"), 3);
}

TEST_F(LyricsOnBus, TheSameSongAskedTwiceAtOnceIsOneRequest) {
  lrclib_->add({"Twice", "Artist", "Album", 200, false, "x", std::nullopt});
  // The delay holds the first lookup open so that the second call arrives while it is running.
  // Both replies must come from that one request, hence the count of 1.
  lrclib_->set_delay(700ms);
  online_lyrics(true);
  play("Twice");
  auto first = std::async(std::launch::async, [this] { return lyrics(); });
  auto second = std::async(std::launch::async, [this] { return lyrics(); });
  EXPECT_EQ(first.get()["found"], true);
  EXPECT_EQ(second.get()["found"], true);
  EXPECT_EQ(lrclib_->asked("Twice"), 1);
}

// Every song of the table as Spotify names it: the song's own lyrics when
// the library has them, never another song's, in at most four requests.
TEST_F(LyricsOnBus, SongsAsSpotifyNamesThemFindTheirOwnLyricsOnly) {
  for (LrclibSong& record : lyrics_library()) lrclib_->add(std::move(record));
  online_lyrics(true);
  for (const SpotifySong& song : spotify_songs()) {
    SCOPED_TRACE(song.kind + ": " + song.title);
    // The log grows over all songs, so the requests for this song are the difference from here.
    // With 10 before and 13 after, it took 3.
    const size_t asked_before = lrclib_->seen().size();
    play(song.title, song.artist, song.album, song.length);
    Json reply = lyrics();
    EXPECT_EQ(reply["ok"], true) << reply;
    EXPECT_LE(lrclib_->seen().size() - asked_before, 4u);
    // An empty record name marks a song the library has no lyrics for. Finding any would mean
    // another song's words were shown, so the plain text is printed on failure.
    if (song.record.empty()) {
      EXPECT_EQ(reply["found"], false) << reply["plain"];
      continue;
    }
    const LrclibSong* record = library_record(song.record);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(reply["found"], true);
    EXPECT_EQ(reply["instrumental"], record->instrumental);
    // A text missing from the record is null there but an empty string in the reply, hence
    // value_or.
    EXPECT_EQ(reply["plain"], record->plain.value_or(""));
  }
}

// What each step asks for names that differ more, and for a decoy.
TEST_F(LyricsOnBus, NamesThatDifferMoreAskWhatEveryWritingShares) {
  for (LrclibSong& record : lyrics_library()) lrclib_->add(std::move(record));
  online_lyrics(true);
  struct Step {
    std::string path, track, artist;
  };
  struct Case {
    std::string title, artist, album;
    double length;
    bool found;
    std::vector<Step> steps;  // after the two requests by the names as given
  };
  // In these cases "Pt. 2" is asked for again as "Part 2" with a get, while searches send folded
  // words, so "Ferns & Foxes" goes out as "ferns foxes". "Tin Roof, Part 3 - 2020 Remaster" needs
  // both: a get without the remaster note, then a search for "tin roof" alone. The Kettle Remix
  // keeps its remix words in the search and must end as not found.
  const std::vector<Case> cases = {
      {"Copper Sky",
       "Ferns & Foxes",
       "Lowlands",
       204,
       true,
       {{"/api/search", "copper sky", "ferns foxes"}}},
      {"Open Road, Pt. 2",
       "Saffi Noor",
       "Open Road",
       262,
       true,
       {{"/api/get", "Open Road, Part 2", "Saffi Noor"}}},
      {"Velvet Hours",
       "Velvet Hours",
       "Velvet Hours",
       236,
       true,
       {{"/api/search", "velvet hours", "velvet hours"}}},
      {"Tin Roof, Part 3 - 2020 Remaster",
       "Saffi Noor",
       "Open Road",
       198,
       true,
       {{"/api/get", "Tin Roof, Part 3", "Saffi Noor"},
        {"/api/search", "tin roof", "saffi noor"}}},
      {"Glass Rain - Kettle Remix",
       "Kaia Moss",
       "Glass Rain",
       230,
       false,
       {{"/api/search", "glass rain kettle remix", "kaia moss"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const size_t before = lrclib_->seen().size();
    play(c.title, c.artist, c.album, c.length);
    EXPECT_EQ(lyrics()["found"], c.found);
    auto seen = lrclib_->seen();
    // Two requests by the names as given plus the listed steps: 3 for "Copper Sky", 4 for "Tin
    // Roof". It is an ASSERT because the indexes below rely on this size.
    ASSERT_EQ(seen.size() - before, 2 + c.steps.size());
    EXPECT_EQ(seen[before].param("album_name"), c.album);
    EXPECT_EQ(seen[before + 1].param("track_name"), c.title);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const auto& asked = seen[before + 2 + i];
      EXPECT_EQ(asked.path, c.steps[i].path);
      EXPECT_EQ(asked.param("track_name"), c.steps[i].track);
      EXPECT_EQ(asked.param("artist_name"), c.steps[i].artist);
    }
  }
}

TEST_F(LyricsOnBus, LengthsKeepTheirDecimalsAndTheAlbumIsLeftOutAfterwards) {
  // The lengths differ by 1.7 seconds, within the tolerance, but the deluxe album name does not
  // equal "Small Hours" once folded. The first request therefore misses, and the second, without
  // the album, finds the song.
  lrclib_->add({"Long Way Round", "Mira Vale", "Small Hours", 215.1, false,
                "words", std::nullopt});
  online_lyrics(true);
  play("Long Way Round", "Mira Vale", "Small Hours (Deluxe Edition)", 213.4);
  Json reply = lyrics();
  EXPECT_EQ(reply["found"], true) << reply;
  auto seen = lrclib_->seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].param("duration"), "213.4");
  EXPECT_EQ(seen[0].param("album_name"), "Small Hours (Deluxe Edition)");
  EXPECT_EQ(seen[1].path, "/api/get");
  // param gives an empty string for an absent name as well as for an empty one, so only the count
  // of three shows that album_name was really left out.
  EXPECT_EQ(seen[1].query.size(), 3u);
  EXPECT_EQ(seen[1].param("album_name"), "");
}

TEST_F(LyricsOnBus, ANotFoundKeptByTheOlderLookupIsAskedAgain) {
  lrclib_->add({"Slow Dance", "Kaia Moss", "Slow Dance", 199, false, "words",
                std::nullopt});
  // Used only for file_for, so the file written below has the very name under which the service
  // looks for this song.
  LyricsCache cache(cache_dir());
  // What a lookup by the names as given kept for a featured artist.
  const Song older{"Slow Dance (feat. Leon Ward)", "Kaia Moss, Leon Ward",
                   "Slow Dance", 199};
  std::filesystem::create_directories(cache_dir());
  {
    std::ofstream file(cache.file_for(older));
    // Only the song and "found": false are written, as plain JSON. The service has to take this as
    // no longer settling the matter, although the song in it is the one being played.
    file << Json{
        {"song",
         {{"title", older.title},
          {"artist", older.artist},
          {"album", older.album},
          {"duration", 199}}},
        {"found",
         false}}.dump();
  }
  online_lyrics(true);
  play(older.title, older.artist, older.album, 199);
  Json reply = lyrics();
  EXPECT_EQ(reply["found"], true) << reply;
  EXPECT_EQ(reply["plain"], "words");
  EXPECT_EQ(lyrics(), reply);
  // The two requests by the names as given miss, and the third, without the guest, finds the song.
  // The second call to lyrics() added none, so the new answer has taken the place of the old one.
  EXPECT_EQ(lrclib_->seen().size(), 3u);
}

TEST_F(LyricsOnBus, EpisodesAskNothing) {
  online_lyrics(true);
  // The trackid and the url both contain /episode/, and the artist is empty. Consent is given, so
  // the refusal must come from the kind of item alone.
  play_track({{"title", "Episode 12: Night Trains"},
              {"artists", Json::array({""})},
              {"album", "The Timetable Podcast"},
              {"trackid", "/com/spotify/episode/5pEpisode000000000012"},
              {"url", "https://open.spotify.com/episode/5pEpisode000000000012"},
              {"length", 1800}});
  Json reply = lyrics();
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["message"], "Episodes have no online lyrics");
  EXPECT_TRUE(lrclib_->seen().empty());
}

TEST_F(LyricsOnBus, OwnFileThroughAccentsAndAGuestWithOnlineLyricsOff) {
  // The file name has neither the accents nor the guest that the played song carries, so both must
  // be evened out before the names are compared.
  own_file("Zoe Lind - Cafe Noir.lrc", kSynced);
  // The accents are written as UTF-8 bytes. A hex escape takes in every hex digit that follows, so
  // each one here must be followed by something else, such as the space or the "o" after \xA9.
  play("Caf\xC3\xA9 Noir (feat. L\xC3\xA9on Ward)",
       "Zo\xC3\xAB Lind, L\xC3\xA9on Ward", "Rue des Fleurs", 190);
  Json reply = lyrics();
  EXPECT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["found"], true);
  EXPECT_EQ(reply["source"], "Lyrics folder");
  EXPECT_EQ(reply["message"], "");
  EXPECT_EQ(reply["synced"], Json::parse(R"([
      {"time": 1.0, "text": "First line"},
      {"time": 4.5, "text": "Second line"},
      {"time": 9.0, "text": "Third line"}])"));
  EXPECT_EQ(reply["title"], "Caf\xC3\xA9 Noir (feat. L\xC3\xA9on Ward)");
  // An edit shows at the next play, the clock standing still.
  own_file("Zoe Lind - Cafe Noir.lrc", "[00:02.00]Edited");
  // The plain text is made from the timed lines with their tags taken off, since an .lrc file has
  // no separate plain part.
  EXPECT_EQ(lyrics()["plain"], "Edited");
  // A file of one's own needs no consent: nothing went out, nothing kept.
  EXPECT_TRUE(lrclib_->seen().empty());
  EXPECT_FALSE(std::filesystem::exists(cache_dir()));
}

TEST_F(LyricsOnBus, OwnFileWinsOverLRCLIBAndItsCacheAndAsksNothing) {
  lrclib_->add({"Song Title", "Some Artist", "Some Album", 200, false,
                "from LRCLIB", std::nullopt});
  lrclib_->add({"Other Song", "Some Artist", "Some Album", 200, false,
                "from LRCLIB", std::nullopt});
  // This file is there before its song is played, so LRCLIB must not be asked for it at all; the
  // other song gets its file only after an online answer was kept.
  own_file("Some Artist - Other Song.txt", "mine from the start");
  online_lyrics(true);

  play("Other Song", "Some Artist", "Some Album", 200);
  Json other = lyrics();
  EXPECT_EQ(other["source"], "Lyrics folder") << other;
  EXPECT_EQ(other["plain"], "mine from the start");
  EXPECT_EQ(lrclib_->asked("Other Song"), 0);

  play("Song Title", "Some Artist", "Some Album", 200);
  Json online = lyrics();
  EXPECT_EQ(online["source"], "LRCLIB") << online;
  EXPECT_EQ(online["plain"], "from LRCLIB");
  EXPECT_EQ(cached_files(), 1u);

  // A file added later is seen once the folder is looked at again, and
  // wins over the kept answer.
  own_file("some artist - song title.lrc", "[00:01.00]mine");
  // Unlike an edit to a file already known, a new file is noticed only after some time on the
  // service's clock, which stands still until it is advanced.
  clock_.advance(5s);
  Json own = lyrics();
  EXPECT_EQ(own["ok"], true) << own;
  EXPECT_EQ(own["source"], "Lyrics folder");
  EXPECT_EQ(own["plain"], "mine");
  EXPECT_EQ(lrclib_->asked("Song Title"), 1);
  // One request in the whole test: the first look at "Song Title", before its file existed.
  EXPECT_EQ(lrclib_->seen().size(), 1u);
}

TEST_F(LyricsOnBus, EpisodesGetNoFileEither) {
  own_file("The Timetable Podcast - Episode 12 Night Trains.lrc",
           "[00:01.00]talk");
  // There is no url this time, so the trackid is the only field that contains /episode/. The file
  // name fits the album and title, and still must not be used.
  play_track({{"title", "Episode 12: Night Trains"},
              {"artists", Json::array({""})},
              {"album", "The Timetable Podcast"},
              {"trackid", "/com/spotify/episode/5pEpisode000000000012"},
              {"length", 1800}});
  Json reply = lyrics();
  EXPECT_EQ(reply["found"], false) << reply;
  EXPECT_EQ(reply["message"], "Episodes have no online lyrics");
}

class UnreachableLyrics : public LyricsOnBus {
 protected:
  std::string base() const override {
    return "http://127.0.0.1:" + std::to_string(port_);
  }
  uint16_t port_ = closed_port();
};

TEST_F(UnreachableLyrics, IsAFailureAnsweredAtOnceAndNotKept) {
  online_lyrics(true);
  play("Any Song");
  auto started = Clock::now();
  Json reply = lyrics();
  EXPECT_EQ(reply["ok"], false) << reply;
  EXPECT_EQ(reply["message"], "LRCLIB could not be reached");
  // A refused connection is known at once, so the reply must come well before the seconds a silent
  // server would cost.
  EXPECT_LT(Clock::now() - started, 3s);
  EXPECT_EQ(cached_files(), 0u);
}

TEST_F(LyricsOnBus, HostileBodiesAreRefusedOrRepaired) {
  std::string ten_thousand;
  for (int i = 0; i < 10000; ++i) {
    // Entry 0 is [0:10.10], entry 499 is [0:59.19] and entry 500 is [0:10.10] again, so times
    // repeat and jump back, and the service has to sort them. Starting at 10 keeps seconds and
    // fraction at two digits. The doubled backslash puts a JSON line-break escape into the body,
    // not a raw line break.
    ten_thousand += "[" + std::to_string(i / 600) + ":" +
                    std::to_string(10 + i / 10 % 50) + "." +
                    std::to_string(10 + i % 10) + "]line\\n";
  }
  // Valid JSON with a usable field, so only its size can be the reason for refusing it.
  const std::string several_mb =
      R"({"plainLyrics":")" + std::string(3 * 1024 * 1024, 'a') + R"("})";
  const std::string past_client_cap(9 * 1024 * 1024, ' ');
  struct Case {
    std::string track;
    int status;
    std::string body;
    bool ok;
    bool found;
    // A case that leaves this out expects an empty list, so the refused bodies are also checked
    // for leaking no lines.
    Json synced = Json::array();  // checked when not null
    Json plain = nullptr;         // checked when not null
  };
  // Markup must come through as plain text, unchanged. In "Broken Times" the tags with seconds of
  // 99 and 60 and the one with letters are dropped, and the two left are sorted, 3 before 5, which
  // also orders the plain text. Each broken UTF-8 byte becomes the replacement character U+FFFD.
  // "Wrong Kinds" is a proper answer that holds no lyrics, so it is ok but not found, while the
  // bad sizes, the HTML page and the status 500 are failures.
  const std::vector<Case> cases = {
      {"Markup", 200,
       R"({"syncedLyrics":"[00:01.00]<img src=x onerror=alert(1)>\n[00:02.00]<b>bold</b>"})",
       true, true,
       Json::parse(R"([{"time":1.0,"text":"<img src=x onerror=alert(1)>"},
                       {"time":2.0,"text":"<b>bold</b>"}])"),
       "<img src=x onerror=alert(1)>\n<b>bold</b>"},
      {"Broken Times", 200,
       R"({"syncedLyrics":"[99:99.99]a\n[ab:cd]b\n[00:60.00]c\n[00:05.00]good\n[00:03]also"})",
       true, true,
       Json::parse(
           R"([{"time":3.0,"text":"also"},{"time":5.0,"text":"good"}])"),
       "also\ngood"},
      {"Invalid UTF8", 200, "{\"plainLyrics\":\"caf\xc3 ok\xff\"}", true, true,
       Json::array(), "caf\xef\xbf\xbd ok\xef\xbf\xbd"},
      {"Ten Thousand", 200, R"({"syncedLyrics":")" + ten_thousand + R"("})",
       true, true, nullptr, nullptr},
      {"Several MB", 200, several_mb, false, false},
      {"Past Client Cap", 200, past_client_cap, false, false},
      {"Not JSON", 200, "<html><body>Too many requests</body></html>", false,
       false},
      {"Wrong Kinds", 200, R"({"plainLyrics":["x"],"syncedLyrics":5})", true,
       false},
      {"Server Error", 500, R"({"code":500})", false, false},
  };
  online_lyrics(true);
  for (const Case& c : cases) {
    // The raw answer is looked up by the exact track name, so the song played next must have the
    // same title.
    lrclib_->answer_raw(c.track, c.status, c.body);
    play(c.track);
    Json reply = lyrics();
    EXPECT_EQ(reply["ok"], c.ok)
        << c.track << ": " << reply.dump().substr(0, 300);
    EXPECT_EQ(reply["found"], c.found) << c.track;
    if (!c.synced.is_null()) EXPECT_EQ(reply["synced"], c.synced) << c.track;
    if (!c.plain.is_null()) EXPECT_EQ(reply["plain"], c.plain) << c.track;
    if (c.track == "Ten Thousand") {
      ASSERT_EQ(reply["synced"].size(), 2000u);
      double previous = 0;
      for (const auto& line : reply["synced"]) {
        EXPECT_GE(line["time"].get<double>(), previous);
        previous = line["time"].get<double>();
      }
    }
  }
  // Only the answers were kept: the three repaired ones, the ten thousand
  // lines and the record without usable lyrics.
  EXPECT_EQ(cached_files(), 5u);
}

// The person's fixes, named by the song as the page names it.
Json song_json(const std::string& title, double length = 200) {
  // Artist, album and the default length are the same as play() uses, so a fix made with a title
  // alone belongs to the song that play(title) puts on.
  return {{"title", title},
          {"artist", "Artist"},
          {"album", "Album"},
          {"duration", length}};
}

class LyricFixesOnBus : public LyricsOnBus {
 protected:
  Json fix(const std::string& route, const Json& body) {
    return json_of(post("/api/lyrics/" + route, body.dump()));
  }
  Json search(const std::string& q) { return fix("search", {{"q", q}}); }
  Json choose(const std::string& title, const std::string& choice,
              long long id = 0) {
    Json body = {{"song", song_json(title)}, {"choice", choice}};
    // An id of 0 means none and is left out of the body, as "none" and "automatic" need no row.
    if (id) body["id"] = id;
    return fix("choose", body);
  }
};

TEST_F(LyricFixesOnBus, AChosenRowWinsAndShowsOfflineAfterARestart) {
  lrclib_->add({"Wrong Words", "Artist", "Album", 200, false,
                "the automatic pick", std::nullopt});
  // Added second, so its id is 2. It has no plain text, only one timed line behind an offset tag
  // of 1000 milliseconds.
  lrclib_->add({"Right Words", "Other Artist", "Live Album", 201, false,
                std::nullopt, "[offset:1000]\n[00:02.00]the right line"});
  online_lyrics(true);
  play("Wrong Words");
  EXPECT_EQ(lyrics()["plain"], "the automatic pick");

  // The blanks around the query must be trimmed before it is sent. "right" stands in the title and
  // "other" in the artist, so only this row matches.
  Json found = search("  right other  ");
  ASSERT_EQ(found["ok"], true) << found;
  ASSERT_EQ(found["rows"].size(), 1u);
  EXPECT_EQ(found["rows"][0], Json::parse(R"({"id":2,"title":"Right Words",
      "artist":"Other Artist","album":"Live Album","duration":201.0,
      "synced":true,"instrumental":false,"found":true})"));
  const auto asked = lrclib_->seen().back();
  EXPECT_EQ(asked.path, "/api/search");
  EXPECT_EQ(asked.query, (decltype(asked.query){{"q", "right other"}}));
  EXPECT_EQ(asked.user_agent, "Quillmere/1.0");

  // The row of the latest search: no request to choose it.
  const size_t before = lrclib_->seen().size();
  ASSERT_EQ(choose("Wrong Words", "lrclib", 2)["ok"], true);
  EXPECT_EQ(lrclib_->seen().size(), before);
  // The timing is kept apart from the choice, under the same song, and is sent back as given
  // without moving any line.
  ASSERT_EQ(
      fix("offset", {{"song", song_json("Wrong Words")}, {"offset", -1.5}}),
      (Json{{"ok", true}, {"message", ""}, {"offset", -1.5}}));
  const Json chosen = lyrics();
  EXPECT_EQ(chosen["chosen"], "lrclib");
  EXPECT_EQ(chosen["offset"], -1.5);
  // The tag's second comes off the line's time; the person's offset is
  // only theirs to show.
  EXPECT_EQ(chosen["synced"],
            Json::parse(R"([{"time":1.0,"text":"the right line"}])"));

  // Offline: LRCLIB is gone, the choice and the timing are on disk.
  lrclib_.reset();
  restart_service();
  EXPECT_EQ(lyrics(), chosen);
  EXPECT_TRUE(std::filesystem::exists(data_file("lyrics-fixes.json")));
  online_lyrics(false);
  EXPECT_EQ(lyrics(), chosen);

  // "Automatic" undoes the choice: the lookup's answer, from its cache.
  online_lyrics(true);
  ASSERT_EQ(choose("Wrong Words", "automatic")["ok"], true);
  Json automatic = lyrics();
  EXPECT_EQ(automatic["chosen"], "");
  EXPECT_EQ(automatic["plain"], "the automatic pick");
  // Undoing the choice leaves the timing alone; it would take another offset request to change it.
  EXPECT_EQ(automatic["offset"], -1.5);
}

TEST_F(LyricFixesOnBus, NoLyricsAsksNobodyAgainAndAutomaticUndoesIt) {
  lrclib_->add({"Hush", "Artist", "Album", 200, false, "words", std::nullopt});
  online_lyrics(true);
  play("Hush");
  // Chosen before the first lookup, so the count of 0 further down covers the time before and
  // after the restart alike.
  ASSERT_EQ(choose("Hush", "none")["ok"], true);
  Json none = lyrics();
  EXPECT_EQ(none["ok"], true) << none;
  EXPECT_EQ(none["found"], false);
  EXPECT_EQ(none["chosen"], "none");
  restart_service();
  EXPECT_EQ(lyrics(), none);
  EXPECT_EQ(lrclib_->asked("Hush"), 0);

  ASSERT_EQ(choose("Hush", "automatic")["ok"], true);
  Json automatic = lyrics();
  EXPECT_EQ(automatic["chosen"], "");
  EXPECT_EQ(automatic["plain"], "words");
  // With the choice gone, the ordinary lookup runs for the first time and finds the song with its
  // first request.
  EXPECT_EQ(lrclib_->asked("Hush"), 1);
}

TEST_F(LyricFixesOnBus, AChoiceWinsOverTheirOwnFileUntilAutomatic) {
  lrclib_->add({"Filed", "Other", "Album", 200, false, "chosen words",
                std::nullopt});
  own_file("Artist - Filed.lrc", "[00:01.00]from the file");
  play("Filed");
  EXPECT_EQ(lyrics()["source"], "Lyrics folder");
  // Online lyrics were not switched on in this test, yet the chosen row is fetched: the setting
  // governs the automatic lookup, not a row the person picks.
  ASSERT_EQ(choose("Filed", "lrclib", 1)["ok"], true);
  Json chosen = lyrics();
  EXPECT_EQ(chosen["chosen"], "lrclib");
  EXPECT_EQ(chosen["source"], "LRCLIB");
  EXPECT_EQ(chosen["plain"], "chosen words");
  ASSERT_EQ(choose("Filed", "none")["ok"], true);
  EXPECT_EQ(lyrics()["chosen"], "none");
  ASSERT_EQ(choose("Filed", "automatic")["ok"], true);
  Json own = lyrics();
  // Neither choice touched the file, so "automatic" brings it straight back.
  EXPECT_EQ(own["source"], "Lyrics folder");
  EXPECT_EQ(own["chosen"], "");
}

TEST_F(LyricFixesOnBus, ARowNotInTheLatestSearchIsAskedForByItsId) {
  lrclib_->add(
      {"Far Away", "Artist", "Album", 200, false, "far", std::nullopt});
  play("Far Away");
  // No search was made, so there are no rows to take this one from, and the service has to fetch
  // id 1 itself.
  ASSERT_EQ(choose("Far Away", "lrclib", 1)["ok"], true);
  EXPECT_EQ(lrclib_->seen().back().path, "/api/get/1");
  // The chosen record was kept when it was picked, so it shows although the automatic lookup is
  // still switched off.
  EXPECT_EQ(lyrics()["plain"], "far");
  EXPECT_EQ(choose("Far Away", "lrclib", 9),
            (Json{{"ok", false}, {"message", "LRCLIB has no such lyrics"}}));
}

TEST_F(LyricFixesOnBus, ASlowLRCLIBIsToldApartFromNone) {
  // The reply has to come before these 7 seconds are over, so the limit below shows that the
  // service gave up by itself.
  lrclib_->set_delay(7s);
  const auto started = Clock::now();
  Json slow = search("anything");
  EXPECT_EQ(slow["ok"], false);
  EXPECT_EQ(slow["message"], "LRCLIB did not answer in time");
  EXPECT_EQ(slow["rows"], Json::array());
  EXPECT_LT(Clock::now() - started, patience(6500ms));
  lrclib_->set_delay(0ms);
}

TEST_F(UnreachableLyrics, TheSearchSaysLRCLIBCouldNotBeReached) {
  // A refused connection gets another message than the slow server above, so the person can tell
  // the two apart.
  EXPECT_EQ(json_of(post("/api/lyrics/search", R"({"q":"a"})"))["message"],
            "LRCLIB could not be reached");
}

TEST_F(LyricFixesOnBus, BadBodiesAndOtherSitesAreRefusedAndNothingIsKept) {
  const std::string host = "127.0.0.1:" + std::to_string(port());
  const Json song = song_json("Any");
  // One character over the limit; the same query with 200 is accepted at the end of the test.
  const std::string long_query(201, 'q');
  struct Case {
    std::string route;
    std::string body;
    std::string message;
    std::vector<std::pair<std::string, std::string>> headers = {};
  };
  // The first three bodies are valid, so only the Origin header can be at fault; another port on
  // localhost counts as another site. The body of 16400 letters is also too long a query, but the
  // size is reported, so that check comes first. The other rows break one thing each: the JSON,
  // the song, the offset, the choice or the query. An offset of 0.25 is refused although it is
  // small, and 30.5 for lying beyond 30.
  const std::vector<Case> cases = {
      {"offset",
       Json{{"song", song}, {"offset", 1}}.dump(),
       "Invalid origin",
       {{"Origin", "http://evil.example"}}},
      {"choose",
       Json{{"song", song}, {"choice", "none"}}.dump(),
       "Invalid origin",
       {{"Origin", "http://localhost:1"}}},
      {"search", R"({"q":"a"})", "Invalid origin", {{"Origin", "null"}}},
      {"offset", "", "Invalid request size"},
      {"search", R"({"q":")" + std::string(16400, 'a') + R"("})",
       "Invalid request size"},
      {"choose", "[]", "Invalid body"},
      {"offset", "{\"song\":", "Invalid body"},
      {"offset", R"({"offset":1})", "Invalid song"},
      {"offset", Json{{"song", song_json("")}, {"offset", 1}}.dump(),
       "Invalid song"},
      {"offset", Json{{"song", song_json("A", 0)}, {"offset", 1}}.dump(),
       "Invalid song"},
      {"choose", R"({"song":[],"choice":"none"})", "Invalid song"},
      {"offset", Json{{"song", song}, {"offset", 0.25}}.dump(),
       "Invalid offset"},
      {"offset", Json{{"song", song}, {"offset", 30.5}}.dump(),
       "Invalid offset"},
      {"offset", Json{{"song", song}, {"offset", "1"}}.dump(),
       "Invalid offset"},
      {"choose", Json{{"song", song}, {"choice", "mine"}}.dump(),
       "Invalid choice"},
      {"choose", Json{{"song", song}, {"choice", "lrclib"}}.dump(),
       "Invalid choice"},
      {"search", Json{{"q", long_query}}.dump(), "Invalid query"},
      {"search", R"({"q":5})", "Invalid query"},
  };
  for (const Case& c : cases) {
    Json reply = json_of(post("/api/lyrics/" + c.route, c.body, c.headers));
    EXPECT_EQ(reply["ok"], false) << c.route << " " << c.body.substr(0, 80);
    EXPECT_EQ(reply["message"], c.message)
        << c.route << " " << c.body.substr(0, 80);
  }
  // These routes change things or send requests, so a plain GET must not set them off.
  for (const char* route : {"offset", "search", "choose"}) {
    EXPECT_EQ(json_of(get(std::string("/api/lyrics/") + route))["message"],
              "Use POST")
        << route;
  }
  // Checked before the accepted requests below, which do reach LRCLIB and do store a fix.
  EXPECT_FALSE(std::filesystem::exists(data_file("lyrics-fixes.json")));
  EXPECT_TRUE(lrclib_->seen().empty());

  // The page's own origin, and none at all, are the page.
  EXPECT_EQ(json_of(post("/api/lyrics/search",
                         Json{{"q", std::string(200, 'q')}}.dump(),
                         {{"Origin", "http://" + host}}))["ok"],
            true);
  // 30 is accepted where 30.5 was refused, so the limit itself is allowed.
  EXPECT_EQ(
      json_of(post("/api/lyrics/offset",
                   Json{{"song", song}, {"offset", 30}}.dump()))["offset"],
      30);
}

}  // namespace
}  // namespace quillmere::testing
