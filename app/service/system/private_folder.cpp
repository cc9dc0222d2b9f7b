#include "private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "unique_fd.h"

namespace quillmere {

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
  if ((st.st_mode & 077) == 0) return;
  (void)::fchmod(opened.get(), st.st_mode & 0700);
}

}  // namespace quillmere
