// The person's lyric fixes on disk: kept across a new reader, the caps on
// songs and bytes (the oldest go first), a damaged file or entry read as no
// fix, and the offsets a person can set.
#include "lyric_fixes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "data_files.h"
#include "temp_home.h"

namespace quillmere::testing {
namespace {

// Each test builds a new fixture, and with it a new TempHome. Tests plant a file with write()
// before they make a LyricFixes, and look behind its back with stored().
class LyricFixesFile : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return home_.root() / "data"; }
  std::filesystem::path file() const { return dir() / kLyricFixesFile; }
  // Puts the bytes down as given, past LyricFixes, so damaged content can be planted. The stream
  // is a temporary: it is flushed and closed by the end of the statement, before any reader opens
  // the file.
  void write(const std::string& text) const {
    std::filesystem::create_directories(dir());
    std::ofstream(file(), std::ios::binary) << text;
  }
  // A file that cannot be read gives a default Json, so a comparison fails instead of the test
  // stopping on an empty result.
  Json stored() const { return read_json_file(file()).value_or(Json()); }

  TempHome home_;
};

LyricsChoice chosen(long long id, std::string plain) {
  Lyrics lyrics;
  lyrics.plain = std::move(plain);
  return {LyricsChoice::Kind::kChosen, id, lyrics};
}

// The inner block ends the first LyricFixes, so what the second one finds has come from the file.
TEST_F(LyricFixesFile, KeptForTheNextReaderInAPrivateFileAndUndone) {
  {
    LyricFixes fixes(dir());
    ASSERT_TRUE(fixes.set_offset("a", 1500));
    ASSERT_TRUE(fixes.set_choice("a", chosen(7, "words")));
    ASSERT_TRUE(fixes.set_choice("b", {LyricsChoice::Kind::kNone, 0, {}}));
  }
  LyricFixes again(dir());
  // The offset and the choice were set by separate calls and share one entry: setting one keeps
  // the other.
  EXPECT_EQ(again.find("a"), (SongFixes{1500, chosen(7, "words")}));
  EXPECT_EQ(again.find("b").choice.kind, LyricsChoice::Kind::kNone);
  EXPECT_EQ(again.find("c"), SongFixes{});
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Undoing every fix of a song leaves nothing of it in the file.
  ASSERT_TRUE(again.set_offset("a", 0));
  // The offset is already back at 0, but the entry has to stay until the choice is the default
  // too.
  ASSERT_TRUE(again.set_choice("a", {}));
  ASSERT_TRUE(again.set_choice("b", {}));
  EXPECT_EQ(stored(), (Json{{"songs", Json::array()}}));
}

TEST_F(LyricFixesFile, OffsetsAreHalfSecondStepsWithinThirtySeconds) {
  LyricFixes fixes(dir());
  for (int ms : {-30000, -500, 500, 30000}) {
    EXPECT_TRUE(fixes.set_offset("a", ms)) << ms;
  }
  // 250 and 1 are in range but no multiple of 500; 30500 is a multiple but out of range. Both
  // rules are needed to refuse all four.
  for (int ms : {-30500, 250, 1, 30500}) {
    auto refused = fixes.set_offset("a", ms);
    ASSERT_FALSE(refused) << ms;
    EXPECT_EQ(refused.error(), "Invalid offset");
  }
  EXPECT_EQ(fixes.find("a").offset_ms, 30000);
}

TEST_F(LyricFixesFile, DamagedFilesAndEntriesReadAsNoFix) {
  const std::vector<std::pair<const char*, std::string>> files = {
      {"not JSON", "{\"songs\":["},
      {"an array", "[]"},
      {"songs not a list", R"({"songs":{}})"},
  };
  for (const auto& [what, text] : files) {
    write(text);
    EXPECT_EQ(LyricFixes(dir()).find("a"), SongFixes{}) << what;
  }
  // Bad entries are dropped one by one, and the good one stands last to show that reading goes on
  // past them. The entry without a song and the bare 7 have no key to look up, so that is their
  // whole check. In the good text the control character goes and the outer spaces are trimmed,
  // leaving "ab".
  write(R"({"songs":[
    {"song":"off1","offsetMs":250},
    {"song":"off2","offsetMs":"500"},
    {"song":"off3","offsetMs":90000},
    {"song":"id","choice":"lrclib","lrclibId":-1,"lyrics":{"instrumental":false,"synced":[],"plain":"x"}},
    {"song":"text","choice":"lrclib","lrclibId":3,"lyrics":{"plain":5}},
    {"song":"kind","choice":"maybe"},
    {"offsetMs":500},
    7,
    {"song":"good","offsetMs":-1000,"choice":"lrclib","lrclibId":3,
     "lyrics":{"instrumental":false,"synced":[],"plain":"  a\u0007b  "}}]})");
  LyricFixes fixes(dir());
  for (const char* key : {"off1", "off2", "off3", "id", "text", "kind"}) {
    EXPECT_EQ(fixes.find(key), SongFixes{}) << key;
  }
  // Text from the file is outside text: tidied again.
  EXPECT_EQ(fixes.find("good"), (SongFixes{-1000, chosen(3, "ab")}));
}

