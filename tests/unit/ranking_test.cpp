// Exact-match ranking and the Unicode text rules it stands on.
#include "ranking.h"

#include <gtest/gtest.h>

#include "text.h"

namespace quillmere {
namespace {

// Checks the text helpers one by one, then the ranking that depends on them. A query is normalized
// once, by folding case and collapsing spaces, and is then compared with each item's folded title,
// alone or joined with the artist in either order. Items that match move to the front and both
// groups keep their order.
Json item(std::string title, std::string artist) {
  return {{"title", std::move(title)}, {"artist", std::move(artist)}};
}

std::vector<std::string> titles(const std::vector<Json>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i["title"].get<std::string>());
  return out;
}

TEST(FoldCase, FoldsFullyLikeUnicodeCaseFolding) {
  struct Case {
    const char* text;
    const char* folded;
  } cases[] = {
      {"Straße", "strasse"},
      {"STRASSE", "strasse"},
      {"ΣΑΣ", "σασ"},
      {"ﬁne", "fine"},
      {"İ", "i\xCC\x87"},
      {"ǅ", "ǆ"},
      {"e\xCC\x81", "e\xCC\x81"},  // no normalization: combining marks stay
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_case(c.text), c.folded) << c.text;
}

TEST(FoldCase, InvalidBytesBecomeReplacementCharacters) {
  // The literal is split because B is a hex digit and would otherwise be read as part of the \xFF
  // escape.
  EXPECT_EQ(fold_case("A\xFF"
                      "B"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(sanitize_utf8("\xC3"), "\xEF\xBF\xBD");
  EXPECT_EQ(sanitize_utf8("ok é"), "ok é");
}

TEST(CollapseWhitespace, CollapsesEveryKindOfSpaceAndTrims) {
  EXPECT_EQ(collapse_whitespace("  a \t\n b  "), "a b");
  EXPECT_EQ(collapse_whitespace("a\u00A0\u3000b"), "a b");
  EXPECT_EQ(collapse_whitespace("\u2003"), "");
  // Trimming leaves inner spaces alone, so the two between a and b remain.
  EXPECT_EQ(trim_whitespace("\u00A0 a  b \n"), "a  b");
}

TEST(Utf8Prefix, CountsCharactersNotBytes) {
  EXPECT_EQ(utf8_prefix("éèêë", 2), "éè");
  EXPECT_EQ(utf8_prefix("ab", 5), "ab");
}

TEST(Ranking, ExactMatchesComeFirstAndBothGroupsKeepTheirOrder) {
  std::vector<Json> items = {
      item("Intro", "Band"), item("Song", "Other"), item("Song (Live)", "Band"),
      item("SONG", "Band"),  item("Band", "Song"),  item("Another", "X"),
  };
  // The query becomes "band song", which matches SONG by Band as artist and title, and Band by
  // Song as title and artist. "Song" by Other stays behind, as its title is only part of the
  // query.
  rank_exact_matches(items, "  band   song ");
  EXPECT_EQ(titles(items),
            (std::vector<std::string>{"SONG", "Band", "Intro", "Song",
                                      "Song (Live)", "Another"}));
}

// A title alone is enough for a match, an artist alone is not.
TEST(Ranking, MatchRulesTable) {
  struct Case {
    Json item;
    const char* query;
    bool exact;
  } cases[] = {
      {item("Straße", "Kraftwerk"), "STRASSE", true},
      {item("Fuß", "Müller"), "müller fuss", true},
      {item("Title", "Artist"), "title artist", true},
      {item("Title", "Artist"), "artist title", true},
      {item("Title", "Artist"), "title", true},
      {item("Title", "Artist"), "artist", false},
      {item("Title", "Artist"), "title  artist", true},  // the query collapses
      {item("Two  Spaces", "A"), "two spaces", false},   // the title does not
      {item("Title", "Artist"), "titleartist", false},
      {item("", ""), "", true},
      {Json::array(), "x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_exact_match(c.item, normalize_query(c.query)), c.exact)
        << c.item.dump() << " / " << c.query;
  }
}

TEST(Ranking, ItemsWithoutTextMembersDoNotBreakIt) {
  // A numeric title and an item that is a bare string must neither throw nor be dropped; they just
  // do not match.
  std::vector<Json> items = {{{"title", 5}}, item("x", "y"), Json("odd")};
  rank_exact_matches(items, "x");
  EXPECT_EQ(items[0], item("x", "y"));
  EXPECT_EQ(items.size(), 3u);
}

}  // namespace
}  // namespace quillmere
