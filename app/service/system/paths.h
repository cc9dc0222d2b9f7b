#pragma once

#include <filesystem>
#include <string>

namespace quillmere {

// Where the service keeps and finds things; fixed when the service starts.
struct Paths {
  std::filesystem::path home;
  std::filesystem::path data_dir;  // the per-user data folder
  std::filesystem::path log_file;  // the application log
  std::filesystem::path web_dir;   // the page's files
  // The user's cache folder for us; nothing is cached when it is empty.
  std::filesystem::path cache_dir;
  // The person's own lyric files (lyrics_folder_for); only ever read.
  std::filesystem::path lyrics_dir;
};

// Reads HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME from the environment, and
// the music folder from xdg-user-dirs' file; the web folder sits beside the
// running program.
Paths paths_from_environment();

// The folder holding the running program (from /proc/self/exe).
std::filesystem::path program_dir();

}  // namespace quillmere
