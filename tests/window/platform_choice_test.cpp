// The platform the window runs on, from the facts of a start. The real
// window on a real compositor is in wayland.bats.
#include "platform_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere {
namespace {

// One row of the table, filled by position, so the order of the fields matters. The reason is
// compared as a whole text: any change to its wording has to be made here too.
struct ChoiceCase {
  const char* what;
  PlatformFacts facts;
  Platform expected;
  const char* reason;
  bool may_move;
};

// The defaults describe a Wayland session with everything at hand, and a row takes away what it
// tests. For example, session(OnTop::kOff, true, false) keeps the X display but lacks the Wayland
// plugin.
PlatformFacts session(OnTop on_top, bool x_display = true,
                      bool wayland_plugin = true, bool xcb_plugin = true) {
  PlatformFacts facts;
  facts.wayland_session = true;
  facts.x_display = x_display;
  facts.wayland_plugin = wayland_plugin;
  facts.xcb_plugin = xcb_plugin;
  facts.on_top = on_top;
  return facts;
}

// Rows built with this expect Platform::kQtDefault even though the reason names the person's
// platform: the choice adds nothing of its own to Qt's arguments then.
PlatformFacts persons(const char* choice, OnTop on_top) {
  PlatformFacts facts = session(on_top);
  facts.persons_choice = choice;
  return facts;
}

TEST(PlatformChoice, WhatTheWindowMustDoDecidesOnAWaylandSession) {
  // wayland_session is left at its default, and the row expects the reason "no Wayland session".
  // On top is on here to show that it forces xcb only within a Wayland session.
  PlatformFacts x11_desktop;
  x11_desktop.x_display = true;
  x11_desktop.xcb_plugin = true;
  x11_desktop.on_top = OnTop::kOn;
  // may_move is true in the first row alone: a native window with on top off, an X display and the
  // X11 plugin. The same facts without the X display give false.
  const ChoiceCase cases[] = {
      {"native when nothing needs Xwayland", session(OnTop::kOff),
       Platform::kWayland, "platform: wayland (native on a Wayland session)",
       true},
      {"on top through Xwayland", session(OnTop::kOn), Platform::kXcb,
       "platform: xcb (always on top is on, which only a window through "
       "Xwayland can ask for)",
       false},
      {"no Xwayland: native, and the desktop decides",
       session(OnTop::kOn, false), Platform::kWayland,
       "platform: wayland (always on top is on, but there is no Xwayland: "
       "the desktop decides)",
       false},
      {"no X11 plugin: native, and the desktop decides",
       session(OnTop::kOn, true, true, false), Platform::kWayland,
       "platform: wayland (always on top is on, but Qt's X11 plugin is "
       "missing: the desktop decides)",
       false},
      {"native without Xwayland never moves", session(OnTop::kOff, false),
       Platform::kWayland, "platform: wayland (native on a Wayland session)",
       false},
      {"no Wayland plugin: Xwayland", session(OnTop::kOff, true, false),
       Platform::kXcb, "platform: xcb (Qt's Wayland plugin is missing)", false},
      {"neither: Qt decides and says why it cannot",
       session(OnTop::kOff, false, false), Platform::kQtDefault,
       "platform: Qt's default (neither Qt's Wayland plugin nor Xwayland is "
       "there)",
       false},
      {"an X11 desktop is left to Qt", x11_desktop, Platform::kQtDefault,
       "platform: Qt's default (no Wayland session)", false},
      {"the person's wayland wins over on top", persons("wayland", OnTop::kOn),
       Platform::kQtDefault, "platform: wayland (the person's choice)", false},
      {"the person's xcb wins over native", persons("xcb", OnTop::kOff),
       Platform::kQtDefault, "platform: xcb (the person's choice)", false},
  };
  for (const ChoiceCase& c : cases) {
    const PlatformChoice choice = choose_platform(c.facts);
    EXPECT_EQ(choice.platform, c.expected) << c.what;
    EXPECT_EQ(choice.reason, c.reason) << c.what;
    EXPECT_EQ(choice.may_move_to_xwayland, c.may_move) << c.what;
  }
}

TEST(PlatformChoice, TheArgumentsCarryAPersonsPlatform) {
  struct ArgumentCase {
    std::vector<std::string> arguments;
    const char* expected;
  };
  // An empty text means that no platform was named. A last "-platform" with no value after it
  // comes back as "-platform" itself, and "--platformish" does not count as the option.
  const ArgumentCase cases[] = {
      {{"quillmere"}, ""},
      {{"quillmere", "-platform", "wayland"}, "wayland"},
      {{"quillmere", "-style", "x", "-platform=xcb"}, "xcb"},
      {{"quillmere", "-platform"}, "-platform"},
      {{"quillmere", "--platformish"}, ""},
  };
  for (const ArgumentCase& c : cases) {
    // The case is const and argv needs writable characters, hence the copy. The pointers lead into
    // these strings, so the vector must not change once they are taken.
    std::vector<std::string> texts = c.arguments;
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    // No null pointer ends this argv, so the search has to stop at argc, also when "-platform" is
    // the last argument.
    EXPECT_EQ(platform_argument(static_cast<int>(argv.size()), argv.data()),
              c.expected);
  }
}

TEST(PlatformChoice, QtIsGivenTheChoiceAfterTheProgramsOwnArguments) {
  std::string program = "quillmere", style = "-style", fusion = "fusion";
  char* argv[] = {program.data(), style.data(), fusion.data(), nullptr};
  QtArguments chosen(3, argv, Platform::kXcb);
  // Three arguments and the added pair "-platform", "xcb" make five. The assertion ends the test
  // on another count, before the entries are read.
  ASSERT_EQ(chosen.argc(), 5);
  const std::vector<std::string> seen(chosen.argv(),
                                      chosen.argv() + chosen.argc());
  EXPECT_EQ(seen, (std::vector<std::string>{"quillmere", "-style", "fusion",
                                            "-platform", "xcb"}));
  // As with main's own argv, a null pointer follows the last argument.
  EXPECT_EQ(chosen.argv()[5], nullptr);

  // The same argv serves again: with Qt's default no pair is added and the count stays at three.
  QtArguments unchanged(3, argv, Platform::kQtDefault);
  EXPECT_EQ(unchanged.argc(), 3);
  EXPECT_EQ(std::string(unchanged.argv()[2]), "fusion");
}

}  // namespace
}  // namespace quillmere
