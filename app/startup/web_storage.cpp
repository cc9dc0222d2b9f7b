#include "web_storage.h"

#include <cstdlib>

namespace quillmere {

std::filesystem::path web_storage_dir(const char* xdg_data_home,
                                      const std::filesystem::path& home) {
  std::filesystem::path data =
      xdg_data_home != nullptr ? xdg_data_home : std::filesystem::path();
  // A relative value is invalid by the XDG rules and would move with the
  // working folder.
  if (!data.is_absolute()) data = home / ".local" / "share";
  // The engine fills the folder with many files of its own; a subfolder
  // keeps them apart from anything else the application may keep there.
  return data / "quillmere" / "webengine";
}

std::filesystem::path web_storage_dir_from_environment(
    const std::filesystem::path& home) {
  return web_storage_dir(std::getenv("XDG_DATA_HOME"), home);
}

}  // namespace quillmere
