// The window module's entry point: the Qt application, the window and the
// event loop. Opened by the program at run time (see window_module.h).
#include "window_module.h"

#include <QApplication>
#include <QByteArray>
#include <QDBusConnection>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

#include "log.h"
#include "meeting_listener.h"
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

}  // namespace

extern "C" __attribute__((visibility("default"))) int quillmere_window_main_v3(
    const quillmere::WindowStart* start) {
  fatal_handler = start->fatal;
  previous_handler = qInstallMessageHandler(on_qt_message);

  QApplication app(*start->argc, start->argv);
  QApplication::setApplicationName(QStringLiteral("Quillmere"));
  QApplication::setOrganizationName(QStringLiteral("Quillmere"));
  QGuiApplication::setDesktopFileName(QStringLiteral("com.quillmere.Player"));

  // Before the first view: the scene graph's graphics API is fixed once a
  // Qt Quick window (the web view's drawing surface) exists.
  const std::optional<QString> forced =
      qEnvironmentVariableIsSet("QUILLMERE_RENDERER")
          ? std::optional<QString>(qEnvironmentVariable("QUILLMERE_RENDERER"))
          : std::nullopt;
  const quillmere::RendererChoice renderer =
      quillmere::choose_renderer(forced, quillmere::probe_gl_renderer);
  quillmere::apply_renderer(renderer.renderer);
  start->log->log(renderer.reason.toStdString());

  const QString icon = QString::fromLocal8Bit(start->icon_path);
  if (QFileInfo::exists(icon)) QApplication::setWindowIcon(QIcon(icon));

  auto window = quillmere::make_window(
      QUrl(QString::fromUtf8(start->url)), icon, *start->store,
      QString::fromLocal8Bit(start->storage_dir));
  std::unique_ptr<quillmere::MeetingListener> listener;
  if (start->meeting != nullptr) {
    listener = std::make_unique<quillmere::MeetingListener>(
        *start->meeting, [w = window.get()] { return w->bring_forward(); },
        *start->log);
  }
  quillmere::StopSignals stop_signals([w = window.get()] { w->close(); });
  auto desktop =
      std::make_unique<Desktop>(*window, *start->store, start->player);
  window->show();
  int status = QApplication::exec();
  // Later starts get no answer from a window that is gone; the page goes
  // before the application it belongs to.
  listener.reset();
  desktop.reset();
  window.reset();
  return status;
}
