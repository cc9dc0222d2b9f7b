// Lyrics from outside as hostile input: LRC times and text, plain text,
// LRCLIB's replies of every kind, the cache on disk with its cap, and the
// retry pause of the lookup, with scripted answers and a clock that only
// moves when told.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "fakes.h"
#include "lrclib.h"
#include "lyric_text.h"
#include "lyrics_cache.h"
#include "online_lyrics.h"
#include "song_names.h"
#include "temp_home.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// Feeds the lyrics code with texts, replies and files written out in tables and checks what comes
// back. Times and plain text are parsed first, then whole replies built on them, then the requests
// and the name folding used to find a song. The cache tests work in a temporary home and look at
// real files, modes and modification times. The last test joins these parts: a lookup asks a
// scripted client, keeps definite answers in the cache, and holds a failed song back by a clock
// the test moves itself.
std::vector<SyncedLine> lines(std::initializer_list<SyncedLine> list) {
  return list;
}

TEST(SyncedLyrics, TimesAndTextTable) {
  // A failure prints only the parsed lines and this label, so the label has to say which rule the
  // row stands for.
  struct Case {
    const char* what;
    std::string lrc;
    std::vector<SyncedLine> expected;
  };
  // Offsets are subtracted: 500 ms turns 1.00 into 0.5 and 2.25 into 1.75, while +2000 takes 1.00
  // to -1, which is raised to 0. The fractions expected are halves, quarters and eighths, which a
  // double holds exactly, so comparing with equality does not hinge on rounding. Some strings are
  // split after a hex escape because the escape swallows every hex digit that follows: "\x07"
  // directly before "b" would be read as \x07b.
  const std::vector<Case> cases = {
      {"two lines, fractions of two and three digits",
       "[00:01.50] one\n[01:02.125]two",
       lines({{1.5, "one"}, {62.125, "two"}})},
      {"a fraction of one digit, none at all, a colon before it",
       "[00:01.5]a\n[00:02]b\n[00:03:25]c",
       lines({{1.5, "a"}, {2, "b"}, {3.25, "c"}})},
      {"several times on one line, put in time order",
       "[00:10.00][00:01.00]chorus\n[00:05.00]verse",
       lines({{1, "chorus"}, {5, "verse"}, {10, "chorus"}})},
      {"metadata, blanks and lines without a time are dropped",
       "[ar:Someone]\n[ti:Song]\n\nno time here\n[00:01.00]kept",
       lines({{1, "kept"}})},
      {"broken times are dropped: seconds of 60 and more, letters, signs, "
       "four-digit minutes, a fraction of four digits, an empty tag",
       "[99:99.99]a\n[00:60.00]b\n[ab:cd]c\n[-1:00.00]d\n[1000:00.00]e\n"
       "[00:01.0000]f\n[]g\n[00:07.00]good",
       lines({{7, "good"}})},
      {"an empty line keeps its time (a pause in the song)",
       "[00:01.00]a\n[00:02.00]\n[00:03.00]b",
       lines({{1, "a"}, {2, ""}, {3, "b"}})},
      {"Windows and old Mac line ends",
       "[00:01.00]a\r\n[00:02.00]b\r[00:03.00]c",
       lines({{1, "a"}, {2, "b"}, {3, "c"}})},
      {"word timings go, other angle brackets stay as text",
       "[00:01.00]<00:01.00>Hello <00:01.50>world <b>bold</b>",
       lines({{1, "Hello world <b>bold</b>"}})},
      {"markup is text", "[00:01.00]<img src=x onerror=alert(1)>",
       lines({{1, "<img src=x onerror=alert(1)>"}})},
      {"control characters go, a tab becomes a space",
       "[00:01.00]a\x07"
       "b\x1b"
       "c\td\x7f"
       "e\xc2\x85"
       "f",
       lines({{1,
               "abc de"
               "f"}})},
      {"invalid UTF-8 is repaired", "[00:01.00]caf\xc3 ok\xff",
       lines({{1, "caf\xef\xbf\xbd ok\xef\xbf\xbd"}})},
      {"an unclosed tag is no time", "[00:01.00 never closed", lines({})},
      {"a positive [offset:] makes lines come sooner, in milliseconds",
       "[offset:500]\n[00:01.00]a\n[00:02.25]b",
       lines({{0.5, "a"}, {1.75, "b"}})},
      {"a negative one later, with spaces, a sign and any case",
       "[Offset: -1250 ]\n[00:01.00]a", lines({{2.25, "a"}})},
      {"a line moved before the start begins at 0; only the first tag counts",
       "[offset:+2000]\n[offset:9000]\n[00:01.00]a\n[00:03.00]b",
       lines({{0, "a"}, {1, "b"}})},
      {"a broken offset is no offset",
       "[offset:12ms]\n[offset:]\n[offset:1.5]\n[00:01.00]a",
       lines({{1, "a"}})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_synced_lyrics(c.lrc), c.expected) << c.what;
  }
}

