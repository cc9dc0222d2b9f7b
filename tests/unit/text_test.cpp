// The ASCII text helpers, and numbers read from outside under a locale whose
// decimal mark is a comma: the window's toolkit sets the person's locale in
// the same process as the service.
#include "text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "playerctl_values.h"
#include "settings_table.h"
#include "spotify_bridge.h"

namespace quillmere {
namespace {

// Table-driven checks of the text helpers, in two groups. The plain tests pass literal inputs
// through one helper at a time and compare the whole result. The tests built on the CommaLocale
// fixture run after it has switched the process-wide C locale, and repeat the checks where a
// decimal mark or letter case could follow that locale. The fixture must put the earlier locale
// back, since tests that follow in the same process share it.
constexpr const char* kCommaLocale = "de_DE.UTF-8";

TEST(ReadNumber, AcceptsWhatPlayersAndRequestsPrintAndRefusesTheRest) {
  // White space around a number is dropped, but the rest must be a number to its last character:
  // "12x" and "1,5" give no value, not 12 or 1. One leading plus is taken, so "+-1" and "++1"
  // fail. "1e999" is beyond the range of a double and gives no value instead of infinity.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"12.345678", 12.345678},
      {" 7 ", 7.0},
      {"\t3.5\n", 3.5},
      {"+1.5", 1.5},
      {"-2", -2.0},
      {".5", 0.5},
      {"1e3", 1000.0},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"12x", std::nullopt},
      {"1,5", std::nullopt},
      {"1 5", std::nullopt},
      {"0x10", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"-infinity", std::nullopt},
      {"1e999", std::nullopt},
      {"+-1", std::nullopt},
      {"++1", std::nullopt},
      {"+", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    // Compared without tolerance: the result must be the same double the compiler makes from the
    // literal.
    EXPECT_EQ(read_number(text), expected) << "'" << text << "'";
  }
}

// Matches don't overlap: in "aaa" the first "aa" is removed and the single "a" left over stays. An
// empty `from` leaves the text as it is.
TEST(ReplaceAll, ReplacesEveryOccurrenceOnceLeftToRight) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
  } cases[] = {
      {"a%20b%20c", "%20", "+", "a+b+c"},
      {"100x100bb/100x100bb.jpg", "100x100bb", "400x400bb",
       "400x400bb/400x400bb.jpg"},
      // A replacement that holds `from` is not searched again.
      {"aa", "a", "aa", "aaaa"},
      {"abc", "x", "y", "abc"},
      {"abc", "", "y", "abc"},
      {"", "a", "b", ""},
      {"aaa", "aa", "", "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replace_all(c.text, c.from, c.to), c.expected)
        << c.text << " " << c.from << " -> " << c.to;
  }
}

TEST(AsciiCase, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("Spotify SPOTIFY Ünï 9_Z"), "spotify spotify Ünï 9_z");
  EXPECT_EQ(ascii_upper("sl_si.utf-8 ß"), "SL_SI.UTF-8 ß");
  EXPECT_TRUE(ascii_iequals("Content-Length", "content-LENGTH"));
  // One text is the start of the other, so the lengths must count too.
  EXPECT_FALSE(ascii_iequals("Content-Length", "Content-Lengt"));
  EXPECT_FALSE(ascii_iequals("\xC3\x9C", "\xC3\xBC"));  // Ü and ü are bytes
  EXPECT_TRUE(is_ascii_alnum('z') && is_ascii_alnum('0') &&
              is_ascii_alnum('Q'));
  EXPECT_FALSE(is_ascii_alnum('_') || is_ascii_alnum('\xC3'));
  EXPECT_FALSE(is_ascii_letter('5'));
}

TEST(Join, PutsTheSeparatorBetweenParts) {
  EXPECT_EQ(join({}, ", "), "");
  EXPECT_EQ(join({"one"}, ", "), "one");
  EXPECT_EQ(join({"flatpak", "run", "com.spotify.Client"}, " "),
            "flatpak run com.spotify.Client");
  // An empty part still gets its separator.
  EXPECT_EQ(join({"", "b"}, "/"), "/b");
}

TEST(PercentEncode, KeepsLettersDigitsAndTheGivenMarks) {
  // Encoding goes byte by byte: ü is C3 BC in UTF-8 and becomes %C3%BC. The slash is encoded here
  // and kept in the next check, where it is among the marks.
  EXPECT_EQ(percent_encode("a b/ü~", "~"), "a%20b%2F%C3%BC~");
  EXPECT_EQ(percent_encode("a b/ü~", "_.-~/"), "a%20b/%C3%BC~");
  EXPECT_EQ(percent_encode("100%", ""), "100%25");
}

