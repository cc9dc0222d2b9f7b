#pragma once

#include <filesystem>
#include <string_view>

#include "result.h"

namespace quillmere {

// The desktop's autostart entry that starts Quillmere at login, named after
// the desktop entry so desktops that list autostart programs show ours with
// its icon.
inline constexpr std::string_view kAutostartName =
    "com.quillmere.Player.desktop";

// What the entry holds: Quillmere started as the menu entry starts it,
// without arguments.
std::string_view autostart_entry_text();

// The entry in the person's autostart folder ($XDG_CONFIG_HOME/autostart).
// Its presence is the whole setting: nothing else remembers it, so an entry
// removed by hand (or by a desktop's own startup settings) reads as off.
class AutostartEntry {
 public:
  explicit AutostartEntry(std::filesystem::path folder);

  bool present() const;
  // Writes the entry whole or not at all; the folder is made when missing,
  // with the usual mode, since other programs share it.
  [[nodiscard]] Status put() const;
  // A missing entry is no error.
  [[nodiscard]] Status remove() const;

  std::filesystem::path file() const { return folder_ / kAutostartName; }

 private:
  std::filesystem::path folder_;
};

}  // namespace quillmere
