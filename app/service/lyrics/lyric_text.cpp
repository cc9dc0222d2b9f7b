#include "lyric_text.h"

#include <algorithm>
#include <optional>

#include "text.h"

namespace quillmere {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads `least` to `most` digits from the front of `text`.
std::optional<int> take_digits(std::string_view& text, size_t least,
                               size_t most, size_t* taken = nullptr) {
  size_t n = 0;
  int value = 0;
  while (n < text.size() && n < most && is_digit(text[n])) {
    value = value * 10 + (text[n] - '0');
    ++n;
  }
  if (n < least) return std::nullopt;
  text.remove_prefix(n);
  if (taken != nullptr) *taken = n;
  return value;
}

// "mm:ss", "mm:ss.x" to "mm:ss.xxx" (a colon before the fraction is also
// seen in the wild); seconds must lie below 60.
std::optional<double> read_time(std::string_view tag) {
  auto minutes = take_digits(tag, 1, 3);
  if (!minutes || tag.empty() || tag.front() != ':') return std::nullopt;
  tag.remove_prefix(1);
  auto seconds = take_digits(tag, 1, 2);
  if (!seconds || *seconds >= 60) return std::nullopt;
  double time = *minutes * 60.0 + *seconds;
  if (!tag.empty() && (tag.front() == '.' || tag.front() == ':')) {
    tag.remove_prefix(1);
    size_t digits = 0;
    auto fraction = take_digits(tag, 1, 3, &digits);
    if (!fraction) return std::nullopt;
    double scale = digits == 1 ? 10.0 : digits == 2 ? 100.0 : 1000.0;
    time += *fraction / scale;
  }
  if (!tag.empty() || time > kMaxLyricTime) return std::nullopt;
  return time;
}

// Word timings of enhanced LRC ("<00:12.30>") go; any other angle bracket
// is text and stays text.
std::string without_word_timings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t open = text.find('<');
    if (open == std::string_view::npos) break;
    size_t close = text.find('>', open);
    if (close == std::string_view::npos) break;
    out.append(text.substr(0, open));
    std::string_view inside = text.substr(open + 1, close - open - 1);
    if (!read_time(inside)) out.append(text.substr(open, close - open + 1));
    text.remove_prefix(close + 1);
  }
  out.append(text);
  return out;
}

// "[offset:N]": N milliseconds, with an optional sign and spaces around it,
// as LRC editors write it.
std::optional<double> read_offset_tag(std::string_view line) {
  constexpr std::string_view kTag = "[offset:";
  if (line.size() <= kTag.size() || line.back() != ']' ||
      ascii_lower(line.substr(0, kTag.size())) != kTag) {
    return std::nullopt;
  }
  const std::string inside =
      trim_whitespace(line.substr(kTag.size(), line.size() - kTag.size() - 1));
  std::string_view value = inside;
  bool negative = !value.empty() && value.front() == '-';
  if (!value.empty() && (value.front() == '-' || value.front() == '+')) {
    value.remove_prefix(1);
  }
  auto millis = take_digits(value, 1, 9);
  if (!millis || !value.empty()) return std::nullopt;
  return (negative ? -*millis : *millis) / 1000.0;
}

// A positive offset makes every line come sooner, as LRC players read it.
// Lines moved before the start begin at 0; lines moved past any song's
// length are dropped. The order stays as it was.
void apply_offset(std::vector<SyncedLine>& lines, double offset) {
  for (SyncedLine& line : lines) line.time = std::max(0.0, line.time - offset);
  std::erase_if(
      lines, [](const SyncedLine& line) { return line.time > kMaxLyricTime; });
}

}  // namespace

std::string tidy_lyric_line(std::string_view line) {
  std::string clean = sanitize_utf8(line);
  std::string out;
  out.reserve(clean.size());
  for (size_t i = 0; i < clean.size(); ++i) {
    auto c = static_cast<unsigned char>(clean[i]);
    if (c == '\t') {
      out.push_back(' ');
      continue;
    }
    if (c < 0x20 || c == 0x7f) continue;
    // C1 controls, U+0080 to U+009F, are 0xC2 0x80 to 0xC2 0x9F.
    if (c == 0xc2 && i + 1 < clean.size() &&
        static_cast<unsigned char>(clean[i + 1]) <= 0x9f) {
      ++i;
      continue;
    }
    out.push_back(clean[i]);
  }
  // Cut first, then trim: a cut inside a run of spaces must not leave them
  // at the line's end.
  return trim_whitespace(utf8_prefix(out, kMaxLyricLineChars));
}

std::vector<SyncedLine> parse_synced_lyrics(std::string_view lrc) {
  std::vector<SyncedLine> lines;
  std::optional<double> offset;
  // Lines that are not lyrics (metadata, blanks, broken times) do not count
  // against the limit, but a text made only of them is still read no
  // further than a few times the limit.
  for (std::string_view raw :
       split_lines(lrc, LineEnds::kAny, kMaxLyricLines * 5)) {
    if (lines.size() >= kMaxLyricLines) break;
    if (!offset) {
      if ((offset = read_offset_tag(trim_whitespace(raw)))) continue;
    }
    std::vector<double> times;
    std::string_view rest = raw;
    while (!rest.empty() && rest.front() == '[') {
      size_t close = rest.find(']');
      if (close == std::string_view::npos) break;
      auto time = read_time(rest.substr(1, close - 1));
      if (!time) break;
      times.push_back(*time);
      rest.remove_prefix(close + 1);
    }
    if (times.empty()) continue;
    std::string text = tidy_lyric_line(without_word_timings(rest));
    for (double time : times) {
      if (lines.size() >= kMaxLyricLines) break;
      lines.push_back({time, text});
    }
  }
  std::stable_sort(
      lines.begin(), lines.end(),
      [](const SyncedLine& a, const SyncedLine& b) { return a.time < b.time; });
  if (offset) apply_offset(lines, *offset);
  return lines;
}

std::string plain_of_synced(const std::vector<SyncedLine>& synced) {
  std::string joined;
  for (const SyncedLine& line : synced) {
    if (!joined.empty()) joined.push_back('\n');
    joined.append(line.text);
  }
  return tidy_plain_lyrics(joined);
}

std::string tidy_plain_lyrics(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view raw :
       split_lines(text, LineEnds::kAny, kMaxLyricLines)) {
    lines.push_back(tidy_lyric_line(raw));
  }
  auto first = std::find_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return !l.empty(); });
  auto last = std::find_if(lines.rbegin(), lines.rend(),
                           [](const std::string& l) { return !l.empty(); });
  std::string out;
  for (auto it = first; it != lines.end() && it < last.base(); ++it) {
    if (it != first) out.push_back('\n');
    out.append(*it);
  }
  return out;
}

}  // namespace quillmere
