/*
 * Works out where the person's lyric files belong from the text of user-dirs.dirs.
 * lyrics_folder_for reads a bounded piece of that file, and music_folder_from_user_dirs passes its
 * lines through quoted_music_value for the syntax, then resolved for the path. A line that fails
 * either step is skipped, so a missing file ends in the same fallback as one without a usable
 * entry. Nothing here checks that the resulting folder exists.
 */
#include "music_folder.h"

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace quillmere {
namespace {

constexpr std::string_view kMusicKey = "XDG_MUSIC_DIR";

std::string_view trim_view(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}
// A settings file of a few lines; more is no such file.
constexpr std::streamsize kMostUserDirsBytes = 64 * 1024;

// The quoted value of `line` when it sets the music folder.
std::optional<std::string> quoted_music_value(std::string_view line) {
  std::string_view rest = trim_view(line);
  if (rest.substr(0, kMusicKey.size()) != kMusicKey) return std::nullopt;
  rest = trim_view(rest.substr(kMusicKey.size()));
  // The key test matches only a prefix, so this turns away longer names: XDG_MUSIC_DIRS leaves
  // "S=..." here.
  if (rest.empty() || rest.front() != '=') return std::nullopt;
  rest = trim_view(rest.substr(1));
  if (rest.empty() || rest.front() != '"') return std::nullopt;
  std::string value;
  for (size_t i = 1; i < rest.size(); ++i) {
    if (rest[i] == '\\' && i + 1 < rest.size()) {
      value.push_back(rest[++i]);
      continue;
    }
    if (rest[i] == '"') return value;
    value.push_back(rest[i]);
  }
  // Without a closing quote the line is refused whole; text after a closing quote is ignored.
  return std::nullopt;
}

std::optional<std::filesystem::path> resolved(
    const std::string& value, const std::filesystem::path& home) {
  constexpr std::string_view kHome = "$HOME";
  if (value == kHome) return home;
  if (value.compare(0, kHome.size() + 1, "$HOME/") == 0) {
    return home / value.substr(kHome.size() + 1);
  }
  if (!value.empty() && value.front() == '/')
    return std::filesystem::path(value);
  return std::nullopt;
}

bool same_folder(const std::filesystem::path& a,
                 const std::filesystem::path& b) {
  auto tidy = [](const std::filesystem::path& p) {
    std::filesystem::path normal = p.lexically_normal();
    // A trailing slash survives normalising, so "/home/u/" would differ from "/home/u";
    // parent_path drops it.
    return normal.has_filename() ? normal : normal.parent_path();
  };
  return tidy(a) == tidy(b);
}

}  // namespace

std::optional<std::filesystem::path> music_folder_from_user_dirs(
    std::string_view text, const std::filesystem::path& home) {
  std::optional<std::filesystem::path> found;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    if (trim_view(line).substr(0, 1) == "#") continue;
    auto value = quoted_music_value(line);
    if (!value) continue;
    // A later line with an unusable value, such as a relative path, keeps the earlier find.
    if (auto path = resolved(*value, home)) found = std::move(path);
  }
  return found;
}

std::filesystem::path lyrics_folder_for(const std::filesystem::path& home,
                                        const std::filesystem::path& config) {
  std::ifstream file(config / "user-dirs.dirs", std::ios::binary);
  std::string text(static_cast<size_t>(kMostUserDirsBytes), '\0');
  file.read(text.data(), kMostUserDirsBytes);
  // A short read sets the fail state, so gcount gives the real length: 0 when the file did not
  // open.
  text.resize(static_cast<size_t>(file ? kMostUserDirsBytes : file.gcount()));
  std::optional<std::filesystem::path> music =
      music_folder_from_user_dirs(text, home);
  if (!music || same_folder(*music, home)) return home / "Music" / "Lyrics";
  return *music / "Lyrics";
}

}  // namespace quillmere