TEST(SyncedLyrics, TenThousandLinesAreCutToTheLimit) {
  std::string lrc;
  for (int i = 0; i < 10000; ++i) {
    lrc += "[" + std::to_string(i / 60 % 100) + ":" + (i % 60 < 10 ? "0" : "") +
           std::to_string(i % 60) + ".00]line " + std::to_string(i) + "\n";
  }
  auto parsed = parse_synced_lyrics(lrc);
  ASSERT_EQ(parsed.size(), kMaxLyricLines);
  EXPECT_EQ(parsed.front().text, "line 0");
  EXPECT_EQ(parsed.back().text, "line 1999");
}

TEST(SyncedLyrics, ALongLineIsCutToTheLimitInWholeCharacters) {
  std::string lrc = "[00:01.00]";
  for (int i = 0; i < 1000; ++i) lrc += "\xc3\xa9";  // é
  auto parsed = parse_synced_lyrics(lrc);
  ASSERT_EQ(parsed.size(), 1u);
  // The limit counts characters, not bytes: each é takes two bytes, so a full line is twice the
  // limit in size. A cut by bytes would give half of this, and could split a character.
  EXPECT_EQ(parsed[0].text.size(), kMaxLyricLineChars * 2);
}

TEST(LyricLine, ACutLineEndsWithoutWhiteSpace) {
  // The cut falls in a run of spaces (ASCII and Unicode's), which the cut
  // line must not end with; spaces before the cut are kept.
  struct Case {
    std::string line;
    std::string expected;
  };
  // Three characters short of the limit, so that three spaces after it fill the line exactly and
  // the "b" falls beyond the cut. In the row with " x" only one of the twenty spaces still fits.
  // The leading spaces of the first row are trimmed as well.
  const std::string words(kMaxLyricLineChars - 3, 'a');
  const std::vector<Case> cases = {
      {"  " + words + "   b", words},
      {words + " x" + std::string(20, ' ') + "b", words + " x"},
      {words + "\xe2\x80\x83\xe2\x80\x83\xe2\x80\x83"
               "b",
       words},  // em spaces
      {words + "\t\t\tb", words},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tidy_lyric_line(c.line), c.expected) << c.line;
  }
}

TEST(PlainLyrics, Tidied) {
  // Blank lines go at both ends but stay between verses, where they separate parts of the song.
  // Each line is also trimmed and loses its control characters and its carriage return.
  EXPECT_EQ(tidy_plain_lyrics("\n\n  one \r\ntwo\x01\n\n\nthree\n\n"),
            "one\ntwo\n\n\nthree");
  EXPECT_EQ(tidy_plain_lyrics(" \n\t\n"), "");
  std::string many;
  for (int i = 0; i < 10000; ++i) many += "x\n";
  auto tidy = tidy_plain_lyrics(many);
  // The tidied text has no line break at its end, so its lines number one more than its breaks.
  EXPECT_EQ(std::count(tidy.begin(), tidy.end(), '\n') + 1,
            static_cast<long>(kMaxLyricLines));
}

// The third field, left empty here, is the transport's error text. A request that got no answer at
// all is written out in the table instead, with status 0 and that text filled in.
HttpResponse reply(int status, std::string body) {
  return {status, std::move(body), {}};
}