TEST_F(LyricFixesFile, AtMostFiveThousandSongsTheOldestGoFirst) {
  Json songs = Json::array();
  for (size_t i = 0; i < kMaxFixedSongs; ++i) {
    songs.push_back({{"song", "s" + std::to_string(i)}, {"offsetMs", 500}});
  }
  write(Json{{"songs", songs}}.dump());
  LyricFixes fixes(dir());
  // A song fixed again counts as new.
  ASSERT_TRUE(fixes.set_offset("s0", 1000));
  // The list runs from oldest to newest. Fixing s0 moved it to the back, so s1 leads; "new" is one
  // song too many and pushes s1 out, which leaves s2 in front.
  ASSERT_TRUE(fixes.set_offset("new", 1000));
  EXPECT_EQ(fixes.find("s1"), SongFixes{});
  EXPECT_EQ(fixes.find("s0").offset_ms, 1000);
  EXPECT_EQ(fixes.find("s2").offset_ms, 500);
  const Json kept = stored()["songs"];
  ASSERT_EQ(kept.size(), kMaxFixedSongs);
  EXPECT_EQ(kept.front()["song"], "s2");
  EXPECT_EQ(kept.back()["song"], "new");
}

TEST_F(LyricFixesFile, TheFileStaysUnderSixteenMebibytes) {
  // Chosen texts at the reader's limits: 2000 lines of 300 characters of
  // three bytes each, about 1.8 MB a song.
  std::string line;
  for (int i = 0; i < 300; ++i) line += "\xe2\x82\xac";  // €
  std::string big;
  for (int i = 0; i < 1999; ++i) big += line + "\n";
  LyricFixes fixes(dir());
  for (int i = 0; i < 10; ++i) {
    // The number ends the text as its 2000th line. Nine songs come to about 16.2 MB, under the
    // 16.8 MB of sixteen mebibytes; the tenth would make 18 MB, so s0 has to go.
    ASSERT_TRUE(fixes.set_choice("s" + std::to_string(i),
                                 chosen(i + 1, big + std::to_string(i))));
  }
  EXPECT_LT(std::filesystem::file_size(file()), kMaxLyricFixesBytes);
  EXPECT_EQ(fixes.find("s0"), SongFixes{});
  EXPECT_EQ(fixes.find("s9").choice.lrclib_id, 10);
  LyricFixes again(dir());
  EXPECT_EQ(again.find("s9"), fixes.find("s9"));
}

TEST_F(LyricFixesFile, ASaveThatCannotBeWrittenChangesNothing) {
  LyricFixes fixes(dir());
  ASSERT_TRUE(fixes.set_offset("a", 500));
  // A file where the folder was: no writer gets past that, root included.
  const auto moved = home_.root() / "moved";
  std::filesystem::rename(dir(), moved);
  std::ofstream(dir()) << "not a folder";
  auto refused = fixes.set_offset("a", 1000);
  // The folder must be back in place before the last check, which reads the old file from it.
  // Memory and disk both have to hold 500 still.
  std::filesystem::remove(dir());
  std::filesystem::rename(moved, dir());
  EXPECT_FALSE(refused);
  EXPECT_EQ(fixes.find("a").offset_ms, 500);
  EXPECT_EQ(LyricFixes(dir()).find("a").offset_ms, 500);
}

TEST_F(LyricFixesFile, AStaleTwinIsRemoved) {
  write("{}");
  // Stands for a save cut off midway. The cleanup must take the temporary file and leave the real
  // one.
  std::ofstream(dir() / kLyricFixesTemp) << "half";
  LyricFixes(dir()).remove_stale_twin();
  EXPECT_FALSE(std::filesystem::exists(dir() / kLyricFixesTemp));
  EXPECT_TRUE(std::filesystem::exists(file()));
}

}  // namespace
}  // namespace quillmere::testing
