/*
 * Gathers the service's paths from the environment, the password database and the location of the
 * running program. It creates no folders; paths_from_environment settles the home folder first
 * because the other defaults are built on it.
 */
#include "paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "music_folder.h"

namespace quillmere {
namespace {

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset, as do the empty XDG variables below.
  if (home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir) {
    return pw->pw_dir;
  }
  return "/";
}

}  // namespace

std::filesystem::path program_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the working directory cannot be read either, this is an empty path and web_dir becomes the
  // relative "web".
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

Paths paths_from_environment() {
  Paths paths;
  paths.home = home_dir();
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path config = (xdg != nullptr && *xdg != '\0')
                                     ? std::filesystem::path(xdg)
                                     : paths.home / ".config";
  paths.data_dir = config / "quillmere";
  // The log stays under the home folder's .cache whatever XDG_CACHE_HOME says,
  // so support requests can always name one place.
  paths.log_file = paths.home / ".cache" / "quillmere" / "native-window.log";
  const char* cache = std::getenv("XDG_CACHE_HOME");
  paths.cache_dir = (cache != nullptr && *cache != '\0')
                        ? std::filesystem::path(cache) / "quillmere"
                        : paths.home / ".cache" / "quillmere";
  // Takes the config folder itself, not data_dir: user-dirs.dirs lies directly in it.
  paths.lyrics_dir = lyrics_folder_for(paths.home, config);
  paths.web_dir = program_dir() / "web";
  return paths;
}

}  // namespace quillmere
