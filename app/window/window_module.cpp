// The window module's entry point: the Qt application, the window and the
// event loop. Opened by the program at run time (see window_module.h).
#include "window_module.h"

#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QDBusConnection>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <optional>

#include "log.h"
#include "meeting_listener.h"
#include "platform_choice.h"
#include "player_link.h"
#include "player_view.h"
#include "renderer_choice.h"
#include "settings_store.h"
#include "song_notifier.h"
#include "stop_signals.h"
#include "tray.h"
#include "tray_watch.h"
#include "window.h"

namespace {

quillmere::FatalHandler fatal_handler = nullptr;
QtMessageHandler previous_handler = nullptr;

// Qt reports the failures it cannot go on from (no display, no platform
// plugin) as fatal messages and then aborts; they take the program's fatal
// path instead, so they are logged and shown like any other.
void on_qt_message(QtMsgType type, const QMessageLogContext& context,
                   const QString& message) {
  if (type == QtFatalMsg && fatal_handler != nullptr) {
    fatal_handler(message.toLocal8Bit().constData());
  }
  if (previous_handler != nullptr) previous_handler(type, context, message);
}

// The tray and the song notifications: they follow the player as the
// service reads it, and the window, and go before the window does.
struct Desktop {
  Desktop(quillmere::Window& window, quillmere::SettingsStore& store,
          quillmere::PlayerLink* link)
      : player(link),
        trays(QDBusConnection::sessionBus(), x_display()),
        tray(window, player, trays),
        notifier(
            QDBusConnection::sessionBus(), player,
            [&store] { return store.song_notifications(); },
            [&window] { return window.in_use(); }) {
    tray.set_wanted(store.tray_icon());
    QObject::connect(&window, &quillmere::Window::preferencesRead, &tray,
                     [this, &store] { tray.set_wanted(store.tray_icon()); });
  }

  // The X display to look for a tray on; none on other platforms (Wayland
  // has no XEmbed tray).
  static const char* x_display() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    static const QByteArray display = qgetenv("DISPLAY");
    return display.constData();
  }

  quillmere::PlayerView player;
  quillmere::TrayWatch trays;
  quillmere::Tray tray;
  quillmere::SongNotifier notifier;
};

// The platform for this start, from what the window must do; said in the log.
quillmere::PlatformChoice choose_start_platform(
    const quillmere::WindowStart& start) {
  using quillmere::OnTop;
  const OnTop on_top = start.store->always_on_top() ? OnTop::kOn : OnTop::kOff;
  const quillmere::PlatformChoice choice =
      quillmere::choose_platform(quillmere::platform_facts_from_environment(
          *start.argc, start.argv, on_top));
  start.log->log(choice.reason);
  return choice;
}

// The web engine describes its GL set-up at every start; on a terminal that
// reads as trouble. Rules of QT_LOGGING_RULES come after these, so a person
// who asks for the category still gets it.
void quiet_engine_context_dump() {
  QLoggingCategory::setFilterRules(
      QStringLiteral("qt.webenginecontext.debug=false\n"
                     "qt.webenginecontext.info=false"));
}

// Before the first view: the scene graph's graphics API is fixed once a
// Qt Quick window (the web view's drawing surface) exists.
void apply_chosen_renderer(const quillmere::Log& log) {
  const std::optional<QString> forced =
      qEnvironmentVariableIsSet("QUILLMERE_RENDERER")
          ? std::optional<QString>(qEnvironmentVariable("QUILLMERE_RENDERER"))
          : std::nullopt;
  const quillmere::RendererChoice renderer =
      quillmere::choose_renderer(forced, quillmere::probe_gl_renderer);
  quillmere::apply_renderer(renderer.renderer);
  log.log(renderer.reason.toStdString());
}

