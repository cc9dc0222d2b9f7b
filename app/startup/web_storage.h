#pragma once

#include <filesystem>

namespace quillmere {

// Where the web view keeps the page's own storage between runs (its local
// storage holds the page's mirror of the library): the folder "quillmere"
// of the person's application data, `xdg_data_home` when it is an absolute
// path, else ~/.local/share.
std::filesystem::path web_storage_dir(const char* xdg_data_home,
                                      const std::filesystem::path& home);

// The same, from XDG_DATA_HOME.
std::filesystem::path web_storage_dir_from_environment(
    const std::filesystem::path& home);

}  // namespace quillmere
