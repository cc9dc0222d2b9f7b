#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace quillmere {

// The song Spotify plays, as the desktop is told about it.
struct Song {
  QString title;
  QString artist;  // the artists, joined by ", "
  QString album;
  QString art;  // the cover's address as the player gives it
  QString id;   // what tells one track from the next
  bool advert = false;

  bool empty() const { return title.isEmpty(); }
};

// Follows Spotify's player on the session bus by the signals it sends, so a
// playing song costs nothing between changes; the window's tray and
// notifications read the song here and send the transport commands here.
// The service keeps its own connection for the page: the window and the
// service share no state.
class PlayerWatch : public QObject {
  Q_OBJECT

 public:
  explicit PlayerWatch(QDBusConnection bus, QObject* parent = nullptr);

  const Song& song() const { return song_; }
  bool playing() const { return playing_; }
  // The Spotify player's bus name; empty while none is on the bus.
  const QString& player() const { return player_; }

  void play_pause() const;
  void next() const;
  void previous() const;

 signals:
  // Another track, or the player came or went (the song is then empty).
  void songChanged();
  // The song or the playing state changed.
  void stateChanged();

 private slots:
  void on_name_owner_changed(const QString& name, const QString& old_owner,
                             const QString& new_owner);
  void on_properties_changed(const QString& interface,
                             const QVariantMap& changed,
                             const QStringList& invalidated);

 private:
  void find_player();
  void follow(const QString& name);
  void read_all();
  void take(const QVariantMap& properties);
  void command(const char* method) const;

  QDBusConnection bus_;
  QString player_;
  Song song_;
  bool playing_ = false;
};

// The song in MPRIS metadata as Spotify sends it.
Song song_of_metadata(const QVariantMap& metadata);

}  // namespace quillmere
