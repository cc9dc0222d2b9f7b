#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// Lyrics come from a public library anyone can write to, so every text is
// read as hostile: limits on how much is kept, times that must make sense,
// and text that is plain, well-formed UTF-8 without control characters.

// No song has more lines than this; the rest of a longer text is dropped.
inline constexpr size_t kMaxLyricLines = 2000;
// Characters kept of one line.
inline constexpr size_t kMaxLyricLineChars = 300;
// Timestamps past this (in seconds) are no song's; such lines are dropped.
inline constexpr double kMaxLyricTime = 6 * 3600;

struct SyncedLine {
  double time = 0;  // seconds from the start of the song
  std::string text;
  bool operator==(const SyncedLine&) const = default;
};

// Synced lyrics in LRC form ("[mm:ss.xx] text"), in time order. A line with
// several timestamps is listed once per time; metadata tags ([ar:...]),
// lines without a readable time and word timings ("<mm:ss.xx>") are dropped.
// The first "[offset:N]" tag moves every line N milliseconds sooner (later
// when negative), as LRC players read it; a line moved before the start
// begins at 0.
std::vector<SyncedLine> parse_synced_lyrics(std::string_view lrc);

// Plain lyrics as lines joined by "\n": line ends made uniform, control
// characters removed, each line and the line count cut to the limits above,
// blank lines at either end dropped.
std::string tidy_plain_lyrics(std::string_view text);

// The lines of synced lyrics as plain text, for lyrics without plain text
// of their own.
std::string plain_of_synced(const std::vector<SyncedLine>& synced);

// One line of outside text as the page may show it: well-formed UTF-8, no
// control characters (a tab becomes a space), trimmed, cut to the limit.
std::string tidy_lyric_line(std::string_view line);

}  // namespace quillmere
