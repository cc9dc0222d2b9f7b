// The person's own lyric files: where the Lyrics folder is, which file is a
// song's, and reading them as outside input, on real files in a private
// folder with a clock that only moves when told.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "fakes.h"
#include "lyric_file_names.h"
#include "lyric_files.h"
#include "music_folder.h"
#include "temp_home.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Checks the parser on text alone: $HOME becomes the given home, an escaped quote loses its
// backslash, the last of two settings wins, and a final line needs no newline.
TEST(MusicFolder, ReadFromUserDirs) {
  const fs::path home = "/home/ada";
  struct Case {
    const char* text;
    std::optional<fs::path> music;
  };
  const Case cases[] = {
      {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", home / "Music"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_MUSIC_DIR=\"$HOME/Musik\"\n",
       home / "Musik"},
      {"XDG_MUSIC_DIR=\"/srv/music\"", fs::path("/srv/music")},
      {"XDG_MUSIC_DIR=\"$HOME/\"\n", home / ""},
      {"XDG_MUSIC_DIR=\"$HOME/My \\\"Songs\\\"\"\n", home / "My \"Songs\""},
      {"XDG_MUSIC_DIR=\"$HOME/Old\"\nXDG_MUSIC_DIR=\"$HOME/New\"\n",
       home / "New"},
      // Forms xdg-user-dirs does not write are no music folder.
      {"XDG_MUSIC_DIR=\"Music\"\n", std::nullopt},
      {"XDG_MUSIC_DIR=$HOME/Music\n", std::nullopt},
      {"XDG_MUSIC_DIR=\"$HOME/Music\n", std::nullopt},
      {"#XDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt},
      {"XDG_MUSIC_DIRS=\"$HOME/Music\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // Paths compare part by part, so home / "" is not equal to home: the "$HOME/" case expects the
    // trailing slash to be kept.
    EXPECT_EQ(music_folder_from_user_dirs(c.text, home), c.music) << c.text;
  }
}

TEST(MusicFolder, TheLyricsFolderInIt) {
  TempHome temp;
  const fs::path home = temp.root() / "home";
  const fs::path config = temp.root() / "config";
  fs::create_directories(config);
  // No user-dirs.dirs has been written yet, so this is the fallback for a missing file.
  EXPECT_EQ(lyrics_folder_for(home, config), home / "Music" / "Lyrics");
  const std::pair<const char*, fs::path> cases[] = {
      {"XDG_MUSIC_DIR=\"$HOME/Songs\"\n", home / "Songs" / "Lyrics"},
      {"XDG_MUSIC_DIR=\"/srv/music\"\n", fs::path("/srv/music/Lyrics")},
      // An unset folder is the home folder itself: no music folder.
      {"XDG_MUSIC_DIR=\"$HOME/\"\n", home / "Music" / "Lyrics"},
      {"XDG_MUSIC_DIR=\"$HOME\"\n", home / "Music" / "Lyrics"},
  };
  for (const auto& [text, lyrics] : cases) {
    // Opening the stream empties the file, so each case replaces the one before. "$HOME/" and
    // "$HOME" parse to different paths, and both must count as the home folder.
    std::ofstream(config / "user-dirs.dirs") << text;
    EXPECT_EQ(lyrics_folder_for(home, config), lyrics) << text;
  }
}

// A file and a song belong together when their keys are equal. Case, accents, "&" against "and",
// guests and a remaster note make no difference to the key, while a remix note does.
TEST(LyricFileNames, WhichFileIsASongs) {
  const Song slow_dance{"Slow Dance (feat. L\xC3\xA9on Ward)",
                        "Kaia Moss, L\xC3\xA9on Ward", "Slow Dance", 199};
  const Song cafe{"Caf\xC3\xA9 Noir", "Zo\xC3\xAB Lind", "Rue", 190};
  const Song remix{"Glass Rain - Kettle Remix", "Kaia Moss", "Glass Rain", 230};
  const Song copper{"Copper Sky", "Ferns & Foxes", "Lowlands", 204};
  const Song fire{"Fire Escape - 2019 Remaster", "Kaia Moss", "Fire", 210};
  struct Case {
    const char* name;
    LyricFileName::Verdict verdict;
    const Song* song;  // the song it is a file of, when a lyric file
  };
  using V = LyricFileName::Verdict;
  // kUnfoldable is for names with a lyric ending that give no artist and title, or are not UTF-8,
  // such as the lone \xE9 byte. kOther is for names without such an ending or with nothing before
  // it.
  const Case cases[] = {
      {"Kaia Moss - Slow Dance.lrc", V::kLyrics, &slow_dance},
      {"kaia moss - SLOW DANCE.TXT", V::kLyrics, &slow_dance},
      {"Kaia Moss feat. Leon Ward - Slow Dance.lrc", V::kLyrics, &slow_dance},
      {"Zoe Lind - Cafe Noir.lrc", V::kLyrics, &cafe},
      {"ZO\xC3\x8B LIND - CAF\xC3\x89 NOIR.txt", V::kLyrics, &cafe},
      {"Ferns and Foxes - Copper Sky.lrc", V::kLyrics, &copper},
      {"Kaia Moss - Fire Escape.lrc", V::kLyrics, &fire},
      {"Kaia Moss - Glass Rain - Kettle Remix.lrc", V::kLyrics, &remix},
      {"Glass Rain.lrc", V::kUnfoldable, nullptr},
      {"Kaia Moss - !!!.lrc", V::kUnfoldable, nullptr},
      {" - Title.lrc", V::kUnfoldable, nullptr},
      {"Kaia Moss - Caf\xE9.lrc", V::kUnfoldable, nullptr},
      {"cover.jpg", V::kOther, nullptr},
      {".lrc", V::kOther, nullptr},
      {"Kaia Moss - Slow Dance.lrc.bak", V::kOther, nullptr},
  };
  for (const Case& c : cases) {
    LyricFileName file = read_lyric_file_name(c.name);
    EXPECT_EQ(file.verdict, c.verdict) << c.name;
    if (c.song == nullptr) continue;
    for (const Song* song : {&slow_dance, &cafe, &remix, &copper, &fire}) {
      // Compares two yes-or-no answers, so each file must match its own song and also miss the
      // other four.
      EXPECT_EQ(file.key == song_file_key(*song), song == c.song)
          << c.name << " for " << song->title;
    }
  }
  // Other recordings never match.
  EXPECT_NE(read_lyric_file_name("Kaia Moss - Glass Rain.lrc").key,
            song_file_key(remix));
}

// Runs LyricFiles on a real folder, with a clock the tests move by hand. The folder is listed at
// most once per check interval, so a test that adds a file after the first find() must advance the
// clock to have it seen.
class LyricFolder : public ::testing::Test {
 protected:
  fs::path dir() const { return home_.root() / "home" / "Music" / "Lyrics"; }

  // Runs after the members are built, so files_ is constructed before this folder is made.
  void SetUp() override { fs::create_directories(dir()); }

  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir() / name, std::ios::binary | std::ios::trunc) << bytes;
  }

  std::optional<Lyrics> find(const Song& song) { return files_.find(song); }

  // The log's lines that hold `text`.
  int logged(const std::string& text) const {
    // With no log file the stream fails to open, the loop does not run and the count is 0.
    std::ifstream in(log_.file());
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      // Adds 0 or 1, so a line counts once however often it holds the text.
      n += line.find(text) != std::string::npos;
    }
    return n;
  }

  // The order matters: members are built from top to bottom, and log_ and files_ take their paths
  // from home_, while files_ is also handed clock_ and log_.
  TempHome home_;
  FakeClock clock_;
  Log log_{home_.root() / "log.txt"};
  LyricFiles files_{dir(), clock_, log_};
};

