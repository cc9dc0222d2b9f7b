/*
 * Turns the service's JSON snapshots into a song and a playing state on the main thread, and sends
 * commands the other way. The link's callback only queues take(), so now_ and track_ are not
 * touched from the service's thread. take() compares each reading with now_ to decide on
 * stateChanged, and its song with track_ to decide on trackChanged.
 */
#include "player_view.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <string>

namespace quillmere {

SnapshotReading read_snapshot(const QString& snapshot) {
  // Text that does not parse gives an empty object, and "running" then reads as false, so the
  // caller gets an empty song that is not playing.
  const QJsonObject state = QJsonDocument::fromJson(snapshot.toUtf8()).object();
  auto text = [&state](const char* key) {
    return state.value(QLatin1String(key)).toString();
  };
  SnapshotReading reading;
  // The snapshot's own words for a player with no track are no song.
  if (!state.value(QLatin1String("running")).toBool() ||
      (text("title") == QLatin1String("Spotify connected") &&
       text("artist") == QLatin1String("Play something in Spotify"))) {
    return reading;
  }
  reading.song.title = text("title");
  reading.song.artist = text("artist");
  reading.song.album = text("album");
  reading.song.art = text("art");
  reading.song.advert = state.value(QLatin1String("ad")).toBool();
  reading.playing = text("status") == QLatin1String("Playing");
  return reading;
}

PlayerView::PlayerView(PlayerLink* link, QObject* parent)
    : QObject(parent), link_(link) {
  if (link_ == nullptr) return;
  // On a thread of the service: only the queued call touches this object,
  // on the main thread.
  link_->follow([this](std::string snapshot) {
    QMetaObject::invokeMethod(
        this, [this, text = QString::fromStdString(snapshot)] { take(text); },
        Qt::QueuedConnection);
  });
}

PlayerView::~PlayerView() {
  if (link_ != nullptr) link_->leave();
}

void PlayerView::take(const QString& snapshot) {
  SnapshotReading reading = read_snapshot(snapshot);
  // track_ outlives an empty song: A, nothing, A gives no trackChanged, while A, nothing, B gives
  // one. Both tests run before now_ is overwritten, and the signals go out after it, so listeners
  // read the new song.
  const bool other_track =
      !reading.song.empty() && reading.song.identity() != track_;
  const bool first = track_.isEmpty();
  const bool changed = reading != now_;
  now_ = std::move(reading);
  if (other_track) track_ = now_.song.identity();
  if (changed) emit stateChanged();
  if (other_track && !first) emit trackChanged();
}

void PlayerView::command(const char* cmd) {
  if (link_ == nullptr) return;
  link_->command(cmd, [this](std::string failure) {
    if (failure.empty()) return;
    QMetaObject::invokeMethod(
        this,
        [this, text = QString::fromStdString(failure)] {
          emit commandFailed(text);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace quillmere
