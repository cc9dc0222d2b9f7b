#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The first word of `text`, words parted by ASCII white space; empty text
// when there is none.
std::string first_word(std::string_view text);

// Which line ends split a text.
enum class LineEnds {
  // "\n" only; a "\r" stays in its line (the output of programs, which the
  // caller trims, and anything that keeps a lone "\r" inside a line).
  kNewline,
  // "\n", "\r\n" and a lone "\r" (text written anywhere, such as lyrics).
  kAny,
};

// No cap on the number of lines.
inline constexpr size_t kAllLines = static_cast<size_t>(-1);

// The lines of `text`, at most `limit` (the rest is dropped), pointing into
// it. A line end at the very end opens no further line; an empty text has no
// lines.
std::vector<std::string_view> split_lines(std::string_view text, LineEnds ends,
                                          size_t limit = kAllLines);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The helpers below look at ASCII only and never at the process locale: the
// window's toolkit sets the person's locale in the same process, and text
// from outside (protocol names, numbers, links) means the same in every one.

bool is_ascii_letter(char c);
bool is_ascii_alnum(char c);

// Lower- or upper-cases the ASCII letters only; other bytes stay as they are.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Equal apart from the case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);

// A number printed by a program or sent in a request: decimal with a point,
// an exponent allowed, white space around it and a leading plus taken.
// nullopt when the whole text is not one, and for values that are not finite
// (they would reach the page or a command line).
std::optional<double> read_number(std::string_view text);

// Every `from` in `text` replaced by `to`, left to right; a replacement is
// not searched again. An empty `from` changes nothing.
std::string replace_all(std::string text, std::string_view from,
                        std::string_view to);

// The parts with `separator` between them.
std::string join(const std::vector<std::string>& parts,
                 std::string_view separator);

// Percent-encodes every byte except ASCII letters, digits and `keep`.
std::string percent_encode(std::string_view text, std::string_view keep);

}  // namespace quillmere
