/*
 * Makes folders that only their owner can enter, in two degrees of strictness. make_private_folder
 * creates or accepts the folder and leaves the tightening to tighten_private_folder, which reports
 * nothing. make_own_folder also checks type and owner, and fails if it cannot make the folder
 * private.
 */
#include "private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "unique_fd.h"

namespace quillmere {
namespace {

std::string errno_message() {
  return std::error_code(errno, std::generic_category()).message();
}

// The missing folders above `folder`; a failure shows when `folder` itself
// cannot be made.
void make_parents(const std::filesystem::path& folder, MissingParents parents) {
  std::error_code ec;
  if (parents == MissingParents::kUsualMode) {
    std::filesystem::create_directories(folder.parent_path(), ec);
    return;
  }
  std::filesystem::path partial;
  for (const auto& part : folder.parent_path()) {
    partial /= part;
    // Follows links, so a linked parent is accepted; only the final folder is held to the stricter
    // test in make_own_folder.
    if (std::filesystem::is_directory(partial, ec)) continue;
    // EEXIST is tolerated because another process may create the folder between the check and this
    // call.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

}  // namespace

Status make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) {
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) {
      return failure("Cannot create " + folder.parent_path().string() + ": " +
                     ec.message());
    }
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return failure("Cannot create " + folder.string() + ": " +
                   std::strerror(errno));
  }
  // mkdir applies the umask, which can only take bits away; an existing
  // folder may be wider open.
  tighten_private_folder(folder);
  return success();
}

void tighten_private_folder(const std::filesystem::path& folder) {
  // Through a descriptor, so the folder judged is the folder changed.
  UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened) return;
  struct stat st {};
  if (::fstat(opened.get(), &st) != 0 || st.st_uid != ::geteuid()) return;
  // Owner bits are kept but never added: 0755 becomes 0700, and 0555 becomes 0500.
  if ((st.st_mode & 077) == 0) return;
  (void)::fchmod(opened.get(), st.st_mode & 0700);
}

Status make_own_folder(const std::filesystem::path& folder, uid_t owner,
                       MissingParents parents) {
  make_parents(folder, parents);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return failure("cannot create " + folder.string() + ": " + errno_message());
  }
  struct stat st {};
  // lstat looks at the name itself, so a link fails the folder test below before chmod, which
  // would follow it, is reached.
  if (::lstat(folder.c_str(), &st) != 0) {
    return failure("cannot read " + folder.string() + ": " + errno_message());
  }
  // A folder just made belongs to the effective user, so a different `owner` is refused even then.
  if (!S_ISDIR(st.st_mode) || st.st_uid != owner) {
    return failure(folder.string() + " is not a folder of this user");
  }
  // Sets the full 0700, unlike tighten_private_folder: 0550 becomes 0700, while 0500 is already
  // closed to others and stays.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return failure("cannot make " + folder.string() +
                   " private: " + errno_message());
  }
  return success();
}

}  // namespace quillmere
