#pragma once

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace quillmere {

class PlayerView;
class TrayWatch;
class Window;

// The icon in the desktop's system tray: the song in its tooltip, the
// transport in its menu, a click to bring the window forward or put it away.
// A command that fails says so in the tooltip for a few seconds.
// Made only once the desktop shows a tray (see TrayWatch), and only while
// the person wants it.
class Tray : public QObject {
  Q_OBJECT

 public:
  Tray(Window& window, PlayerView& player, TrayWatch& trays,
       QObject* parent = nullptr);
  ~Tray() override;

  // Follows the setting, read by the window at each of its preference ticks.
  void set_wanted(bool wanted);
  // Null until the tray has appeared with the icon wanted.
  QSystemTrayIcon* icon() const { return icon_; }

 private:
  void update();
  void make_icon();
  void show_song();
  void show_failure(const QString& message);
  void on_click();

  Window& window_;
  PlayerView& player_;
  TrayWatch& trays_;
  bool wanted_ = false;
  QMenu* menu_ = nullptr;
  QAction* play_pause_ = nullptr;
  QSystemTrayIcon* icon_ = nullptr;
  QTimer* failure_shown_;  // running while the tooltip names a failure
};

// "<title> — <artist>", or "Quillmere" when nothing plays.
QString tray_tooltip(const QString& title, const QString& artist);

}  // namespace quillmere
