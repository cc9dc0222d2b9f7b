/*
 * Puts the items whose title and artist equal the query ahead of the rest, comparing case-folded
 * text on both sides.
 */
#include "ranking.h"

#include <algorithm>

#include "json_members.h"
#include "text.h"

namespace quillmere {

std::string normalize_query(std::string_view query) {
  return collapse_whitespace(fold_case(query));
}

bool is_exact_match(const Json& item, std::string_view normalized_query) {
  if (!item.is_object()) return false;
  std::string title = text_of(item, "title");
  std::string artist = text_of(item, "artist");
  return normalized_query == fold_case(title) ||
         normalized_query == fold_case(title + " " + artist) ||
         normalized_query == fold_case(artist + " " + title);
}

void rank_exact_matches(std::vector<Json>& items, std::string_view query) {
  std::string q = normalize_query(query);
  // With matches at positions 1 and 3 of four items, the new order is 1, 3, 0, 2; a plain
  // partition could shuffle either group.
  std::stable_partition(items.begin(), items.end(), [&q](const Json& item) {
    return is_exact_match(item, q);
  });
}

}  // namespace quillmere
