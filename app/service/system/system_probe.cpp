/*
 * Answers questions about programs and folders by looking at the disk on each call, with no result
 * kept. find_program walks the search path in order and the first match wins. A lookup that fails
 * counts as a no and does not throw.
 */
#include "system_probe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace quillmere {
namespace {

bool is_executable_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // Folders usually carry the execute bit too, so access alone would accept them. stat follows
  // links, so a link to a program passes.
  if (!S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string HostProbe::find_program(std::string_view name) const {
  if (name.empty()) return {};
  // A name with a slash is a path already, as for a shell.
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    return is_executable_file(path) ? path : std::string();
  }
  std::string search;
  if (search_path_) {
    search = *search_path_;
  } else if (const char* env = std::getenv("PATH")) {
    search = env;
  }
  size_t begin = 0;
  // For "/a:/b" begin is 0, then 3, then 6, which is past the size of 5 and ends the loop.
  while (begin <= search.size()) {
    size_t end = search.find(':', begin);
    if (end == std::string::npos) end = search.size();
    std::string dir = search.substr(begin, end - begin);
    // An empty entry means the current folder; we never look there.
    if (!dir.empty()) {
      std::string candidate = dir + "/" + std::string(name);
      if (is_executable_file(candidate)) return candidate;
    }
    begin = end + 1;
  }
  return {};
}

bool HostProbe::is_directory(const std::filesystem::path& path) const {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool HostProbe::exists(const std::filesystem::path& path) const {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace quillmere
