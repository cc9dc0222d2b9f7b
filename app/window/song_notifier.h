#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace quillmere {

class PlayerView;

// A desktop notification when the track changes while the person is looking
// elsewhere, over org.freedesktop.Notifications: one at a time (each
// replaces the last), one per change of track (a song that comes back after
// others is announced again), none for adverts.
class SongNotifier : public QObject {
  Q_OBJECT

 public:
  // `wanted` reads the setting; `window_active` says whether the person is
  // looking at the window, both asked at each change of track.
  SongNotifier(QDBusConnection bus, PlayerView& player,
               std::function<bool()> wanted,
               std::function<bool()> window_active, QObject* parent = nullptr);

 private slots:
  void on_action(uint id, const QString& action);
  void on_closed(uint id, uint reason);

 private:
  void on_song();
  void read_capabilities(const QString& track);
  void fetch_cover(const QString& address, const QString& track);
  void send(const QImage& cover);

  QDBusConnection bus_;
  PlayerView& player_;
  std::function<bool()> wanted_;
  std::function<bool()> window_active_;
  QNetworkAccessManager* network_;
  QNetworkReply* pending_cover_ = nullptr;
  QStringList capabilities_;
  uint shown_ = 0;  // the server's id of ours on screen, 0 when none
};

// The summary and body as the server shows them: markup escaped where the
// server reads markup in the body. The summary is plain text to every server.
struct NotificationText {
  QString summary;
  QString body;
};
NotificationText notification_text(const QString& title, const QString& artist,
                                   const QString& album, bool body_markup);

// The cover from a data: address (as some players send it); a null image for
// anything else.
QImage cover_of_data_address(const QString& address);

}  // namespace quillmere
