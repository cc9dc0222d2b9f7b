/*
 * Formats, limits and checks single values exchanged with playerctl; the functions are independent
 * and share no state.
 */
#include "playerctl_values.h"

#include <charconv>
#include <cmath>

#include "text.h"

namespace quillmere {

std::string three_decimals(double value) {
  if (!std::isfinite(value)) value = 0;
  // Too short for very large values on purpose or not, the result is the same: 1e70 does not fit
  // and gives "0.000".
  char buf[64];
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
  if (ec != std::errc()) return "0.000";
  std::string text(buf, end);
  // A tiny negative value rounds to "-0.000", which playerctl would take for
  // an option.
  if (text == "-0.000") return "0.000";
  return text;
}

std::string six_decimals(double value) {
  // Room for any finite double: at most 309 digits, a sign, a point and six decimals, 317
  // characters.
  char buf[400];
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  if (ec != std::errc()) return {};
  return std::string(buf, end);
}

double clamp_volume(double value) {
  if (value < 0) return 0;
  if (value > 1) return 1;
  return value;
}

// "/a/b" passes; "a/b", "/a/" and "/a//b" do not. The root "/" is accepted early, before the test
// for a final slash would refuse it.
bool is_object_path(std::string_view text) {
  if (text.empty() || text.front() != '/') return false;
  if (text.size() == 1) return true;
  if (text.back() == '/') return false;
  char previous = '\0';
  for (char c : text) {
    if (c == '/') {
      if (previous == '/') return false;
    } else if (!is_ascii_alnum(c) && c != '_') {
      return false;
    }
    previous = c;
  }
  return true;
}

// The result points into the caller's text, which must outlive it. A single quote mark alone is
// left as it is.
std::string_view unquoted(std::string_view text) {
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

}  // namespace quillmere
