/*
 * Creates a uniquely named folder under the system's temporary directory, derives the service's
 * paths from it and deletes the tree on destruction.
 */
#include "temp_home.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace quillmere::testing {

TempHome::TempHome() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quillmere-test-XXXXXX")
          .string();
  // mkdtemp replaces the Xs in place, so the pattern must be a writable string.
  char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = made;
  std::filesystem::create_directories(root_ / "home");
}

TempHome::~TempHome() {
  std::error_code ec;
  // Errors go to `ec`, since a destructor must not throw.
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(root_, ec);
}

Paths TempHome::paths(const std::filesystem::path& web_dir) const {
  // The constructor has created only `home`; the rest are just names.
  Paths p;
  p.home = root_ / "home";
  p.data_dir = root_ / "config" / "quillmere";
  p.log_file = p.home / ".cache" / "quillmere" / "native-window.log";
  p.cache_dir = root_ / "cache" / "quillmere";
  p.lyrics_dir = p.home / "Music" / "Lyrics";
  p.web_dir = web_dir;
  return p;
}

}  // namespace quillmere::testing
