/*
 * Writes bash scripts that take the place of real programs and reads back what they recorded. A
 * script goes into bin_ through add, activate points PATH and QUILLMERE_STAND_IN_RECORDS at this
 * object's folders, and a started script leaves files named by its pid in records_. From those
 * files starts builds the StandInStart values, and wait_for polls it. Children inherit both
 * variables, so activate has to come before they are started.
 */
#include "stand_ins.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "patience.h"

namespace quillmere::testing {
namespace {

// The descriptors are listed first, before the script opens anything; ls is
// a child, so the listing shows the stand-in's own descriptors. Records are
// moved into place whole, so a reader never sees half of one.
constexpr const char* kRecorder = R"(#!/bin/bash
set -u
record="${QUILLMERE_STAND_IN_RECORDS:?}/$$"
/bin/ls -l "/proc/$$/fd" > "$record.fds"
read -r -a stat < "/proc/$$/stat"
{
  printf 'program %s\n' "$0"
  printf 'pid %s\n' "$$"
  printf 'session %s\n' "${stat[5]}"
  for arg in "$@"; do printf 'arg %s\n' "$arg"; done
} > "$record.info"
/bin/mv "$record.info" "$record.done"
)";

void write_program(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
  // The temporary stream is closed at the end of its own statement, so the text is complete by
  // now. Without the execute bits the script could not be started by name.
  std::filesystem::permissions(path, std::filesystem::perms(0755));
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

StandIns::StandIns(const std::filesystem::path& root)
    : bin_(root / "bin"), records_(root / "records") {
  std::filesystem::create_directories(bin_);
  std::filesystem::create_directories(records_);
}

std::filesystem::path StandIns::add(const std::filesystem::path& path) const {
  std::filesystem::path full = path.is_absolute() ? path : bin_ / path;
  write_program(full, kRecorder);
  return full;
}

void StandIns::add_failing(const std::string& name,
                           const std::string& error) const {
  // The text lands between single quotes in the script, so it must not hold a single quote itself.
  write_program(bin_ / name, "#!/bin/bash\necho '" + error + "' >&2\nexit 1\n");
}

void StandIns::remove(const std::string& name) const {
  std::filesystem::remove(bin_ / name);
}

void StandIns::activate(SystemPath system) {
  if (const char* path = std::getenv("PATH")) saved_path_ = path;
  std::string path = bin_.string();
  if (system == SystemPath::kAfter && saved_path_) path += ":" + *saved_path_;
  ::setenv("PATH", path.c_str(), 1);
  ::setenv("QUILLMERE_STAND_IN_RECORDS", records_.c_str(), 1);
  active_ = true;
}

StandIns::~StandIns() {
  if (!active_) return;
  if (saved_path_) {
    ::setenv("PATH", saved_path_->c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
  ::unsetenv("QUILLMERE_STAND_IN_RECORDS");
}

std::vector<StandInStart> StandIns::starts() const {
  std::vector<StandInStart> found;
  std::error_code ec;
  // With ec, a missing folder gives an empty range instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(records_, ec)) {
    // The rename to .done is the script's last step, so the matching .fds file is already
    // complete.
    if (entry.path().extension() != ".done") continue;
    StandInStart start;
    std::istringstream info(read_text(entry.path()));
    std::string line;
    while (std::getline(info, line)) {
      // Only the first space splits: "arg a b" gives the value "a b", and an empty argument stays
      // an empty value.
      auto space = line.find(' ');
      std::string key = line.substr(0, space);
      std::string value =
          space == std::string::npos ? "" : line.substr(space + 1);
      if (key == "program") start.program = value;
      if (key == "pid") start.pid = std::stoi(value);
      if (key == "session") start.session = std::stoi(value);
      if (key == "arg") start.args.push_back(value);
    }
    std::filesystem::path fds = entry.path();
    fds.replace_extension(".fds");
    std::istringstream listing(read_text(fds));
    while (std::getline(listing, line)) {
      // "lr-x------ 1 user group 64 Dec 15 07:00 3 -> /path"
      auto arrow = line.find(" -> ");
      if (arrow == std::string::npos) continue;
      std::string target = line.substr(arrow + 4);
      // In the line above, arrow is the space after the 3, so the search starts on the 3 and stops
      // at the space before it.
      auto number_start = line.rfind(' ', arrow - 1) + 1;
      int fd = std::stoi(line.substr(number_start, arrow - number_start));
      // bash keeps its script open on a high descriptor of its own.
      if (fd > 2 && target == start.program) continue;
      start.descriptors.emplace_back(fd, target);
    }
    found.push_back(std::move(start));
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return found;
}

std::vector<StandInStart> StandIns::wait_for(
    size_t count, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + patience(limit);
  while (true) {
    auto found = starts();
    // Running out of time is no error here: the caller gets what was found and checks the size.
    if (found.size() >= count || std::chrono::steady_clock::now() > deadline) {
      return found;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace quillmere::testing
