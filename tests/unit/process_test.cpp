#include "process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "text.h"

namespace quillmere {
namespace {

TEST(Run, TrimmedOutputAndStatus) {
  PosixCommandRunner runner;
  struct Case {
    std::vector<std::string> args;
    std::string output;
    bool ok;
  };
  const Case cases[] = {
      {{"printf", "  hello \\n\\n"}, "hello", true},
      // Output comes back even when the command fails; some callers read it.
      {{"bash", "-c", "echo partial; exit 3"}, "partial", false},
      // Standard error is captured, not returned.
      {{"bash", "-c", "echo oops >&2"}, "", true},
      // Arguments are passed as they are, never through a shell.
      {{"printf", "%s", "$(id) ; rm -rf /"}, "$(id) ; rm -rf /", true},
      {{"no-such-command-anywhere"}, "", false},
      {{"bash", "-c", "printf '\\xff\\xfe'"}, "", false},  // not UTF-8
      {{}, "", false},
  };
  for (const auto& c : cases) {
    auto result = runner.run(c.args);
    EXPECT_EQ(result.output, c.output)
        << (c.args.empty() ? "(empty)" : c.args[0]);
    EXPECT_EQ(result.ok, c.ok) << (c.args.empty() ? "(empty)" : c.args[0]);
  }
}

TEST(Run, ALimitKillsTheChild) {
  PosixCommandRunner runner;
  auto start = std::chrono::steady_clock::now();
  // A duration no other suite sleeps, and the search below looks only at our
  // own children, as another run on the machine may be at this very test.
  auto result = runner.run({"bash", "-c", "echo started; exec sleep 41"},
                           std::chrono::milliseconds(200));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.output, "");
  EXPECT_FALSE(result.ok);
  EXPECT_LT(took, std::chrono::seconds(10));
  // The killed child is gone, not left behind.
  auto left = runner.run(
      {"pgrep", "-P", std::to_string(::getpid()), "-f", "^sleep 41$"});
  EXPECT_FALSE(left.ok) << left.output;
}

TEST(Run, ChildrenDoNotInheritAnIgnoredSigpipe) {
  signal(SIGPIPE, SIG_IGN);
  PosixCommandRunner runner;
  auto result =
      runner.run({"bash", "-c", "trap -p PIPE; grep SigIgn /proc/self/status"});
  ASSERT_TRUE(result.ok);
  // SIGPIPE is signal 13: bit 12 of the ignored mask must be clear.
  auto mask = std::stoull(result.output.substr(result.output.find(':') + 1),
                          nullptr, 16);
  EXPECT_EQ(mask & (1ull << 12), 0u) << result.output;
}

TEST(Run, OutputIsReadInAFixedNumericLocale) {
  // A person's locale must not change how numbers are printed or parsed by
  // the commands whose output we read; programs started for the person keep it.
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  PosixCommandRunner runner;
  auto reading = runner.run({"bash", "-c", "printf '%s' \"$LC_ALL\""});
  EXPECT_EQ(reading.output, "C.UTF-8");
  std::string out = ::testing::TempDir() + "/detached-locale";
  std::filesystem::remove(out);
  ASSERT_TRUE(runner.start_detached({"bash", "-c",
                                     "printf '%s' \"$LC_ALL\" > '" + out +
                                         ".part'; mv '" + out + ".part' '" +
                                         out + "'"}));
  for (int i = 0; i < 300 && !std::filesystem::exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(out);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "de_DE.UTF-8");
  ::unsetenv("LC_ALL");
}

TEST(StartDetached, ReportsAProgramThatCannotStart) {
  PosixCommandRunner runner;
  auto started = runner.start_detached({"no-such-command-anywhere"});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "No such file or directory");
}

TEST(Utf8, Validation) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("\xC3\xA9\xE2\x99\xAA\xF0\x9F\x8E\xB5"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // beyond U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE2\x99"));          // cut short
}

}  // namespace
}  // namespace quillmere
