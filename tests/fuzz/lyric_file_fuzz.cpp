// A file in the person's Lyrics folder, any bytes as its contents and as its
// name: accepted contents were UTF-8 and give lines the page may show
// (synced ones in time order), refused ones say why; a name is a song's file
// exactly when it folds to a key, which is valid UTF-8 of an artist and a
// title, and only .lrc and .txt names are lyric files at all.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_require.h"
#include "lyric_checks.h"
#include "lyric_file_names.h"
#include "lyric_files.h"
#include "text.h"

namespace {

using quillmere::LyricFileName;
using quillmere::fuzz::check_line;
using quillmere::fuzz::require;

void check_contents(std::string_view bytes) {
  auto lyrics = quillmere::lyrics_from_file_bytes(std::string(bytes));
  if (!lyrics) {
    require(!lyrics.error().empty(), "a refusal says nothing");
    return;
  }
  std::string_view text =
      bytes.substr(bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0);
  require(quillmere::is_valid_utf8(text) &&
              text.find('\0') == std::string_view::npos,
          "bytes that are not UTF-8 text were accepted");
  require(!lyrics->synced.empty() || !lyrics->plain.empty(),
          "accepted lyrics are empty");
  double last = 0;
  for (const auto& line : lyrics->synced) {
    check_line(line.text);
    require(line.time >= last, "synced lines are out of time order");
    last = line.time;
  }
  std::string_view rest = lyrics->plain;
  for (size_t lines = 1;; ++lines) {
    require(lines <= quillmere::kMaxLyricLines, "too many plain lines");
    const size_t end = rest.find('\n');
    check_line(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

void check_name(std::string_view name) {
  const LyricFileName file = quillmere::read_lyric_file_name(name);
  const std::string lower = quillmere::ascii_lower(name);
  const bool lyric_extension =
      name.size() > 4 && (lower.ends_with(".lrc") || lower.ends_with(".txt"));
  require((file.verdict != LyricFileName::Verdict::kOther) == lyric_extension,
          "a name's extension was misread");
  require(
      (file.verdict == LyricFileName::Verdict::kLyrics) == !file.key.empty(),
      "a lyric file without a key, or a key without a lyric file");
  if (file.key.empty()) return;
  require(quillmere::is_valid_utf8(file.key), "a key is not valid UTF-8");
  const size_t split = file.key.find('\n');
  require(split != std::string::npos && split > 0 &&
              split + 1 < file.key.size() &&
              file.key.find('\n', split + 1) == std::string::npos,
          "a key is not an artist and a title");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_contents(bytes);
  check_name(bytes);
  return 0;
}