const Song kSlowDance{"Slow Dance", "Kaia Moss", "Slow Dance", 199};

TEST_F(LyricFolder, SyncedFromLrcPlainFromTextAndTheLrcFirst) {
  // ".TXT" sorts before ".lrc" by bytes: the .lrc wins all the same.
  write("Kaia Moss - Slow Dance.TXT", "Plain one\nPlain two\n");
  // Holds a byte order mark, a tag line and one Windows line end. None of them may reach the
  // lyrics: the mark must not spoil the first tag, nor the \r stay on "One".
  write("Kaia Moss - Slow Dance.lrc",
        "\xEF\xBB\xBF[ar: Kaia Moss]\n[00:01.00]One\r\n[00:04.50]Two\n");
  write("Zoe Lind - Cafe Noir.txt", "[ti: Cafe Noir]\nWords\n\nMore words\n");
  auto synced = find(kSlowDance);
  ASSERT_TRUE(synced);
  EXPECT_EQ(synced->synced,
            (std::vector<SyncedLine>{{1.0, "One"}, {4.5, "Two"}}));
  // An .lrc gives plain text as well, its lines joined without their times.
  EXPECT_EQ(synced->plain, "One\nTwo");
  EXPECT_FALSE(synced->instrumental);

  auto plain = find({"Caf\xC3\xA9 Noir", "Zo\xC3\xAB Lind", "Rue", 190});
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->synced.empty());
  // In a text file the tag line goes too, but the blank line between verses stays.
  EXPECT_EQ(plain->plain, "Words\n\nMore words");
  EXPECT_FALSE(find({"Glass Rain", "Kaia Moss", "", 200}));
}