// The three kinds differ in what may follow: found and not found are definite and can be cached,
// while a failure is worth asking again. That is why a record without usable lyrics counts as not
// found, but a body that cannot be read as a JSON object counts as failed.
TEST(LrclibReply, EveryKindOfAnswer) {
  using Kind = LyricsAnswer::Kind;
  struct Case {
    const char* what;
    HttpResponse response;
    Kind kind;
    // Empty unless a row gives lyrics, so the rows for not found and failed also demand that no
    // lyrics come along.
    Lyrics lyrics = {};
  };
  // The wrapper adds 18 bytes to a text that already fills the limit. The JSON itself is sound, so
  // only the check of the size can refuse it.
  const std::string big_valid =
      R"({"plainLyrics":")" + std::string(kMaxLrclibBody, 'a') + R"("})";
  const std::vector<Case> cases = {
      {"synced and plain",
       reply(200, R"({"instrumental":false,"plainLyrics":"one\ntwo",)"
                  R"("syncedLyrics":"[00:01.00]one\n[00:02.00]two"})"),
       Kind::kFound,
       {false, lines({{1, "one"}, {2, "two"}}), "one\ntwo"}},
      {"synced only: the plain text comes from its lines",
       reply(
           200,
           R"({"plainLyrics":null,"syncedLyrics":"[00:01.00]a\n[00:02.00]b"})"),
       Kind::kFound,
       {false, lines({{1, "a"}, {2, "b"}}), "a\nb"}},
      {"plain only",
       reply(200, R"({"plainLyrics":"la la","syncedLyrics":null})"),
       Kind::kFound,
       {false, {}, "la la"}},
      {"instrumental: any text is ignored",
       reply(200,
             R"({"instrumental":true,"plainLyrics":"x","syncedLyrics":null})"),
       Kind::kFound,
       {true, {}, ""}},
      {"404", reply(404, R"({"code":404,"name":"TrackNotFound"})"),
       Kind::kNotFound},
      {"404 with any body", reply(404, "<html>"), Kind::kNotFound},
      {"a record without lyrics",
       reply(200, R"({"plainLyrics":null,"syncedLyrics":null})"),
       Kind::kNotFound},
      {"lyrics of the wrong kind",
       reply(200,
             R"({"plainLyrics":["x"],"syncedLyrics":5,"instrumental":"yes"})"),
       Kind::kNotFound},
      {"synced lyrics with only broken times and no plain text",
       reply(200, R"({"syncedLyrics":"[99:99]a\n[xx:00]b"})"), Kind::kNotFound},
      {"no answer", {0, "", "Connection refused"}, Kind::kFailed},
      {"a server error", reply(500, "{}"), Kind::kFailed},
      {"a redirect", reply(301, ""), Kind::kFailed},
      {"not JSON", reply(200, "<html><body>hi</body></html>"), Kind::kFailed},
      {"JSON but no object", reply(200, "[1,2,3]"), Kind::kFailed},
      {"nested past any need", reply(200, std::string(100000, '[')),
       Kind::kFailed},
      {"a NUL inside",
       reply(200, std::string(R"({"plainLyrics":"a)") + '\0' + "\"}"),
       Kind::kFailed},
      {"a body past the limit, even when valid", reply(200, big_valid),
       Kind::kFailed},
      {"invalid UTF-8 is repaired",
       reply(200, "{\"plainLyrics\":\"caf\xc3 \xff\"}"),
       Kind::kFound,
       {false, {}, "caf\xef\xbf\xbd \xef\xbf\xbd"}},
  };
  for (const Case& c : cases) {
    LyricsAnswer answer = read_lrclib_reply(c.response);
    EXPECT_EQ(answer.kind, c.kind) << c.what << ": " << answer.reason;
    // The reason is what the lookup writes to its log, so a failure without one would leave
    // nothing to go by.
    if (answer.kind == Kind::kFailed) {
      EXPECT_FALSE(answer.reason.empty()) << c.what;
    }
    EXPECT_EQ(answer.lyrics, c.lyrics) << c.what;
  }
}

TEST(LrclibRequest, NamesTheSongTheAppAndTheLimit) {
  Song song{"Tú & yo", "A/B", "", 213};
  HttpRequest request = lrclib_request("http://127.0.0.1:9/", song);
  EXPECT_EQ(request.method, "GET");
  // The slash that ends the base must not be doubled before "api". Names are percent-encoded byte
  // by byte, so ú becomes %C3%BA, and an "&" or "/" inside a name cannot split the query or the
  // path. An empty album is still sent as an empty parameter, unlike an unknown length.
  EXPECT_EQ(request.url,
            "http://127.0.0.1:9/api/get?track_name=T%C3%BA%20%26%20yo"
            "&artist_name=A%2FB&album_name=&duration=213");
  EXPECT_EQ(request.limit, 5000ms);
  bool named = false;
  for (const auto& [name, value] : request.headers) {
    if (name == "User-Agent") named = value == "Quillmere/1.0";
  }
  EXPECT_TRUE(named);
  // Without a length the parameter is left out rather than sent as 0.
  song.duration = 0;
  EXPECT_EQ(lrclib_request("http://x", song).url.find("duration"),
            std::string::npos);
}

