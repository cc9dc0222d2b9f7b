#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lrclib.h"

namespace quillmere {

// What the name of a file in the person's Lyrics folder says: a file
// "<artist> - <title>.lrc" or "<artist> - <title>.txt" (the extension in
// any case) holds that song's lyrics.
struct LyricFileName {
  enum class Verdict {
    kLyrics,      // a lyric file of the song `key` names
    kOther,       // no lyric file: another extension, a folder's dot files
    kUnfoldable,  // a lyric file whose name names no song
  };
  enum class Kind { kLrc, kText };
  Verdict verdict = Verdict::kOther;
  Kind kind = Kind::kText;
  std::string name;  // the file's name in the folder
  std::string stem;  // the name without its extension
  std::string key;   // song_file_key of the song it names
};

// Reads a file's name. Artist and title part at the first " - "; a name
// that is not UTF-8, has no " - ", or whose artist or title folds to
// nothing is unfoldable.
LyricFileName read_lyric_file_name(std::string_view name);

// The song as lyric files are matched: its artist's and title's match keys
// (artist_match_key, title_match_key), so case, accents, punctuation,
// joiners, featured artists and version suffixes do not count, and other
// recordings (remixes, live takes) never match.
std::string song_file_key(const Song& song);

// Orders files of one key best first: a name that is exactly the song's
// ("<artist> - <title>" as the player names them, or with its first artist
// only), then a .lrc before a .txt, then byte order of the names.
void order_lyric_files(std::vector<const LyricFileName*>& files,
                       const Song& song);

}  // namespace quillmere