TEST_F(LyricFolder, OfNamesThatFoldAlikeTheExactOneElseTheFirstByBytes) {
  // "KAIA" sorts before "Kaia": the exact name wins all the same.
  write("KAIA MOSS - slow dance.lrc", "[00:01.00]shouted");
  // The exact name is a .txt among .lrc files, so an exact name counts for more than the .lrc
  // ending.
  write("Kaia Moss - Slow Dance.txt", "exact");
  write("kaia moss - slow dance.lrc", "[00:01.00]quiet");
  EXPECT_EQ(find(kSlowDance)->plain, "exact");
  // Asked twice so that the count below also shows that the notes are not repeated.
  EXPECT_EQ(find(kSlowDance)->plain, "exact");
  EXPECT_EQ(logged("fold to the same name; using Kaia Moss - Slow Dance.txt"),
            2);  // once for each of the other two

  // This song has the same key, but no file bears its exact name. Byte order decides: "KA" comes
  // before "Ka" and "ka", so the shouted file is used.
  const Song other{"Slow Dance (feat. Leon Ward)", "Kaia Moss, Leon Ward", "",
                   199};
  EXPECT_EQ(find(other)->plain, "shouted");
  EXPECT_EQ(find(other)->plain, "shouted");
  EXPECT_EQ(logged("using KAIA MOSS - slow dance.lrc"), 2);
}

// The bad .lrc would come before the .txt, so getting "the next file" means that it was tried and
// passed over. The clock stands still throughout: the contents are looked at on each find(), not
// just when the folder is listed.
TEST_F(LyricFolder, BadFilesAreSkippedAndLoggedOnce) {
  const std::string outside = (home_.root() / "outside.lrc").string();
  std::ofstream(outside) << "[00:01.00]not yours";
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> make;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"past 512 KiB",
       [](const fs::path& p) {
         // One byte over the limit, the smallest size to be refused.
         std::ofstream(p) << std::string(kMaxLyricFileBytes + 1, 'a');
       },
       "is larger than 512 KiB"},
      {"UTF-16 with its mark",
       [](const fs::path& p) {
         // The length is given because the text holds zero bytes, at which a plain C string would
         // end.
         std::ofstream(p, std::ios::binary) << std::string("\xFF\xFEh\0i\0", 6);
       },
       "is UTF-16, not UTF-8"},
      {"UTF-16 without a mark",
       [](const fs::path& p) {
         // Each of these bytes is valid in UTF-8, so it is the zero bytes that must give the file
         // away.
         std::ofstream(p, std::ios::binary) << std::string("h\0i\0", 4);
       },
       "is not UTF-8 text"},
      {"Latin-1", [](const fs::path& p) { std::ofstream(p) << "Caf\xE9 noir"; },
       "is not UTF-8 text"},
      {"a link leading outside the folder",
       [&outside](const fs::path& p) { fs::create_symlink(outside, p); },
       "is a link leading outside the folder"},
      {"a pipe", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); },
       "is no regular file"},
      {"no lyrics", [](const fs::path& p) { std::ofstream(p) << "\n \n"; },
       "holds no lyrics"},
  };
  write("Kaia Moss - Slow Dance.txt", "the next file");
  const fs::path bad = dir() / "Kaia Moss - Slow Dance.lrc";
  for (const Case& c : cases) {
    // Needed between cases: mkfifo fails where the link still stands, and the stream of the last
    // case would wait forever on the old pipe. Removing the link leaves its target alone.
    fs::remove(bad);
    c.make(bad);
    EXPECT_EQ(find(kSlowDance)->plain, "the next file") << c.what;
    EXPECT_EQ(find(kSlowDance)->plain, "the next file") << c.what;
    // Two cases share the reason "is not UTF-8 text", and the count is still 1 after the second:
    // the same reason for the same name is not logged again.
    EXPECT_EQ(logged("Kaia Moss - Slow Dance.lrc " + c.logged + ", skipped"), 1)
        << c.what;
  }
  // A link that stays inside the folder is the person's own file.
  fs::remove(bad);
  write("elsewhere.lrc", "[00:02.00]linked");
  fs::create_symlink(dir() / "elsewhere.lrc", bad);
  EXPECT_EQ(find(kSlowDance)->plain, "linked");
}