TEST(LrclibRequest, LengthsKeepTheirDecimals) {
  // A length of 199.999 must not be rounded up to 200, and a whole number is sent without a
  // decimal point.
  const std::pair<double, const char*> cases[] = {{213.4, "duration=213.4"},
                                                  {213.4004, "duration=213.4"},
                                                  {199.999, "duration=199.999"},
                                                  {200.0, "duration=200"},
                                                  {1.05, "duration=1.05"}};
  for (const auto& [length, sent] : cases) {
    Song song{"T", "A", "B", length};
    EXPECT_NE(lrclib_request("http://x", song).url.find(sent),
              std::string::npos)
        << length;
  }
}

TEST(SongNames, TitlesLoseVersionsAndGuestsOnly) {
  // Endings are peeled off one after another: "Song - 2009 Digital Remaster - Stereo" loses both.
  // An ending goes only if it names the same recording, so "Single Version" goes but a bare
  // "Single" stays. "From" counts when a quoted name or a soundtrack follows, not before a plain
  // word such as Lisbon. A title is never emptied, so "(feat. Nobody)" stays whole.
  const std::pair<const char*, const char*> cases[] = {
      {"Golden Hour Road - Remastered 2011", "Golden Hour Road"},
      {"Northbound Train - 2015 Remaster", "Northbound Train"},
      {"Glasshouse - Single Version", "Glasshouse"},
      {"Lantern Street - Mono", "Lantern Street"},
      {"Song - 2009 Digital Remaster - Stereo", "Song"},
      {"Slow Dance (feat. Leon Ward)", "Slow Dance"},
      {"Open Water (with Saffi Noor)", "Open Water"},
      {"Fire Escape [Remastered 2019]", "Fire Escape"},
      {"Night (Ft. A) - Mono", "Night"},
      {"Hold the Line - From \"Tidewater\"", "Hold the Line"},
      {"Ember Song (From the Series \"Arcane Tides\")", "Ember Song"},
      {"Skyward (From \xE2\x80\x9CThe Long Night\xE2\x80\x9D)", "Skyward"},
      {"Theme - From the Motion Picture Soundtrack", "Theme"},
      // Parts of the name, or other recordings, stay.
      {"Rivers - Part Two", "Rivers - Part Two"},
      {"Stay (Don't Go)", "Stay (Don't Go)"},
      {"Summer Static - Radio Edit", "Summer Static - Radio Edit"},
      {"Harbour Lights - Live at the Roundhouse",
       "Harbour Lights - Live at the Roundhouse"},
      {"Paper Boats - Acoustic", "Paper Boats - Acoustic"},
      {"Mono", "Mono"},
      {"Single", "Single"},
      {"The Single - Single", "The Single - Single"},
      {"(feat. Nobody)", "(feat. Nobody)"},
      {"Unclosed (feat. X", "Unclosed (feat. X"},
      {"Postcard (From Lisbon)", "Postcard (From Lisbon)"},
      {"Letters - From Home", "Letters - From Home"},
      {"Glass Rain - Kettle Remix", "Glass Rain - Kettle Remix"},
      {"Glass Rain - Sped Up", "Glass Rain - Sped Up"},
      {"Glass Rain (Slowed + Reverb)", "Glass Rain (Slowed + Reverb)"},
      {"Glass Rain - Live", "Glass Rain - Live"},
  };
  for (const auto& [spotify, cleaned] : cases) {
    EXPECT_EQ(title_without_versions(spotify), cleaned) << spotify;
  }
}

