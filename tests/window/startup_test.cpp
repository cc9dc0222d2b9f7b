// The start-up rules that need no window: the engine flags, the choice of
// renderer accessibility and the fatal report's parts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "desktop_accessibility.h"
#include "engine_flags.h"
#include "fatal_error.h"
#include "temp_home.h"

// Outside any namespace and exported, so the stack trace can name it.
[[gnu::noinline]] void startup_test_read_the_settings() {
  // The type and the text both appear in the line that the UncaughtException case expects in the
  // log, so they change together.
  throw std::runtime_error("the settings could not be read");
}

namespace quillmere {
namespace {

// The name becomes part of the test's name, so it must be unique in its suite and made of letters,
// digits or underscores.
struct FlagCase {
  const char* name;
  std::optional<std::string> before;  // nullopt: the variable is unset
  std::string after;
};

// The variable belongs to the whole process, so each case puts back what it found and leaves no
// flags to the tests after it.
class EngineFlagTest : public ::testing::TestWithParam<FlagCase> {
 protected:
  void SetUp() override {
    // Copied into a string, because the pointer from getenv may no longer hold after a later
    // setenv.
    if (const char* v = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) saved_ = v;
  }
  void TearDown() override {
    // An empty value that was set is restored as empty; only a variable that was unset before is
    // removed.
    if (saved_) {
      ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", saved_->c_str(), 1);
      return;
    }
    ::unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  }

 private:
  std::optional<std::string> saved_;
};

// Checks two ways to the same text: through the environment, and through flags_with_gc directly.
// They agree because accessibility is off, which adds no flag of its own.
TEST_P(EngineFlagTest, AddsTheGcFlagOnlyWhenMissing) {
  const FlagCase& c = GetParam();
  if (c.before) {
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", c.before->c_str(), 1);
  } else {
    ::unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  }
  add_engine_flags_to_environment(RendererAccessibility::kOff);
  const char* now = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  // Stops here if the variable is still unset, since a std::string cannot be built from a null
  // pointer.
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(std::string(now), c.after);
  // flags_with_gc knows no unset state, so unset is passed as empty text. Both give the bare flag.
  EXPECT_EQ(flags_with_gc(c.before.value_or("")), c.after);
}

// Flags are joined with one blank after the text that was there. In OtherFlagsWithBlanksAround the
// two leading blanks go, the two trailing ones stay, and with the joining blank three stand before
// --js-flags.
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

struct AccessibilityFlagCase {
  const char* name;
  std::string before;
  RendererAccessibility accessibility;
  std::string after;
};

class AccessibilityFlagTest
    : public ::testing::TestWithParam<AccessibilityFlagCase> {};

// engine_flags works on plain text, so no environment has to be saved or restored here.
TEST_P(AccessibilityFlagTest, AddsTheFlagOnlyWhenOnAndNotNamedAlready) {
  const AccessibilityFlagCase& c = GetParam();
  EXPECT_EQ(engine_flags(c.before, c.accessibility), c.after);
}

// A newly added accessibility flag comes after the GC flag, while one already in the text keeps
// its place and is not repeated. Either the forcing or the disabling flag is enough to keep
// another from being added.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccessibilityFlagTest,
    ::testing::Values(
        AccessibilityFlagCase{"Off", "", RendererAccessibility::kOff,
                              "--js-flags=--expose-gc"},
        AccessibilityFlagCase{
            "On", "", RendererAccessibility::kOn,
            "--js-flags=--expose-gc --force-renderer-accessibility"},
        AccessibilityFlagCase{"OnAfterOtherFlags", "--disable-gpu",
                              RendererAccessibility::kOn,
                              "--disable-gpu --js-flags=--expose-gc "
                              "--force-renderer-accessibility"},
        AccessibilityFlagCase{"AlreadyForced", "--force-renderer-accessibility",
                              RendererAccessibility::kOn,
                              "--force-renderer-accessibility "
                              "--js-flags=--expose-gc"},
        // The person's own flags win over the desktop's setting, either way.
        AccessibilityFlagCase{"ForcedByThePersonWhileOff",
                              "--force-renderer-accessibility",
                              RendererAccessibility::kOff,
                              "--force-renderer-accessibility "
                              "--js-flags=--expose-gc"},
        AccessibilityFlagCase{"DisabledByThePerson",
                              "--disable-renderer-accessibility",
                              RendererAccessibility::kOn,
                              "--disable-renderer-accessibility "
                              "--js-flags=--expose-gc"}),
    [](const auto& info) { return std::string(info.param.name); });

// The bus as start-up sees it: a fixed answer, and whether it was asked.
class AnsweringBus : public AccessibilityBus {
 public:
  // The answer is fixed for the life of the bus and may be a failure as well as a status.
  explicit AnsweringBus(Result<AccessibilityStatus> answer)
      : answer_(std::move(answer)) {}
  Result<AccessibilityStatus> status(std::chrono::milliseconds limit) override {
    // Counted so that a case can tell a choice made without asking from one that asked and got the
    // same result.
    ++asked;
    limit_ = limit;
    return answer_;
  }
  int asked = 0;
  std::chrono::milliseconds limit_{0};

