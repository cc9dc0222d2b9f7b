/*
 * Turns file names and songs into the same kind of key, so that files can be found by song, and
 * sorts the files that share one. Both sides go through key_of, which is what makes them
 * comparable. A name's verdict changes in stages: kOther until a known extension is seen,
 * kUnfoldable until a key is built, then kLyrics.
 */
#include "lyric_file_names.h"

#include <algorithm>
#include <tuple>

#include "song_names.h"
#include "text.h"

namespace quillmere {
namespace {

constexpr std::string_view kSeparator = " - ";

// Something must stand before the extension, so ".lrc" alone does not count. `extension` has to be
// given in lower case.
bool ends_with_extension(std::string_view name, std::string_view extension) {
  return name.size() > extension.size() &&
         ascii_lower(name.substr(name.size() - extension.size())) == extension;
}

// An empty key means no song. The newline keeps "ab" with "c" apart from "a" with "bc".
std::string key_of(std::string_view artist, std::string_view title) {
  std::string artist_key = artist_match_key(artist);
  std::string title_key = title_match_key(title);
  if (artist_key.empty() || title_key.empty()) return {};
  return artist_key + '\n' + title_key;
}

bool is_exact(const LyricFileName& file, const Song& song) {
  std::string tail = std::string(kSeparator) + song.title;
  return file.stem == song.artist + tail ||
         file.stem == first_artist(song.artist) + tail;
}

}  // namespace

LyricFileName read_lyric_file_name(std::string_view name) {
  LyricFileName file;
  file.name = std::string(name);
  if (ends_with_extension(name, ".lrc")) {
    file.kind = LyricFileName::Kind::kLrc;
  } else if (ends_with_extension(name, ".txt")) {
    file.kind = LyricFileName::Kind::kText;
  } else {
    return file;
  }
  file.verdict = LyricFileName::Verdict::kUnfoldable;
  file.stem = std::string(name.substr(0, name.size() - 4));
  if (!is_valid_utf8(name)) return file;
  // "A - B - C.lrc" gives the artist "A" and the title "B - C".
  size_t split = file.stem.find(kSeparator);
  if (split == std::string::npos) return file;
  file.key =
      key_of(std::string_view(file.stem).substr(0, split),
             std::string_view(file.stem).substr(split + kSeparator.size()));
  if (!file.key.empty()) file.verdict = LyricFileName::Verdict::kLyrics;
  return file;
}

std::string song_file_key(const Song& song) {
  return key_of(song.artist, song.title);
}

void order_lyric_files(std::vector<const LyricFileName*>& files,
                       const Song& song) {
  // False sorts before true, so each test is phrased as what a worse file does.
  auto rank = [&song](const LyricFileName* file) {
    return std::make_tuple(!is_exact(*file, song),
                           file->kind != LyricFileName::Kind::kLrc);
  };
  std::sort(files.begin(), files.end(),
            [&rank](const LyricFileName* a, const LyricFileName* b) {
              auto ra = rank(a);
              auto rb = rank(b);
              if (ra != rb) return ra < rb;
              return a->name < b->name;
            });
}

}  // namespace quillmere