TEST(SongNames, PartWrittenOut) {
  // Only "pt" as a word of its own is replaced, in any case and with or without its dot, so "Opt."
  // and "Ptolemy" stay. When the number is attached, as in "pt.II", a space is put between.
  const std::pair<const char*, const char*> cases[] = {
      {"Open Road, Pt. 2", "Open Road, Part 2"},
      {"Open Road Pt 2", "Open Road Part 2"},
      {"Suite pt.II", "Suite Part II"},
      {"Opt. Out", "Opt. Out"},
      {"Ptolemy", "Ptolemy"},
      {"Pt", "Part"},
  };
  for (const auto& [title, spelled] : cases) {
    EXPECT_EQ(title_spelled_out(title), spelled) << title;
  }
}

// Names of one recording share their keys; other recordings do not.
TEST(SongNames, MatchKeys) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // A leading "The" is ignored, but one inside the title counts: "Into the Light" is not "Into
  // Light". Case, guests and "From" notes make no difference, while remixes, live takes and
  // acoustic versions must keep keys of their own, or the lyrics of another recording could be
  // taken for this one's.
  const Case titles[] = {
      {"Open Road, Pt. 2", "Open Road, Part 2", true},
      {"Open Road, Pt. 2", "Open Road, Part 3", false},
      {"Hold the Line - From \"Tidewater\"", "Hold the Line", true},
      {"Skyward - From \"Night\"", "Skyward (From \"Night\")", true},
      {"The Long Goodbye", "Long Goodbye", true},
      {"Into the Light", "Into Light", false},
      {"Glass Rain - Kettle Remix", "Glass Rain", false},
      {"Glass Rain (Acoustic)", "Glass Rain", false},
      {"Glass Rain - Live", "Glass Rain", false},
      {"Postcard (From Lisbon)", "Postcard", false},
      {"Slow Dance (feat. Leon Ward)", "slow dance", true},
  };
  for (const Case& c : titles) {
    // Only the equality of two keys is tested, so their exact form may change as long as the same
    // names still meet.
    EXPECT_EQ(title_match_key(c.a) == title_match_key(c.b), c.same)
        << c.a << " / " << c.b;
  }
  // "&", "+" and "and" are one joining word between names, and a comma in a list equals "feat.".
  // The key covers every name, so a duo does not match one of its members. An "And" that starts a
  // name is part of it.
  const Case artists[] = {
      {"Ferns & Foxes", "Ferns and Foxes", true},
      {"Ferns & Foxes", "Ferns + Foxes", true},
      {"Hollis and the Tide", "Hollis & The Tide", true},
      {"The Lanterns", "Lanterns", true},
      {"Kaia Moss, Leon Ward", "Kaia Moss feat. Leon Ward", true},
      {"Ferns & Foxes", "Ferns", false},
      {"Ellis & The Weathervanes", "Ellis", false},
      {"And Also", "Also", false},
  };
  for (const Case& c : artists) {
    EXPECT_EQ(artist_match_key(c.a) == artist_match_key(c.b), c.same)
        << c.a << " / " << c.b;
  }
  // A name of punctuation alone has an empty key, and empty keys cannot tell two names apart.
  EXPECT_EQ(title_match_key("!!!"), "");
}

TEST(SongNames, SearchWordsEveryWritingShares) {
  // Words that writings disagree on are left out, so a search finds them all: "Pt. 2" at the end
  // goes with its number, while a leading "Part" goes alone. A title that is nothing but "Part"
  // keeps it, since the search would otherwise be empty. Artists also lose "and", which may be
  // written "&", and everyone after the first comma.
  EXPECT_EQ(title_search_words("Open Road, Pt. 2"), "open road");
  EXPECT_EQ(title_search_words("The Long Goodbye"), "long goodbye");
  EXPECT_EQ(title_search_words("Part 2: Rivers and Roads"),
            "2 rivers and roads");
  EXPECT_EQ(title_search_words("Part"), "part");
  EXPECT_EQ(artist_search_words("Hollis and the Tide"), "hollis the tide");
  EXPECT_EQ(artist_search_words("The Lanterns, Kaia Moss"), "lanterns");
}

TEST(SongNames, FirstArtistOfAListOnly) {
  EXPECT_EQ(first_artist("Kaia Moss, Leon Ward"), "Kaia Moss");
  // Only a comma splits the list. An "&" is often part of one act's name, so it is left alone.
  // With nothing before the comma, the whole text is kept.
  EXPECT_EQ(first_artist("Ellis & The Weathervanes"),
            "Ellis & The Weathervanes");
  EXPECT_EQ(first_artist("Crosby, Stills"), "Crosby");
  EXPECT_EQ(first_artist(", Odd"), ", Odd");
}

