#pragma once

#include <QObject>
#include <QString>

#include "player_link.h"

namespace quillmere {

// The song Spotify plays, as the service's snapshot has it: the cover's
// address already one that answers, adverts marked.
struct Song {
  QString title;
  QString artist;
  QString album;
  QString art;
  bool advert = false;

  bool operator==(const Song&) const = default;
  // Nothing plays: no player, or one without a track.
  bool empty() const { return title.isEmpty(); }
  // What tells one track from the next, as the page tells them apart.
  QString identity() const { return title + QLatin1Char('|') + artist; }
};

// What the tray and notifications take from what the player says.
struct SnapshotReading {
  Song song;
  bool playing = false;
  bool operator==(const SnapshotReading&) const = default;
};

// The song and the playing state in a snapshot's JSON text; an empty song
// for a snapshot that cannot be read.
SnapshotReading read_snapshot(const QString& snapshot);

// The player for the tray and the notifications, on the main thread: the
// service's snapshots arrive here through a queued call, and the commands
// leave here for the service without waiting for it.
class PlayerView : public QObject {
  Q_OBJECT

 public:
  // `link` may be null: nothing then plays and commands go nowhere.
  explicit PlayerView(PlayerLink* link, QObject* parent = nullptr);
  // Stops the link's callbacks before anything they would reach goes.
  ~PlayerView() override;

  const Song& song() const { return now_.song; }
  bool playing() const { return now_.playing; }

  void play_pause() { command("playpause"); }
  void next() { command("next"); }
  void previous() { command("previous"); }

 signals:
  // The song or the playing state changed.
  void stateChanged();
  // Another track than the one before, wherever the player has been in
  // between; not for the first song seen, nor when the player comes back
  // to the song it left.
  void trackChanged();
  // A command failed; `message` is what the page would show.
  void commandFailed(const QString& message);

 private:
  void take(const QString& snapshot);
  void command(const char* cmd);

  PlayerLink* link_;
  SnapshotReading now_;
  QString track_;  // the identity of the last song seen, empty before one
};

}  // namespace quillmere
