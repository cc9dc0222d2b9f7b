#pragma once

#include <string>
#include <vector>

namespace quillmere {

// Which of Qt's platforms the window runs on. On a Wayland session a native
// window cannot ask to stay above others (xdg-shell has no such request), so
// the window runs through Xwayland while always-on-top is wanted and
// natively otherwise. The choice goes to Qt as the program's own -platform
// argument, never through the environment, so the programs the service
// starts (Spotify, xdg-open, kdialog) see the person's environment as it is.
enum class Platform {
  kQtDefault,  // nothing added: Qt chooses, or the person already did
  kWayland,
  kXcb,
};

enum class OnTop { kOff, kOn };

// What the choice is made from, read once at start.
struct PlatformFacts {
  bool wayland_session = false;  // WAYLAND_DISPLAY set
  bool x_display = false;        // DISPLAY set and answering (Xwayland there)
  std::string persons_choice;    // QT_QPA_PLATFORM or -platform; empty: none
  bool wayland_plugin = false;
  bool xcb_plugin = false;
  OnTop on_top = OnTop::kOff;
};

struct PlatformChoice {
  Platform platform = Platform::kQtDefault;
  std::string reason;  // one line for the log
  // Switching always-on-top on later moves this run to Xwayland: the choice
  // was ours, it is native, and Xwayland is there.
  bool may_move_to_xwayland = false;
};

[[nodiscard]] PlatformChoice choose_platform(const PlatformFacts& facts);

// The facts of this start from the environment, the program's arguments and
// Qt's plugin folders. Xwayland is asked whether it answers only when the
// window wants it (connecting may start it).
[[nodiscard]] PlatformFacts platform_facts_from_environment(int argc,
                                                            char** argv,
                                                            OnTop on_top);

// Whether the X display in DISPLAY accepts a connection.
[[nodiscard]] bool x_display_answers();

// The person's own choice among the program's arguments: the value of
// "-platform X" or "-platform=X"; empty when there is none.
[[nodiscard]] std::string platform_argument(int argc, char** argv);

// Qt's name of a platform; empty for kQtDefault.
[[nodiscard]] const char* platform_name(Platform platform);

// The arguments Qt is given: the program's own, with "-platform NAME" added
// when the choice names one. The texts live as long as the object.
class QtArguments {
 public:
  QtArguments(int argc, char** argv, Platform platform);
  QtArguments(const QtArguments&) = delete;
  QtArguments& operator=(const QtArguments&) = delete;

  int& argc() { return argc_; }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
  int argc_ = 0;
};

}  // namespace quillmere