TEST_F(LyricFolder, NamesThatNameNoSongAreLoggedOnce) {
  write("Glass Rain.lrc", "[00:01.00]x");
  write("Kaia Moss - Caf\xE9.lrc", "[00:01.00]x");
  write("cover.jpg", "not a lyric file");
  EXPECT_FALSE(find(kSlowDance));
  clock_.advance(kLyricFolderCheckInterval);
  // A new entry changes the folder, so the next find() has to list it afresh and meets both bad
  // names a second time.
  write("Kaia Moss - Slow Dance.lrc", "[00:01.00]x");  // lists it again
  clock_.advance(kLyricFolderCheckInterval);
  EXPECT_TRUE(find(kSlowDance));
  EXPECT_EQ(logged("Glass Rain.lrc has a name that names no song, skipped"), 1);
  // The byte that is not UTF-8 appears in the log as the replacement character.
  EXPECT_EQ(logged("Kaia Moss - Caf\xEF\xBF\xBD.lrc has a name"), 1);
  EXPECT_EQ(logged("cover.jpg"), 0);
}

TEST_F(LyricFolder, AFolderThatCannotBeReadHasNoFilesAndIsLoggedOnce) {
  fs::remove_all(dir());
  fs::create_symlink(dir(), dir());  // a link to itself: never a folder
  EXPECT_FALSE(find(kSlowDance));
  // Past the interval the folder is tried again and fails again, yet the log keeps its one line.
  clock_.advance(kLyricFolderCheckInterval);
  EXPECT_FALSE(find(kSlowDance));
  EXPECT_EQ(logged("Lyrics cannot be read: "), 1);
}

TEST_F(LyricFolder, NoFolderIsNoFilesAndNothingLogged) {
  fs::remove_all(dir());
  EXPECT_FALSE(find(kSlowDance));
  // The log file comes into being with its first line, so its absence means that nothing was
  // logged. A missing folder is an ordinary state, unlike one that cannot be read.
  EXPECT_FALSE(fs::exists(log_.file()));
}

TEST_F(LyricFolder, ListedAgainOnlyAfterTheCheckIntervalAndAnEditShowsAtOnce) {
  // This first find() lists the empty folder and starts the interval. One millisecond short of its
  // end the new file is still unknown; at the full interval it is found.
  EXPECT_FALSE(find(kSlowDance));
  write("Kaia Moss - Slow Dance.lrc", "[00:01.00]first");
  clock_.advance(kLyricFolderCheckInterval - 1ms);
  EXPECT_FALSE(find(kSlowDance)) << "the folder was looked at too soon";
  clock_.advance(1ms);
  EXPECT_EQ(find(kSlowDance)->plain, "first");
  // Edited in place: used at the next play, the clock standing still.
  write("Kaia Moss - Slow Dance.lrc", "[00:01.00]second\n[00:02.00]verse");
  EXPECT_EQ(find(kSlowDance)->plain, "second\nverse");
}

TEST_F(LyricFolder, NothingIsWrittenThere) {
  write("Kaia Moss - Slow Dance.lrc", "[00:01.00]x");
  struct stat before {};
  // Taken after the song file is written, as adding that file changes the folder's time as well.
  ASSERT_EQ(::stat(dir().c_str(), &before), 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(find(kSlowDance));
    // Moves past the interval so that the next round lists the folder again instead of using the
    // old list.
    clock_.advance(kLyricFolderCheckInterval);
  }
  struct stat after {};
  ASSERT_EQ(::stat(dir().c_str(), &after), 0);
  // A folder's time changes when an entry is added, removed or renamed, so this also catches a
  // temporary file that is gone by the end. The nanoseconds matter because the whole test may fit
  // in one second.
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), {}), 1);
}

}  // namespace
}  // namespace quillmere::testing
