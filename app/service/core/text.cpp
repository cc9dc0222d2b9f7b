/*
 * Text helpers that either decode UTF-8 through utf8proc or look at plain ASCII bytes. The Unicode
 * walks step with decode_at, which moves on at least one byte even over malformed input, so a bad
 * byte never stalls them. Nothing here keeps state between calls. The views split_lines returns
 * point into the caller's buffer, which must outlive them.
 */
#include "text.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace quillmere {
namespace {

// Three bytes long, so sanitized text can outgrow its input: one bad byte becomes three.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// utf8proc allocates the mapped text with malloc, so it has to go back through free, not delete.
struct FreeDeleter {
  void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};

// One decoded character: its code point (-1 when the bytes are not valid
// UTF-8) and how many bytes it took.
struct Decoded {
  utf8proc_int32_t code;
  size_t length;
};

// `at` must lie inside the text: at the very end this would still report a length of 1 and carry a
// caller past it.
Decoded decode_at(std::string_view text, size_t at) {
  utf8proc_int32_t code = -1;
  auto n = utf8proc_iterate(
      reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
      static_cast<utf8proc_ssize_t>(text.size() - at), &code);
  // A bad byte counts as one character of its own and decoding resumes at the next byte: E2 82 41
  // gives two bad bytes, then 'A'.
  if (n <= 0) return {-1, 1};
  return {code, static_cast<size_t>(n)};
}

// The characters Python's str.split() splits on: a query typed anywhere may
// carry a no-break or ideographic space.
bool is_space(utf8proc_int32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 ||
         c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string sanitize_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    Decoded d = decode_at(text, at);
    if (d.code < 0) {
      out += kReplacement;
    } else {
      out.append(text.substr(at, d.length));
    }
    at += d.length;
  }
  return out;
}

// Cuts only between decoded characters, so the result may hold more bytes than `count`: one
// character of "é1" is two bytes. A count beyond the end returns the whole text.
std::string utf8_prefix(std::string_view text, size_t count) {
  size_t at = 0;
  for (size_t taken = 0; taken < count && at < text.size(); ++taken) {
    at += decode_at(text, at).length;
  }
  return std::string(text.substr(0, at));
}

std::string fold_case(std::string_view text) {
  std::string clean = sanitize_utf8(text);
  if (clean.empty()) return clean;
  utf8proc_uint8_t* mapped = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(clean.data()),
                        static_cast<utf8proc_ssize_t>(clean.size()), &mapped,
                        UTF8PROC_CASEFOLD);
  // Takes ownership before the failure check, so every return below frees the buffer.
  std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owned(mapped);
  // Only memory exhaustion fails on sanitized text; unfolded text is then
  // the best answer left.
  if (n < 0 || mapped == nullptr) return clean;
  // The length comes from n, not from a terminator, so a NUL inside the text survives.
  return std::string(reinterpret_cast<const char*>(mapped),
                     static_cast<size_t>(n));
}

std::string trim_whitespace(std::string_view text) {
  // text.size() marks that no visible character was found yet. One forward pass is enough because
  // `end` moves past each non-space: "  a b " ends with first 2 and end 5, giving "a b". Invalid
  // bytes count as visible and are kept.
  size_t first = text.size();
  size_t end = 0;
  for (size_t at = 0; at < text.size();) {
    Decoded d = decode_at(text, at);
    if (d.code < 0 || !is_space(d.code)) {
      if (first == text.size()) first = at;
      end = at + d.length;
    }
    at += d.length;
  }
  if (first == text.size()) return {};
  return std::string(text.substr(first, end - first));
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool gap = false;
  for (size_t at = 0; at < text.size();) {
    Decoded d = decode_at(text, at);
    if (d.code >= 0 && is_space(d.code)) {
      gap = true;
    } else {
      // A gap is written only once another character follows, which drops trailing space; the
      // empty check drops leading space.
      if (gap && !out.empty()) out.push_back(' ');
      gap = false;
      out.append(text.substr(at, d.length));
    }
    at += d.length;
  }
  return out;
}

std::string trim(std::string_view text) {
  const char* ws = " \t\n\r\f\v";
  size_t b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(ws);
  return std::string(text.substr(b, e - b + 1));
}

std::string first_word(std::string_view text) {
  const char* ws = " \t\n\r\f\v";
  size_t b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  // Searching from b skips the leading space; npos here means the word runs to the end of the
  // text.
  size_t e = text.find_first_of(ws, b);
  return std::string(text.substr(b, e == std::string_view::npos ? e : e - b));
}

std::vector<std::string_view> split_lines(std::string_view text, LineEnds ends,
                                          size_t limit) {
  const char* breaks = ends == LineEnds::kAny ? "\r\n" : "\n";
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < limit) {
    size_t end = text.find_first_of(breaks);
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, end));
    // Only kAny can stop at a '\r', so only there are two bytes removed; otherwise "a\r\nb" would
    // yield an empty line between the two.
    const bool crlf =
        text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    text.remove_prefix(end + (crlf ? 2 : 1));
  }
  return lines;
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned cp;
    // C0 and C1 could only start overlong forms, and bytes above F4 only values past U+10FFFF; 80
    // to BF never start a character.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Refuses a sequence cut off by the end before the loop below reads past it.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Rejects overlong forms and surrogates, which have valid byte patterns: E0 80 AF decodes to
    // 0x2F, below the three-byte minimum of 0x800.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += len;
  }
  return true;
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_ascii_alnum(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9');
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  auto lower = [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  };
  // The sizes must match first, since std::equal reads as many characters from b as a holds.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

std::optional<double> read_number(std::string_view text) {
  std::string t = trim(text);
  std::string_view v = t;
  // from_chars takes no plus sign; a printed "+1.5" is still a number.
  if (v.size() > 1 && v.front() == '+' && v[1] != '-') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  // The whole text must be used up: "12px" stops at 'p'. "1e999" fails as out of range, and "+-1"
  // because its plus was left in place.
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  // from_chars accepts "inf" and "nan" without an error.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::string replace_all(std::string text, std::string_view from,
                        std::string_view to) {
  // An empty `from` matches at every position, so the loop would never end.
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string join(const std::vector<std::string>& parts,
                 std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // Empty parts keep their separators: "a", "" and "b" joined by "," give "a,,b".
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string percent_encode(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    if (is_ascii_alnum(c) || keep.find(c) != std::string_view::npos) {
      out += c;
      continue;
    }
    // A plain char may be negative, and shifting it would index outside kHex. Byte C3 splits into
    // 12 and 3, giving "%C3".
    auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

}  // namespace quillmere