TEST(SongNames, FoldedAsLrclibFoldsThem) {
  // Apostrophes, straight or curly, vanish and join the letters around them, giving "dont". Other
  // punctuation becomes a space, and runs of spaces shrink to one, so "A--B" gives "a b" and a
  // lone "&" leaves no gap behind. Accents are dropped from capitals too.
  const std::pair<const char*, const char*> cases[] = {
      {"Caf\xC3\xA9 Noir", "cafe noir"},
      {"Don\xE2\x80\x99t Wait Up", "dont wait up"},
      {"Dez O'Brien", "dez obrien"},
      {"Ellis & The Weathervanes", "ellis the weathervanes"},
      {"  A--B  (feat. X)! ", "a b feat x"},
      {"Interlude No. 3", "interlude no 3"},
      {"\xC3\x85NGEST", "angest"},
  };
  for (const auto& [name, folded] : cases) {
    EXPECT_EQ(fold_lrclib_name(name), folded) << name;
  }
}

TEST(LrclibRequest, BaseFromTheEnvironment) {
  ::setenv("QUILLMERE_LRCLIB_API", "http://127.0.0.1:1234//", 1);
  // All slashes at the end are removed, not just one. A variable set to nothing, tested next,
  // counts the same as one not set.
  EXPECT_EQ(lrclib_base_from_environment(), "http://127.0.0.1:1234");
  ::setenv("QUILLMERE_LRCLIB_API", "", 1);
  EXPECT_EQ(lrclib_base_from_environment(), "https://lrclib.net");
  ::unsetenv("QUILLMERE_LRCLIB_API");
  EXPECT_EQ(lrclib_base_from_environment(), "https://lrclib.net");
}

TEST(LyricsJson, RoundTripsAndRefusesDamage) {
  Lyrics lyrics{false, lines({{1.25, "a"}, {2, "<b>"}}), "a\n<b>"};
  auto back = lyrics_from_json(lyrics_json(lyrics));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, lyrics);
  // Each text is valid JSON, so it is the reader that has to refuse it. Every field must be there
  // with its exact type (0 is not false), and the times must be in rising order and within range,
  // as the parser leaves them.
  const std::vector<std::string> damaged = {
      R"({})",
      R"({"instrumental":false,"plain":"a"})",
      R"({"instrumental":0,"plain":"a","synced":[]})",
      R"({"instrumental":false,"plain":"a","synced":[{"time":"1","text":"a"}]})",
      R"({"instrumental":false,"plain":"a","synced":[{"time":2,"text":"a"},{"time":1,"text":"b"}]})",
      R"({"instrumental":false,"plain":"a","synced":[{"time":1e9,"text":"a"}]})",
      R"([1])",
  };
  for (const std::string& text : damaged) {
    EXPECT_FALSE(lyrics_from_json(Json::parse(text))) << text;
  }
}

// Each test gets a new fixture and with it a fresh temporary home, so no entry carries over. The
// path returned is only a name: neither the folder nor its parent exists until the cache or the
// test makes them, which lets the tests check both.
class Cache : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return home_.root() / "c" / "lyrics"; }
  TempHome home_;
};

// The log test at the end searches for this title, so it must not be a word that the log would
// write of its own accord.
const Song kSong{"Title", "Artist", "Album", 200};
const Lyrics kLyrics{false, lines({{1, "one"}}), "one"};

// The mask drops the file type and keeps the permissions with the setuid, setgid and sticky bits.
// stat follows links, so for a link this gives the mode of its target.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(Cache, KeepsAnswersPrivatelyAndNeverFailures) {
  LyricsCache cache(dir());
  EXPECT_FALSE(cache.find(kSong));
  cache.keep(kSong, LyricsAnswer::failed("timeout"));
  // Neither a search that finds nothing nor a failure handed to the cache may leave a trace on
  // disk, not even the folder.
  EXPECT_FALSE(std::filesystem::exists(dir()));

  cache.keep(kSong, LyricsAnswer::found(kLyrics));
  auto found = cache.find(kSong);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, LyricsAnswer::Kind::kFound);
  EXPECT_EQ(found->lyrics, kLyrics);
  EXPECT_EQ(mode_of(dir()), 0700u);
  EXPECT_EQ(mode_of(dir().parent_path()), 0700u);
  EXPECT_EQ(mode_of(cache.file_for(kSong)), 0600u);

  Song other = kSong;
  // One second of difference makes another song, with a file of its own. If the length were not
  // part of the name, this answer would replace the first and only one file would be counted
  // below.
  other.duration = 201;
  cache.keep(other, LyricsAnswer::not_found());
  auto missing = cache.find(other);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind, LyricsAnswer::Kind::kNotFound);
  // Exactly the two entries, no temporary file left behind.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir())) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names.size(), 2u);
  for (const auto& name : names) EXPECT_TRUE(name.ends_with(".json")) << name;
}