 private:
  Result<AccessibilityStatus> answer_;
};

struct ChoiceCase {
  const char* name;
  AlwaysOnVariable always_on;
  // Holds either a status or a failure; a failure's text turns up in the reason.
  Result<AccessibilityStatus> answer;
  RendererAccessibility expected;
  // Zero where the variable settles the matter, so that start-up does not wait for the bus in
  // vain.
  int asked;
  std::string reason;
};

class AccessibilityChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(AccessibilityChoiceTest, OnWhenTheToolkitsBridgeWillBeActive) {
  const ChoiceCase& c = GetParam();
  AnsweringBus bus(c.answer);
  AccessibilityChoice choice = choose_renderer_accessibility(c.always_on, bus);
  EXPECT_EQ(choice.renderer, c.expected);
  EXPECT_EQ(choice.reason, c.reason);
  EXPECT_EQ(bus.asked, c.asked);
  // Without a question limit_ keeps its initial zero, so the limit is compared only when the bus
  // was asked.
  if (c.asked > 0) EXPECT_EQ(bus.limit_, kAccessibilityQuestionLimit);
}

// A failure counts as off, and its text is put in brackets: "the session bus did not answer within
// 1000 ms" becomes "off (the session bus did not answer within 1000 ms)".
INSTANTIATE_TEST_SUITE_P(
    Cases, AccessibilityChoiceTest,
    ::testing::Values(
        ChoiceCase{"AllOff", AlwaysOnVariable::kUnset,
                   AccessibilityStatus{false, false},
                   RendererAccessibility::kOff, 1,
                   "off (the desktop's accessibility is off)"},
        ChoiceCase{"IsEnabled", AlwaysOnVariable::kUnset,
                   AccessibilityStatus{true, false}, RendererAccessibility::kOn,
                   1, "on (the desktop's accessibility is on)"},
        ChoiceCase{"ScreenReaderEnabled", AlwaysOnVariable::kUnset,
                   AccessibilityStatus{false, true}, RendererAccessibility::kOn,
                   1, "on (a screen reader is running)"},
        // The variable decides alone, as it does for the toolkit.
        ChoiceCase{"AlwaysOnVariable", AlwaysOnVariable::kSet,
                   AccessibilityStatus{false, false},
                   RendererAccessibility::kOn, 0,
                   "on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON is set)"},
        // No answer in time, no accessibility bus, no session bus: off, and
        // the log says why.
        ChoiceCase{"NoAnswer", AlwaysOnVariable::kUnset,
                   failure("the session bus did not answer within 1000 ms"),
                   RendererAccessibility::kOff, 1,
                   "off (the session bus did not answer within 1000 ms)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Being set is what counts, not the value: an empty variable still means on.
TEST(AlwaysOnVariable, SetEvenWhenEmpty) {
  // There is no fixture here, so the test saves the variable itself. The checks are EXPECT, not
  // ASSERT, so a failed one does not skip the restoring at the end.
  std::optional<std::string> saved;
  if (const char* v = std::getenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"))
    saved = v;
  ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "", 1);
  EXPECT_EQ(always_on_from_environment(), AlwaysOnVariable::kSet);
  ::unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
  EXPECT_EQ(always_on_from_environment(), AlwaysOnVariable::kUnset);
  // Nothing is needed for a variable that was unset before, as the line before the last check has
  // already removed it.
  if (saved) ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", saved->c_str(), 1);
}

TEST(ErrorWindow, HasTheFourArgumentsAfterTheProgram) {
  EXPECT_EQ(error_window_args(),
            (std::vector<std::string>{"kdialog", "--error",
                                      "Quillmere failed to start. Check "
                                      "~/.cache/quillmere/native-window.log",
                                      "--title", "Quillmere"}));
}

TEST(StackTrace, FollowsTheMessageWithTheFrames) {
  std::string details = failure_with_trace("cannot load the window module");
  // Searching backwards from position 0 can match only at the very start, so this tests that the
  // message comes first, with the stack on the next line.
  EXPECT_EQ(details.rfind("cannot load the window module\nStack", 0), 0u)
      << details;
  // Frames are numbered from 0, and at least two must be there: a trace of a single frame would
  // not show the caller.
  EXPECT_NE(details.find("  #0 "), std::string::npos) << details;
  EXPECT_NE(details.find("  #1 "), std::string::npos) << details;
  EXPECT_NE(details.back(), '\n');
}

// Writes the arguments of every detached start into a file, since the
// failure under test ends the process that made the call.
class RecordingRunner final : public CommandRunner {
 public:
  explicit RecordingRunner(std::filesystem::path record)
      : record_(std::move(record)) {}
  RunOutput run(const std::vector<std::string>&,
                std::chrono::milliseconds) override {
    return {};
  }
  // Each start opens the file afresh, so it holds the last start only. The stream is closed on
  // return, which puts the whole record on disk before the process ends.
  Status start_detached(const std::vector<std::string>& args) override {
    std::ofstream out(record_);
    for (const auto& a : args) out << a << '\n';
    return success();
  }

 private:
  std::filesystem::path record_;
};

// A file that cannot be opened gives an empty text, so a log or record that was never written
// shows up as a failed comparison.
std::string text_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct FatalCase {
  const char* name;
  std::function<void()> fail;
  // Used twice: as a pattern for the child's standard error and as plain text in the log file.
  // Characters with a special meaning in a regular expression would make the two differ.
  const char* logged;
  const char* in_trace;  // a function the stack trace must show
};

class FatalPathTest : public ::testing::TestWithParam<FatalCase> {
 protected:
  testing::TempHome home_;
  // Initialised from home_, so it has to stay declared after it.
  const std::filesystem::path root_ = home_.root();
};

TEST_P(FatalPathTest, LogsShowsTheErrorWindowAndEndsWithStatusOne) {
  const FatalCase& c = GetParam();
  const auto log_file = root_ / "native-window.log";
  const auto record = root_ / "started";
  // The block runs in a child process, and only its exit status, its standard error and the files
  // it wrote reach the checks below. The log, the runner and the report are built before the
  // failing thread starts, and the join keeps them alive while it reports.
  EXPECT_EXIT(
      {
        Log log(log_file);
        RecordingRunner runner(record);
        FatalReport report(log, runner);
        install_fatal_report(&report);
        // On a thread of its own nothing catches the failure, as in the
        // program; the test framework would catch it here.
        std::thread(c.fail).join();
      },
      ::testing::ExitedWithCode(1), c.logged);

  const std::string logged = text_of(log_file);
  EXPECT_NE(logged.find(" FATAL ERROR\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
  EXPECT_NE(logged.find("Stack (innermost first):\n  #0 "), std::string::npos)
      << logged;
  // The search begins at "Stack", so a function named only in the message above the trace does not
  // count.
  EXPECT_NE(logged.find(c.in_trace, logged.find("Stack")), std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("IMPORT ERROR"), std::string::npos) << logged;
  // The arguments stand one to a line, so this pins their number and order as well as their texts.
  EXPECT_EQ(text_of(record),
            "kdialog\n--error\nQuillmere failed to start. Check "
            "~/.cache/quillmere/native-window.log\n--title\nQuillmere\n");
}

// Two ways into the same report: an exception nobody catches, logged with its type in front, and a
// direct call of report_fatal, logged with its message alone. Both must end with the same window
// and status.
INSTANTIATE_TEST_SUITE_P(
    Failures, FatalPathTest,
    ::testing::Values(
        // The trace is taken at the throw itself, so it names the thrower.
        FatalCase{"UncaughtException", [] { startup_test_read_the_settings(); },
                  "uncaught exception std::runtime_error: the settings could "
                  "not be read",
                  "startup_test_read_the_settings"},
        FatalCase{"FatalMessageFromTheWindow",
                  [] { report_fatal("could not connect to display"); },
                  "could not connect to display", "report_fatal"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmere
