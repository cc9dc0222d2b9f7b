#include "song_names.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "text.h"

namespace quillmere {
namespace {

struct FreeDeleter {
  void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};

bool is_apostrophe(utf8proc_int32_t c) {
  return c == '\'' || c == 0x2018 || c == 0x2019 || c == 0x02BC ||
         c == 0x0060 || c == 0x00B4;
}

// ASCII punctuation and symbols, and every Unicode punctuation mark.
bool is_punctuation(utf8proc_int32_t c) {
  if (c < 0x80) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) ||
           (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
  }
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
      return true;
    default:
      return false;
  }
}

void append_utf8(std::string& out, utf8proc_int32_t c) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(c, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// Words of `text` split on ASCII spaces, in lower case.
std::vector<std::string> lower_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : ascii_lower(text)) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool is_year(const std::string& word) {
  if (word.size() != 4) return false;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
  }
  return word[0] == '1' || word[0] == '2';
}

// A version of the same recording: remastered, the single's or the album's
// cut, mono or stereo. Live takes, edits, remixes and acoustic versions are
// other recordings and are not versions here.
bool names_a_version(std::string_view text) {
  static const char* const kCore[] = {"remaster", "remastered", "mono",
                                      "stereo",   "single",     "album"};
  static const char* const kAlso[] = {"version", "digital", "digitally", "mix",
                                      "mixed"};
  auto in = [](const std::string& word, const auto& list) {
    for (const char* item : list) {
      if (word == item) return true;
    }
    return false;
  };
  bool core = false;
  std::vector<std::string> words = lower_words(text);
  for (const std::string& word : words) {
    if (in(word, kCore)) {
      core = true;
    } else if (!in(word, kAlso) && !is_year(word)) {
      return false;
    }
  }
  // "Single" or "Album" alone is a name, not a version.
  if (words.size() == 1 && (words[0] == "single" || words[0] == "album")) {
    return false;
  }
  return core;
}

// Words that say a "From …" names a film, a series or a show.
bool names_a_screen(const std::vector<std::string>& words) {
  static const char* const kScreens[] = {
      "series",  "film", "movie", "motion",      "picture", "soundtrack",
      "musical", "show", "game",  "documentary", "anime"};
  for (const std::string& word : words) {
    for (const char* screen : kScreens) {
      if (word == screen) return true;
    }
  }
  return false;
}

// A soundtrack's mark: "From “Film”", "From the Series “…”", "From the
// Motion Picture …". "From Lisbon" is part of a name.
bool names_a_soundtrack(std::string_view text) {
  std::string lower = ascii_lower(trim(text));
  constexpr std::string_view kFrom = "from ";
  if (lower.size() <= kFrom.size() || lower.compare(0, kFrom.size(), kFrom)) {
    return false;
  }
  std::string_view rest = std::string_view(lower).substr(kFrom.size());
  for (std::string_view quote : {"\"", "'", "\u201C", "\u2018", "\u00AB"}) {
    if (rest.substr(0, quote.size()) == quote) return true;
  }
  return names_a_screen(lower_words(rest));
}

// An extra that names the same recording: a version or a soundtrack.
bool names_the_same_recording(std::string_view text) {
  return names_a_version(text) || names_a_soundtrack(text);
}

bool names_featured_artists(std::string_view text) {
  std::string lower = ascii_lower(trim(text));
  for (std::string_view lead :
       {"feat. ", "feat ", "ft. ", "featuring ", "with "}) {
    if (lower.size() > lead.size() && lower.compare(0, lead.size(), lead) == 0)
      return true;
  }
  return false;
}

// Drops bracketed parts that name a version or featured artists.
std::string without_bracketed_extras(std::string_view title) {
  std::string out;
  size_t at = 0;
  while (at < title.size()) {
    char open = title[at];
    char close = open == '(' ? ')' : open == '[' ? ']' : '\0';
    if (close == '\0') {
      out.push_back(title[at++]);
      continue;
    }
    size_t end = title.find(close, at + 1);
    if (end == std::string_view::npos) {
      out.append(title.substr(at));
      break;
    }
    std::string_view inside = title.substr(at + 1, end - at - 1);
    if (!names_the_same_recording(inside) && !names_featured_artists(inside)) {
      out.append(title.substr(at, end - at + 1));
    }
    at = end + 1;
  }
  return collapse_whitespace(out);
}

// A letter or digit, or part of a character past ASCII.
bool is_word_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
}

// "Pt" starting at `at` as a word of its own, with its dot when it has one;
// 0 when it is no such word.
size_t part_abbreviation_at(std::string_view title, size_t at) {
  if (at > 0 && is_word_char(title[at - 1])) return 0;
  if (ascii_lower(title.substr(at, 2)) != "pt") return 0;
  size_t end = at + 2;
  if (end < title.size() && title[end] == '.') ++end;
  if (end == at + 2 && end < title.size() && is_word_char(title[end])) {
    return 0;
  }
  return end - at;
}

std::vector<std::string> folded_words(std::string_view name) {
  return lower_words(fold_lrclib_name(name));
}

std::string joined(const std::vector<std::string>& words) {
  return join(words, " ");
}

void drop_leading_the(std::vector<std::string>& words) {
  if (words.size() > 1 && words.front() == "the") words.erase(words.begin());
}

// The artist's folded words before a featured artist ("Kaia Moss feat.
// Leon Ward"), with "and" between words left out: "&" and "+" fold to
// nothing, so the three joiners compare alike.
std::vector<std::string> artist_key_words(std::string_view artist) {
  std::vector<std::string> words = folded_words(first_artist(artist));
  for (size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "feat" || words[i] == "ft" || words[i] == "featuring") {
      words.resize(i);
      break;
    }
  }
  std::vector<std::string> kept;
  for (size_t i = 0; i < words.size(); ++i) {
    bool inner = i > 0 && i + 1 < words.size();
    if (!(inner && words[i] == "and")) kept.push_back(words[i]);
  }
  drop_leading_the(kept);
  return kept;
}

std::vector<std::string> title_key_words(std::string_view title) {
  std::vector<std::string> words = folded_words(title_without_versions(title));
  for (std::string& word : words) {
    if (word == "pt") word = "part";
  }
  drop_leading_the(words);
  return words;
}

}  // namespace

std::string fold_lrclib_name(std::string_view name) {
  std::string clean = sanitize_utf8(name);
  utf8proc_uint8_t* mapped = nullptr;
  auto n = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(clean.data()),
      static_cast<utf8proc_ssize_t>(clean.size()), &mapped,
      static_cast<utf8proc_option_t>(UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE |
                                     UTF8PROC_STRIPMARK | UTF8PROC_CASEFOLD));
  std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owned(mapped);
  std::string_view decomposed =
      n < 0 || mapped == nullptr
          ? std::string_view(clean)
          : std::string_view(reinterpret_cast<const char*>(mapped),
                             static_cast<size_t>(n));
  std::string spaced;
  for (size_t at = 0; at < decomposed.size();) {
    utf8proc_int32_t c = -1;
    auto len = utf8proc_iterate(
        reinterpret_cast<const utf8proc_uint8_t*>(decomposed.data() + at),
        static_cast<utf8proc_ssize_t>(decomposed.size() - at), &c);
    if (len <= 0) {
      ++at;
      continue;
    }
    at += static_cast<size_t>(len);
    if (is_apostrophe(c)) continue;
    if (is_punctuation(c)) c = ' ';
    append_utf8(spaced, c);
  }
  return collapse_whitespace(spaced);
}

std::string title_without_versions(std::string_view title) {
  std::string rest = without_bracketed_extras(title);
  // "Song - 2011 Remaster - Mono" loses both, from the end.
  for (;;) {
    size_t dash = rest.rfind(" - ");
    if (dash == std::string::npos || dash == 0) break;
    if (!names_the_same_recording(std::string_view(rest).substr(dash + 3))) {
      break;
    }
    rest = trim(std::string_view(rest).substr(0, dash));
  }
  return rest.empty() ? trim(title) : rest;
}

std::string title_spelled_out(std::string_view title) {
  std::string out;
  for (size_t at = 0; at < title.size();) {
    size_t n = part_abbreviation_at(title, at);
    if (n == 0) {
      out.push_back(title[at++]);
      continue;
    }
    out.append("Part");
    at += n;
    if (at < title.size() && is_word_char(title[at])) out.push_back(' ');
  }
  return out;
}

std::string title_match_key(std::string_view title) {
  return joined(title_key_words(title));
}

std::string artist_match_key(std::string_view artist) {
  return joined(artist_key_words(artist));
}

std::string title_search_words(std::string_view title) {
  std::vector<std::string> words = title_key_words(title);
  std::vector<std::string> best;
  std::vector<std::string> run;
  for (size_t i = 0; i <= words.size(); ++i) {
    if (i < words.size() && words[i] != "part") {
      run.push_back(words[i]);
      continue;
    }
    if (run.size() > best.size()) best = run;
    run.clear();
  }
  return joined(best.empty() ? words : best);
}

std::string artist_search_words(std::string_view artist) {
  return artist_match_key(artist);
}

std::string first_artist(std::string_view artist) {
  size_t comma = artist.find(", ");
  std::string first = trim(artist.substr(0, comma));
  return first.empty() ? trim(artist) : first;
}

}  // namespace quillmere
