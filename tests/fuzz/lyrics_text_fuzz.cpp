// The lyrics readers, synced LRC and plain, on any text a public library may
// hold: every line they keep is valid UTF-8 without control characters, at
// most 300 characters, with no white space at either end; synced lines come
// in time order with times a song can have.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_require.h"
#include "lyric_checks.h"
#include "lyric_text.h"
#include "text.h"

using quillmere::fuzz::check_line;
using quillmere::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto synced = quillmere::parse_synced_lyrics(text);
  require(synced.size() <= quillmere::kMaxLyricLines, "too many synced lines");
  double last = 0;
  for (const auto& line : synced) {
    check_line(line.text);
    require(line.time >= 0 && line.time <= quillmere::kMaxLyricTime,
            "a synced line has a time no song has");
    require(line.time >= last, "synced lines are out of time order");
    last = line.time;
  }

  const std::string plain = quillmere::tidy_plain_lyrics(text);
  size_t lines = 0;
  std::string_view rest = plain;
  for (;;) {
    const size_t end = rest.find('\n');
    check_line(rest.substr(0, end));
    ++lines;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  require(lines <= quillmere::kMaxLyricLines, "too many plain lines");
  require(!plain.starts_with('\n') && !plain.ends_with('\n'),
          "plain lyrics start or end with a blank line");
  return 0;
}
