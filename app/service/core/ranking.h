#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json_text.h"

namespace quillmere {

// The form a query is compared in: case-folded, white space collapsed.
std::string normalize_query(std::string_view query);

// Whether a track item is exactly what the person typed: its title,
// "title artist" or "artist title", case-folded, equals the normalized
// query. Title and artist are taken as they are, spacing included.
bool is_exact_match(const Json& item, std::string_view normalized_query);

// Moves the exact matches for `query` to the front; within both groups the
// items keep their order.
void rank_exact_matches(std::vector<Json>& items, std::string_view query);

}  // namespace quillmere
