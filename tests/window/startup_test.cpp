// The start-up rules that need no window: the engine flag and the fatal
// report's parts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "engine_flags.h"
#include "fatal_error.h"

namespace quillmere {
namespace {

struct FlagCase {
  const char* name;
  std::optional<std::string> before;  // nullopt: the variable is unset
  std::string after;
};

class EngineFlagTest : public ::testing::TestWithParam<FlagCase> {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) saved_ = v;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", saved_->c_str(), 1);
      return;
    }
    ::unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  }

 private:
  std::optional<std::string> saved_;
};

TEST_P(EngineFlagTest, AddsTheGcFlagOnlyWhenMissing) {
  const FlagCase& c = GetParam();
  if (c.before) {
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", c.before->c_str(), 1);
  } else {
    ::unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  }
  add_gc_flag_to_environment();
  const char* now = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(std::string(now), c.after);
  EXPECT_EQ(flags_with_gc(c.before.value_or("")), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineFlagTest,
    ::testing::Values(
        FlagCase{"Unset", std::nullopt, "--js-flags=--expose-gc"},
        FlagCase{"Empty", "", "--js-flags=--expose-gc"},
        FlagCase{"OtherFlagsOnly", "--disable-gpu --no-sandbox",
                 "--disable-gpu --no-sandbox --js-flags=--expose-gc"},
        FlagCase{"OtherFlagsWithBlanksAround", "  --disable-gpu  ",
                 "--disable-gpu   --js-flags=--expose-gc"},
        FlagCase{"AlreadyThere", "--js-flags=--expose-gc",
                 "--js-flags=--expose-gc"},
        // Anywhere in the text counts, blanks and all: left exactly as it is.
        FlagCase{"InsideOtherJsFlags", " --js-flags=\"--expose-gc --foo\" ",
                 " --js-flags=\"--expose-gc --foo\" "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorWindow, HasTheFourArgumentsAfterTheProgram) {
  EXPECT_EQ(error_window_args(),
            (std::vector<std::string>{"kdialog", "--error",
                                      "Quillmere failed to start. Check "
                                      "~/.cache/quillmere/native-window.log",
                                      "--title", "Quillmere"}));
}

TEST(StackTrace, FollowsTheMessageWithTheFrames) {
  std::string details = failure_with_trace("cannot load the window module");
  EXPECT_EQ(details.rfind("cannot load the window module\nStack", 0), 0u)
      << details;
  EXPECT_NE(details.find("  #0 "), std::string::npos) << details;
  EXPECT_NE(details.find("  #1 "), std::string::npos) << details;
  EXPECT_NE(details.back(), '\n');
}

}  // namespace
}  // namespace quillmere
