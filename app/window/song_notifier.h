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

class PlayerWatch;

// A desktop notification when the song changes while the person is looking
// elsewhere, over org.freedesktop.Notifications: one at a time (each
// replaces the last), none for adverts, at most one per track.
class SongNotifier : public QObject {
  Q_OBJECT

 public:
  // `wanted` reads the setting; `window_active` says whether the person is
  // looking at the window, both asked at each song change.
  SongNotifier(QDBusConnection bus, PlayerWatch& player,
               std::function<bool()> wanted,
               std::function<bool()> window_active, QObject* parent = nullptr);

 private slots:
  void on_action(uint id, const QString& action);
  void on_closed(uint id, uint reason);

 private:
  void on_song();
  void read_capabilities();
  void fetch_cover(const QString& address, const QString& song_id);
  void send(const QImage& cover);

  QDBusConnection bus_;
  PlayerWatch& player_;
  std::function<bool()> wanted_;
  std::function<bool()> window_active_;
  QNetworkAccessManager* network_;
  QNetworkReply* pending_cover_ = nullptr;
  QStringList capabilities_;
  bool capabilities_known_ = false;
  bool seen_first_ = false;  // a song has been seen since the start
  QString notified_id_;      // the track last notified
  uint shown_ = 0;           // the server's id of ours on screen, 0 when none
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
