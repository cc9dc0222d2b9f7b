#pragma once

#include <sys/types.h>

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

// How the missing folders above a private folder are made.
enum class MissingParents {
  kUsualMode,  // with the mode the umask leaves
  kPrivate,    // each with mode 0700, as the desktop's rules ask of caches
};

// Creates `folder` with mode 0700 and makes an existing one private, but
// refuses a name that is taken by anything other than a folder `owner` owns
// (another user's folder, a link, a file) rather than use it.
[[nodiscard]] Status make_own_folder(const std::filesystem::path& folder,
                                     uid_t owner, MissingParents parents);

}  // namespace quillmere
