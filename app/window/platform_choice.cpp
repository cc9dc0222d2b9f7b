/*
 * Gathers facts about the session, turns them into a platform with a reason for the log, and
 * builds the argument list that carries the choice to Qt. The person's own choice comes first,
 * then the absence of a Wayland session; only after those do plugins, the X display and
 * always-on-top matter. Gathering follows the same order and stops early, so facts that cannot
 * affect the choice keep their defaults.
 */
#include "platform_choice.h"

#include <xcb/xcb.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStringList>
#include <cstdlib>
#include <string_view>

namespace quillmere {
namespace {

constexpr const char* kXwaylandWanted =
    "always on top is on, which only a window through Xwayland can ask for";

PlatformChoice chosen(Platform platform, const std::string& why,
                      bool may_move = false) {
  const char* name = platform_name(platform);
  return {platform, std::string("platform: ") + name + " (" + why + ")",
          may_move};
}

// With always-on-top wanted, Xwayland wins even when the Wayland plugin is there. When neither
// route is usable, that case falls through the later tests to Qt's default.
PlatformChoice choose_on_wayland_session(const PlatformFacts& facts) {
  const bool xwayland = facts.x_display && facts.xcb_plugin;
  if (facts.on_top == OnTop::kOn) {
    if (xwayland) return chosen(Platform::kXcb, kXwaylandWanted);
    if (facts.wayland_plugin) {
      return chosen(Platform::kWayland,
                    facts.x_display ? "always on top is on, but Qt's X11 "
                                      "plugin is missing: the desktop decides"
                                    : "always on top is on, but there is no "
                                      "Xwayland: the desktop decides");
    }
  }
  // Always-on-top is off here, as the block above has returned otherwise. The last argument
  // records whether a later move to Xwayland is possible.
  if (facts.wayland_plugin) {
    return chosen(Platform::kWayland, "native on a Wayland session", xwayland);
  }
  if (xwayland) {
    return chosen(Platform::kXcb, "Qt's Wayland plugin is missing");
  }
  return {Platform::kQtDefault,
          "platform: Qt's default (neither Qt's Wayland plugin nor Xwayland "
          "is there)"};
}

// A variable set to an empty text counts as unset.
bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Qt's own plugin folder and the person's QT_PLUGIN_PATH, where Qt looks.
bool has_platform_plugin(const QString& file) {
  QStringList folders{QLibraryInfo::path(QLibraryInfo::PluginsPath)};
  // Skipping empty parts matters: an empty folder would turn into a search of "/platforms/" at the
  // root of the file system.
  folders += qEnvironmentVariable("QT_PLUGIN_PATH")
                 .split(QLatin1Char(':'), Qt::SkipEmptyParts);
  for (const QString& folder : folders) {
    if (QFileInfo::exists(folder + QStringLiteral("/platforms/") + file)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool x_display_answers() {
  if (!set("DISPLAY")) return false;
  // xcb_connect() returns an object even when it fails, so the error is asked for separately and
  // the connection is released either way.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool answers = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return answers;
}

PlatformFacts platform_facts_from_environment(int argc, char** argv,
                                              OnTop on_top) {
  PlatformFacts facts;
  facts.on_top = on_top;
  facts.persons_choice = qEnvironmentVariable("QT_QPA_PLATFORM").toStdString();
  if (facts.persons_choice.empty()) {
    facts.persons_choice = platform_argument(argc, argv);
  }
  facts.wayland_session = set("WAYLAND_DISPLAY");
  // choose_platform() decides both of these cases without the remaining fields, so the plugin
  // search and the X connection are spared.
  if (!facts.persons_choice.empty() || !facts.wayland_session) return facts;
  facts.wayland_plugin =
      has_platform_plugin(QStringLiteral("libqwayland-generic.so")) ||
      has_platform_plugin(QStringLiteral("libqwayland-egl.so"));
  facts.xcb_plugin = has_platform_plugin(QStringLiteral("libqxcb.so"));
  // Connecting may start Xwayland, so only when the window wants it.
  const bool ask = on_top == OnTop::kOn || !facts.wayland_plugin;
  // When the display is not asked, x_display means only that DISPLAY is set; it then feeds nothing
  // but may_move_to_xwayland.
  facts.x_display = ask ? x_display_answers() : set("DISPLAY");
  return facts;
}

const char* platform_name(Platform platform) {
  switch (platform) {
    case Platform::kWayland:
      return "wayland";
    case Platform::kXcb:
      return "xcb";
    case Platform::kQtDefault:
      break;
  }
  return "";
}

PlatformChoice choose_platform(const PlatformFacts& facts) {
  if (!facts.persons_choice.empty()) {
    return {Platform::kQtDefault,
            "platform: " + facts.persons_choice.substr(0, 40) +
                " (the person's choice)"};
  }
  if (!facts.wayland_session) {
    return {Platform::kQtDefault,
            "platform: Qt's default (no Wayland session)"};
  }
  return choose_on_wayland_session(facts);
}

// The first match wins. A trailing "-platform" without a value returns the option itself, so it
// still counts as a choice; "-platform=" returns an empty text and counts as none.
std::string platform_argument(int argc, char** argv) {
  static constexpr std::string_view kOption = "-platform";
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == kOption) return i + 1 < argc ? argv[i + 1] : "-platform";
    if (argument.substr(0, kOption.size() + 1) == "-platform=") {
      return std::string(argument.substr(kOption.size() + 1));
    }
  }
  return {};
}

QtArguments::QtArguments(int argc, char** argv, Platform platform) {
  for (int i = 0; i < argc; ++i) texts_.emplace_back(argv[i]);
  if (platform != Platform::kQtDefault) {
    texts_.emplace_back("-platform");
    texts_.emplace_back(platform_name(platform));
  }
  // Pointers are taken only once texts_ is complete, because growing the vector moves its strings
  // and would leave earlier pointers dangling. For one argument and kWayland, argc_ is 3 and
  // pointers_ holds four entries, the last being the null that ends argv.
  for (std::string& text : texts_) pointers_.push_back(text.data());
  pointers_.push_back(nullptr);
  argc_ = static_cast<int>(texts_.size());
}

}  // namespace quillmere
