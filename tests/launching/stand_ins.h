// Stand-ins for flatpak, spotify, spotify-launcher and xdg-open: each records
// its path, arguments, session and open descriptors, then exits. They are put
// alone on PATH, so nothing of the machine is found or started.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::testing {

// One recorded start.
struct StandInStart {
  std::string program;  // $0, the full path it was started by
  std::vector<std::string> args;
  pid_t pid = 0;
  pid_t session = 0;
  // Descriptor number -> target, without the shell's hold on its own script.
  std::vector<std::pair<int, std::string>> descriptors;
};

class StandIns {
 public:
  // A fresh folder under `root`: bin/ for the stand-ins, records/ for what
  // they write.
  explicit StandIns(const std::filesystem::path& root);

  const std::filesystem::path& bin() const { return bin_; }
  // Writes a recording stand-in at `path` (in bin/ when relative).
  std::filesystem::path add(const std::filesystem::path& path) const;
  // A stand-in that fails at once, writing `error` to standard error.
  void add_failing(const std::string& name, const std::string& error) const;
  void remove(const std::string& name) const;

  // PATH and the record folder for the children the service starts; the
  // previous PATH comes back when this object goes. With kAfter the
  // machine's own programs (playerctl, busctl) stay reachable behind the
  // stand-ins.
  enum class SystemPath { kHidden, kAfter };
  void activate(SystemPath system = SystemPath::kHidden);
  ~StandIns();

  // Every start recorded so far, oldest first.
  std::vector<StandInStart> starts() const;
  // Waits (real time) until at least `count` starts are recorded.
  std::vector<StandInStart> wait_for(size_t count,
                                     std::chrono::milliseconds limit) const;

 private:
  std::filesystem::path bin_;
  std::filesystem::path records_;
  std::optional<std::string> saved_path_;
  bool active_ = false;
};

}  // namespace quillmere::testing
