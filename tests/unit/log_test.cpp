/*
 * Checks how log entries reach a file and how their text and rate are kept in bounds. The file
 * tests write below a TempHome of their own and read the result back as text, covering the time
 * stamp, a path that cannot be created, several writers at once and the access mode. The text
 * cleaner and the throttle are tested without a file, the throttle on a clock that the test moves.
 */
#include "log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "fakes.h"
#include "service_fixture.h"

namespace quillmere {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Log, CreatesItsFolderAndStampsTheFirstLineOnly) {
  testing::TempHome home;
  auto file =
      home.root() / "home" / ".cache" / "quillmere" / "native-window.log";
  Log log(file);
  EXPECT_TRUE(std::filesystem::is_directory(file.parent_path()));
  log.log("first");
  log.log("two\nlines");
  std::string text = slurp(file);
  std::regex form(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d first\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d two\nlines\n)");
  EXPECT_TRUE(std::regex_match(text, form)) << text;
}

TEST(Log, FailuresAreSilent) {
  testing::TempHome home;
  // A regular file where a folder is needed makes creating "sub" fail, whatever rights the user
  // has.
  auto blocker = home.root() / "file";
  std::ofstream(blocker) << "x";
  Log log(blocker / "sub" / "native-window.log");  // parent is a file
  log.log("lost");                                 // must not throw or crash
  EXPECT_FALSE(std::filesystem::exists(blocker / "sub"));
}

TEST(Log, ConcurrentEntriesStayWhole) {
  testing::TempHome home;
  auto file = home.root() / "log";
  Log log(file);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i)
        log.log("writer " + std::to_string(t) + " entry");
    });
  }
  for (auto& t : threads) t.join();
  std::istringstream lines(slurp(file));
  std::string line;
  int count = 0;
  // An entry broken up by another thread would not match this form, and a lost one would show in
  // the count: 8 writers with 200 entries make 1600.
  std::regex form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d writer \d entry)");
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_TRUE(std::regex_match(line, form)) << line;
  }
  EXPECT_EQ(count, 1600);
}

TEST(Log, TheFileIsTheOwnersOnly) {
  testing::TempHome home;
  auto fresh = home.root() / "fresh.log";
  auto older = home.root() / "older.log";
  std::ofstream(older) << "from an older version\n";
  ::chmod(older.c_str(), 0644);
  // With the umask at 0 nothing is taken off a new file's mode, so 0600 has to come from Log
  // itself. The older file starts at 0644 and must be narrowed without losing its text.
  mode_t saved = ::umask(0);
  Log(fresh).log("entry");
  Log(older).log("entry");
  ::umask(saved);
  for (const auto& file : {fresh, older}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  EXPECT_NE(slurp(older).find("from an older version"), std::string::npos);
}

TEST(OutsideText, IsCutToOneShortLine) {
  struct Case {
    std::string text;
    std::string logged;
  };
  std::string ascii_300(300, 'a');
  std::string greek_300;
  for (int i = 0; i < 300; ++i) greek_300 += "\xce\xb1";  // alpha
  // The limit is 300 characters, not bytes: the Greek text has 600 bytes and is cut only at its
  // 301st character. Control characters become one space each, and a broken byte becomes U+FFFD.
  const Case cases[] = {
      {"short", "short"},
      {ascii_300, ascii_300},
      {ascii_300 + "b", ascii_300 + "..."},
      {greek_300 + "\xce\xb2", greek_300 + "..."},
      {"two\nlines\r\tand\x01", "two lines  and "},
      {"broken \xc3\x28", "broken \xef\xbf\xbd("},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outside_text(c.text), c.logged) << c.text.substr(0, 40);
  }
}

TEST(LogThrottle, OneEntryPerInterval) {
  testing::FakeClock clock;
  LogThrottle throttle(clock, std::chrono::seconds(1));
  EXPECT_TRUE(throttle.allow());
  EXPECT_FALSE(throttle.allow());
  clock.advance(std::chrono::milliseconds(999));
  EXPECT_FALSE(throttle.allow());
  // 999 ms and 1 ms make the full second. The refused calls in between did not restart the
  // interval.
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(throttle.allow());
  EXPECT_FALSE(throttle.allow());
  clock.advance(std::chrono::seconds(5));
  EXPECT_TRUE(throttle.allow());
}

}  // namespace
}  // namespace quillmere