// Always-on-top switched on in a native run: the window closes and the
// program starts again through Xwayland, when Xwayland answers; otherwise
// the desktop decides, and nothing restarts.
void move_to_xwayland(quillmere::Window& window,
                      const quillmere::PlatformChoice& platform,
                      const quillmere::WindowStart& start) {
  if (!platform.may_move_to_xwayland || !quillmere::x_display_answers()) {
    start.store->set_on_top_by_desktop(true);
    start.log->log(
        "always on top was switched on, but Xwayland does not answer: the "
        "desktop decides");
    return;
  }
  // The window closes before the program starts again; a program that could
  // not start again would leave the person without one.
  if (::access("/proc/self/exe", X_OK) != 0) {
    start.store->set_on_top_by_desktop(true);
    start.log->log(
        "always on top was switched on, but the program cannot be started "
        "again: the desktop decides");
    return;
  }
  start.log->log(
      "always on top was switched on, which a native Wayland window cannot "
      "ask for: restarting through Xwayland");
  start.end->restart = true;
  start.end->full_screen = window.isFullScreen();
  window.close();
}

void move_to_xwayland_when_asked(quillmere::Window& window,
                                 const quillmere::PlatformChoice& platform,
                                 const quillmere::WindowStart& start) {
  QObject::connect(&window, &quillmere::Window::onTopNeedsXwayland, &window,
                   [&window, &platform, &start] {
                     move_to_xwayland(window, platform, start);
                   });
  // Switched on between the choice and the window's first reading of it.
  if (platform.may_move_to_xwayland && start.store->always_on_top()) {
    QTimer::singleShot(0, &window, [&window, &platform, &start] {
      move_to_xwayland(window, platform, start);
    });
  }
}

void name_application(const quillmere::WindowStart& start,
                      const quillmere::PlatformChoice& platform) {
  QApplication::setApplicationName(QStringLiteral("Quillmere"));
  QApplication::setOrganizationName(QStringLiteral("Quillmere"));
  QGuiApplication::setDesktopFileName(QStringLiteral("com.quillmere.Player"));
  // A native window that cannot move to Xwayland has no say in it.
  start.store->set_on_top_by_desktop(
      QGuiApplication::platformName().startsWith(QLatin1String("wayland")) &&
      !platform.may_move_to_xwayland);
}

// Heard from now on: a start that asks while the window is still coming up
// (a restart's above all) is answered, and the window comes forward as it
// opens. `shown` is the window once it is shown.
std::unique_ptr<quillmere::MeetingListener> listen_for_later_starts(
    const quillmere::WindowStart& start, quillmere::Window*& shown) {
  if (start.meeting == nullptr) return nullptr;
  return std::make_unique<quillmere::MeetingListener>(
      *start.meeting,
      [&shown](const quillmere::StartTokens& tokens) {
        return shown == nullptr || shown->bring_forward(tokens);
      },
      *start.log);
}

// Full screen before the first show, so the window manager maps it so.
void show_first(quillmere::Window& window,
                const quillmere::WindowStart& start) {
  if (start.full_screen_at_start) {
    window.showFullScreen();
    return;
  }
  window.show();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int quillmere_window_main_v3(
    const quillmere::WindowStart* start) {
  fatal_handler = start->fatal;
  previous_handler = qInstallMessageHandler(on_qt_message);

  const quillmere::PlatformChoice platform = choose_start_platform(*start);
  // Qt keeps the count by reference for the application's life.
  static quillmere::QtArguments arguments(*start->argc, start->argv,
                                          platform.platform);
  quiet_engine_context_dump();
  QApplication app(arguments.argc(), arguments.argv());
  name_application(*start, platform);
  quillmere::Window* shown = nullptr;
  auto listener = listen_for_later_starts(*start, shown);
  apply_chosen_renderer(*start->log);

  const QString icon = QString::fromLocal8Bit(start->icon_path);
  if (QFileInfo::exists(icon)) QApplication::setWindowIcon(QIcon(icon));
  auto window = quillmere::make_window(
      QUrl(QString::fromUtf8(start->url)), icon, *start->store,
      QString::fromLocal8Bit(start->storage_dir));
  move_to_xwayland_when_asked(*window, platform, *start);
  quillmere::StopSignals stop_signals([w = window.get()] { w->close(); });
  auto desktop =
      std::make_unique<Desktop>(*window, *start->store, start->player);
  show_first(*window, *start);
  shown = window.get();
  int status = QApplication::exec();
  // Later starts get no answer from a window that is gone; the page goes
  // before the application it belongs to.
  listener.reset();
  desktop.reset();
  window.reset();
  return status;
}