// Leading white space is skipped first. The bytes C2 A0, a no-break space in UTF-8, are not ASCII
// white space and stay inside the word.
TEST(FirstWord, IsTheTextUpToTheFirstAsciiWhiteSpace) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"61.250000", "61.250000"},
      {"  :1.42 4242 spotify", ":1.42"},
      {"org.mpris.MediaPlayer2.spotify\t-", "org.mpris.MediaPlayer2.spotify"},
      {"caf\xc3\xa9\xc2\xa0bar", "caf\xc3\xa9\xc2\xa0bar"},
  };
  for (const auto& [text, word] : cases) {
    EXPECT_EQ(first_word(text), word) << text;
  }
}

// A line end closes a line and opens none, so "a\n" is one line. With kAny, "\r\n" counts as one
// end: "a\r\r\nb" has a single empty line between a and b. Text past the limit is dropped, not
// joined to the last line.
TEST(SplitLines, SplitsAtTheChosenLineEndsUpToTheLimit) {
  using Lines = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    LineEnds ends;
    size_t limit;
    Lines lines;
  };
  const Case cases[] = {
      {"", LineEnds::kAny, kAllLines, {}},
      {"\n", LineEnds::kAny, kAllLines, {""}},
      {"a\n", LineEnds::kNewline, kAllLines, {"a"}},
      {"a\n\nb", LineEnds::kNewline, kAllLines, {"a", "", "b"}},
      {"a\r\nb\rc\n", LineEnds::kAny, kAllLines, {"a", "b", "c"}},
      {"a\r\nb\rc\n", LineEnds::kNewline, kAllLines, {"a\r", "b\rc"}},
      {"a\r\r\nb", LineEnds::kAny, kAllLines, {"a", "", "b"}},
      {"a\nb\nc", LineEnds::kNewline, 2, {"a", "b"}},
      {"a\nb", LineEnds::kAny, 0, {}},
  };
  for (const Case& c : cases) {
    // Printed through PrintToString so that line ends show as escapes in a failure message.
    EXPECT_EQ(split_lines(c.text, c.ends, c.limit), c.lines)
        << testing::PrintToString(std::string(c.text));
  }
}

// Sets the comma-decimal locale for one test, as the window's toolkit does
// for the whole process, and restores the one before.
class CommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    // A null locale only asks for the current name. The name is copied because a later setlocale
    // call may overwrite the returned string.
    previous_ = std::setlocale(LC_ALL, nullptr);
    // A missing locale would let every check below pass under "C", so its
    // absence is a failure, not a skip.
    ASSERT_NE(std::setlocale(LC_ALL, kCommaLocale), nullptr)
        << kCommaLocale
        << " is not installed; scripts/install-deps.sh generates it";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",")
        << kCommaLocale << " does not write a comma as decimal mark";
  }
  // Runs even when an assertion in SetUp fails, by which time previous_ is already set.
  void TearDown() override { std::setlocale(LC_ALL, previous_.c_str()); }

 private:
  std::string previous_;
};

TEST_F(CommaLocale, NumbersFromOutsideStillTakeAPoint) {
  EXPECT_EQ(read_number("12.345678"), 12.345678);
  EXPECT_EQ(read_number(" 0.5 "), 0.5);
  // The comma stays refused even though the locale now writes it.
  EXPECT_EQ(read_number("2,5"), std::nullopt);
}

TEST_F(CommaLocale, TheScrollDistanceAsTextKeepsItsDecimals) {
  // The value is passed as a JSON string, and must come back as the number 2.5.
  auto accepted = validate_settings(Json{{"scrollRows", "2.5"}});
  ASSERT_TRUE(accepted.ok()) << accepted.error();
  EXPECT_EQ((*accepted)["scrollRows"], 2.5);
  auto refused = validate_settings(Json{{"scrollRows", "2,5"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Scroll distance must be a number");
}

TEST_F(CommaLocale, NumbersForPlayerctlTakeAPoint) {
  // Formatting that followed the locale would give "12,500".
  EXPECT_EQ(three_decimals(12.5), "12.500");
}

TEST_F(CommaLocale, AsciiCaseIgnoresTheLocale) {
  EXPECT_EQ(ascii_lower("SPOTIFY"), "spotify");
  EXPECT_EQ(ascii_upper("si"), "SI");
}

}  // namespace
}  // namespace quillmere
