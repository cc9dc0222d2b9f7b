#pragma once

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace quillmere {

class PlayerWatch;
class TrayWatch;
class Window;

// The icon in the desktop's system tray: the song in its tooltip, the
// transport in its menu, a click to bring the window forward or put it away.
// Made only once the desktop shows a tray (see TrayWatch), and only while
// the person wants it.
class Tray : public QObject {
  Q_OBJECT

 public:
  Tray(Window& window, PlayerWatch& player, TrayWatch& trays,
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
  void on_click();

  Window& window_;
  PlayerWatch& player_;
  TrayWatch& trays_;
  bool wanted_ = false;
  QMenu* menu_ = nullptr;
  QAction* play_pause_ = nullptr;
  QSystemTrayIcon* icon_ = nullptr;
};

// "<title> — <artist>", or "Quillmere" when nothing plays.
QString tray_tooltip(const QString& title, const QString& artist);

}  // namespace quillmere
