#include "log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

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
  std::regex form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d writer \d entry)");
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_TRUE(std::regex_match(line, form)) << line;
  }
  EXPECT_EQ(count, 1600);
}

}  // namespace
}  // namespace quillmere
