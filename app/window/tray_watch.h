#pragma once

#include <QDBusConnection>
#include <QObject>
#include <cstdint>
#include <memory>

class QDBusServiceWatcher;
class QSocketNotifier;

namespace quillmere {

class XTrayProbe;

// Tells when the desktop offers a system tray: a StatusNotifierWatcher with a
// registered host on the session bus (KDE Plasma and desktops like it), or
// an X11 tray manager holding the _NET_SYSTEM_TRAY selection of the screen.
// Qt decides once per process, at the first tray icon made, whether it
// talks to the watcher, and an icon made before the watcher is there never
// would; so no icon is made before this says a tray is there.
class TrayWatch : public QObject {
  Q_OBJECT

 public:
  // `x_display` is the X11 display to look at, null on any other platform.
  TrayWatch(QDBusConnection bus, const char* x_display,
            QObject* parent = nullptr);
  ~TrayWatch() override;

  bool available() const { return notifier_host_ || x_tray_; }

 signals:
  // From no tray to a tray.
  void appeared();

 private slots:
  void on_host_registered();

 private:
  void ask_watcher();
  void set_notifier_host(bool present);
  void set_x_tray(bool present);

  QDBusConnection bus_;
  // Tells when the StatusNotifierWatcher's bus name changes hands.
  QDBusServiceWatcher* watcher_owner_ = nullptr;
  std::unique_ptr<XTrayProbe> x_probe_;
  QSocketNotifier* x_events_ = nullptr;
  bool notifier_host_ = false;
  bool x_tray_ = false;
};

}  // namespace quillmere