TEST_F(Cache, AFolderMadeByOthersBecomesPrivate) {
  std::filesystem::create_directories(dir());
  ::chmod(dir().c_str(), 0755);
  LyricsCache cache(dir());
  cache.keep(kSong, LyricsAnswer::not_found());
  EXPECT_EQ(mode_of(dir()), 0700u);
}

// A link in the folder's place could lead the list of songs played into a
// folder that others read; the cache keeps nothing rather than follow it.
TEST_F(Cache, ALinkInPlaceOfTheFolderIsNotFollowed) {
  const std::filesystem::path elsewhere = home_.root() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  // Only the parent is made, so the name of the folder is free for the link.
  std::filesystem::create_directories(dir().parent_path());
  std::filesystem::create_directory_symlink(elsewhere, dir());
  LyricsCache cache(dir());
  cache.keep(kSong, LyricsAnswer::not_found());
  EXPECT_FALSE(cache.find(kSong));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  // The cache tightens a folder it uses to 0700, so a mode changed here would show that it had
  // reached through the link, even if it wrote no file.
  EXPECT_EQ(mode_of(elsewhere), 0755u);
}

TEST_F(Cache, DamagedOrForeignFilesCountAsNothing) {
  LyricsCache cache(dir());
  // A sound entry comes first so that the folder and the file exist. Each bad text then replaces
  // it, and find has to read the disk again each time: a copy held in memory would still answer.
  cache.keep(kSong, LyricsAnswer::found(kLyrics));
  const auto file = cache.file_for(kSong);
  const std::vector<std::string> bad = {
      "",
      "{",
      "[]",
      R"({"song":{},"found":true})",
      // Another song's entry under this name.
      R"({"song":{"title":"X","artist":"Artist","album":"Album","duration":200},"found":false})",
      R"({"song":{"title":"Title","artist":"Artist","album":"Album","duration":200},"found":"no"})",
      R"({"song":{"title":"Title","artist":"Artist","album":"Album","duration":200},"found":true,"lyrics":{}})",
  };
  for (const std::string& text : bad) {
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the search reads it.
    std::ofstream(file, std::ios::trunc) << text;
    EXPECT_FALSE(cache.find(kSong)) << text;
  }
}

TEST_F(Cache, PastTheCapTheLeastRecentlyUsedGo) {
  std::vector<Song> songs;
  for (int i = 0; i < 4; ++i) {
    songs.push_back({"Song " + std::to_string(i), "Artist", "Album", 200});
  }
  // Entries of these songs are all the same size; the cap holds three.
  LyricsCache probe(home_.root() / "probe");
  probe.keep(songs[0], LyricsAnswer::found(kLyrics));
  const uintmax_t size = std::filesystem::file_size(probe.file_for(songs[0]));
  // With entries of 200 bytes the cap would be 700: three take 600 and fit, a fourth makes 800,
  // and removing a single one is enough again.
  LyricsCache cache(dir(), size * 3 + size / 2);

  // Entries written within the same moment could share a time and leave their order to chance.
  // Setting the times minutes apart makes it certain.
  auto age = [&](const Song& song, int minutes_ago) {
    std::filesystem::last_write_time(
        cache.file_for(song), std::filesystem::file_time_type::clock::now() -
                                  std::chrono::minutes(minutes_ago));
  };
  for (int i = 0; i < 3; ++i) {
    cache.keep(songs[i], LyricsAnswer::found(kLyrics));
    // Songs 0, 1 and 2 become 30, 29 and 28 minutes old. The search for song 0 below has to renew
    // its file's time, which leaves song 1 as the oldest.
    age(songs[i], 30 - i);
  }
  // Song 0 is the oldest written, but used just now: song 1 goes instead.
  ASSERT_TRUE(cache.find(songs[0]));
  cache.keep(songs[3], LyricsAnswer::found(kLyrics));
  EXPECT_TRUE(cache.find(songs[0]));
  EXPECT_FALSE(cache.find(songs[1]));
  EXPECT_TRUE(cache.find(songs[2]));
  EXPECT_TRUE(cache.find(songs[3]));
}

