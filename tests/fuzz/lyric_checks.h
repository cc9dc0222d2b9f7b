// Checks shared by the lyrics fuzz targets: a line the page may show is
// valid UTF-8 without control characters, at most the line limit, with no
// white space at either end.
#pragma once

#include <cstddef>
#include <string_view>

#include "fuzz_require.h"
#include "lyric_text.h"
#include "text.h"

namespace quillmere::fuzz {

// Decodes well-formed UTF-8 (no overlongs, surrogates or values past
// U+10FFFF) on its own, so the check does not lean on the code it checks.
// Calls `each` with every code point; false on the first bad sequence.
template <class Each>
bool for_each_code_point(std::string_view text, Each each) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    char32_t point = 0;
    char32_t least = 0;
    if (lead < 0x80) {
      length = 1;
      point = lead;
    } else if ((lead & 0xe0) == 0xc0) {
      length = 2;
      point = lead & 0x1f;
      least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
      length = 3;
      point = lead & 0x0f;
      least = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
      length = 4;
      point = lead & 0x07;
      least = 0x10000;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      point = (point << 6) | (next & 0x3f);
    }
    if (point < least || point > 0x10ffff) return false;
    if (point >= 0xd800 && point <= 0xdfff) return false;
    each(point);
    i += length;
  }
  return true;
}

inline bool is_control(char32_t point) {
  return point < 0x20 || (point >= 0x7f && point <= 0x9f);
}

inline void check_line(std::string_view line) {
  size_t count = 0;
  bool control = false;
  require(for_each_code_point(line,
                              [&](char32_t point) {
                                ++count;
                                control = control || is_control(point);
                              }),
          "a line is not valid UTF-8");
  require(!control, "a line holds a control character");
  require(count <= quillmere::kMaxLyricLineChars,
          "a line is longer than the limit");
  require(quillmere::trim_whitespace(line) == line,
          "a line starts or ends with white space");
}

}  // namespace quillmere::fuzz
