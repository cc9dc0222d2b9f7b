#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// Well-formed UTF-8: every byte that does not belong to a valid sequence is
// replaced by U+FFFD.
std::string sanitize_utf8(std::string_view text);

// The first `count` characters (code points) of well-formed UTF-8 text.
std::string utf8_prefix(std::string_view text, size_t count);

// Full Unicode case folding ("Straße" -> "strasse"), without normalizing.
// Invalid UTF-8 is sanitized first, so any text folds.
std::string fold_case(std::string_view text);

// The text without white space (Unicode's) at either end.
std::string trim_whitespace(std::string_view text);

// Runs of white space (Unicode's, not only ASCII's) as one space, the ends
// trimmed.
std::string collapse_whitespace(std::string_view text);

// Trims ASCII white space from both ends.
std::string trim(std::string_view text);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Lower-cases the ASCII letters only; other bytes stay as they are.
std::string ascii_lower(std::string text);

}  // namespace quillmere