TEST_F(Cache, StaleTwinsAreRemovedAndEntriesKept) {
  LyricsCache cache(dir());
  // This also creates the folder, without which the stray file could not be written.
  cache.keep(kSong, LyricsAnswer::not_found());
  std::ofstream(dir() / "abc.json.123.tmp") << "half";
  cache.remove_stale_twins();
  EXPECT_FALSE(std::filesystem::exists(dir() / "abc.json.123.tmp"));
  EXPECT_TRUE(cache.find(kSong));
}

TEST(CacheWithoutFolder, KeepsNothing) {
  // Braces are needed here: with parentheses the line would declare a function instead of a cache.
  LyricsCache cache{std::filesystem::path()};
  cache.keep(kSong, LyricsAnswer::not_found());
  EXPECT_FALSE(cache.find(kSong));
}

// Answers every request with the response it is given; counts them.
class ScriptedLrclib final : public HttpClient {
 public:
  HttpResponse send(const HttpRequest&) override {
    ++sent;
    std::lock_guard guard(mutex_);
    // A copy is returned, so the same response serves each request until another is set. One
    // lookup may send several.
    return next_;
  }
  void answer(HttpResponse response) {
    std::lock_guard guard(mutex_);
    next_ = std::move(response);
  }
  std::atomic<int> sent{0};

 private:
  std::mutex mutex_;
  HttpResponse next_;
};

TEST(Lookup, AFailedSongIsAskedAgainOnlyAfterAMinute) {
  TempHome home;
  LyricsCache cache(home.root() / "lyrics");
  Log log(home.root() / "log");
  FakeClock clock;
  ScriptedLrclib web;
  // Declared last, so it is destroyed before the client, clock, cache and log it was given.
  OnlineLyrics lookup(web, clock, cache, "http://lrclib.test", log);

  web.answer({0, "", "Operation timed out"});
  EXPECT_EQ(lookup.lookup(kSong).kind, LyricsAnswer::Kind::kFailed);
  // With the album, without it, and a search: the names need no cleaning.
  EXPECT_EQ(web.sent, 3);
  clock.advance(59s);
  EXPECT_EQ(lookup.lookup(kSong).kind, LyricsAnswer::Kind::kFailed);
  // 59 seconds after the failure the song is refused without a request, and the answer is still a
  // failure, not "not found".
  EXPECT_EQ(web.sent, 3) << "asked again within the minute";
  // Another song is not held back by this one.
  Song other = kSong;
  other.title = "Other";
  web.answer(reply(404, ""));
  EXPECT_EQ(lookup.lookup(other).kind, LyricsAnswer::Kind::kNotFound);
  // A 404 does not end the lookup at the first request: all three ways are tried before the song
  // counts as not found.
  EXPECT_EQ(web.sent, 6);

  // This brings the clock to exactly 60 seconds after the failure, which is where the pause ends.
  clock.advance(1s);
  web.answer(reply(200, R"({"plainLyrics":"la"})"));
  EXPECT_EQ(lookup.lookup(kSong).kind, LyricsAnswer::Kind::kFound);
  // The first request already finds lyrics, so the other two are not sent.
  EXPECT_EQ(web.sent, 7);
  // Answers come from the cache from now on, found and not found alike.
  EXPECT_EQ(lookup.lookup(kSong).kind, LyricsAnswer::Kind::kFound);
  EXPECT_EQ(lookup.lookup(other).kind, LyricsAnswer::Kind::kNotFound);
  EXPECT_EQ(web.sent, 7);
  // The failure was logged, without the song's names.
  std::ifstream in(home.root() / "log");
  // The extra parentheses around the first iterator keep this from being read as the declaration
  // of a function.
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("LRCLIB lookup failed: Operation timed out"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Title"), std::string::npos) << text;
}

}  // namespace
}  // namespace quillmere::testing
