#pragma once

#include <filesystem>

#include "result.h"

namespace quillmere {

// Folders that hold one person's files (the data folder, the log folder):
// other accounts on the computer must not even list the names in them.

// Creates `folder` with mode 0700 (missing parents get the usual mode) and
// tightens it when it already exists.
[[nodiscard]] Status make_private_folder(const std::filesystem::path& folder);

// Takes every permission of group and others off `folder` when it exists and
// belongs to us; a folder made by an older version was made with the umask.
// Anything else (missing, not ours, not a folder) is left as it is.
void tighten_private_folder(const std::filesystem::path& folder);

}  // namespace quillmere
