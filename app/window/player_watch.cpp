/*
 * Keeps one Spotify player's song and playing state current from D-Bus signals. A matching name
 * change leads to find_player(), which lists the names and hands one, or an empty one, to
 * follow(); that moves the subscription to the new player and calls read_all() for the starting
 * state. Full replies and partial PropertiesChanged maps both end in take(), which updates song_
 * and playing_ and emits the signals. Calls are asynchronous, so read_all() compares player_ again
 * when its reply arrives.
 */
#include "player_watch.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <algorithm>
#include <string>
#include <vector>

#include "advert.h"
#include "player_names.h"

namespace quillmere {
namespace {

const QString kDBus = QStringLiteral("org.freedesktop.DBus");
const QString kMprisPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface =
    QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// A variant from the bus holds a nested dictionary as a QDBusArgument.
QVariantMap map_of(const QVariant& value) {
  if (value.canConvert<QDBusArgument>()) {
    return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
  }
  return value.toMap();
}

// Metadata values come in several types: an object path, a string list already unpacked, or a list
// still inside a QDBusArgument. A list of A and B becomes "A, B"; everything else goes through
// toString().
QString text_of(const QVariant& value) {
  if (value.canConvert<QDBusObjectPath>() &&
      value.userType() == qMetaTypeId<QDBusObjectPath>()) {
    return value.value<QDBusObjectPath>().path();
  }
  if (value.userType() == QMetaType::QStringList) {
    return value.toStringList().join(QStringLiteral(", "));
  }
  if (value.canConvert<QDBusArgument>()) {
    return qdbus_cast<QStringList>(value.value<QDBusArgument>())
        .join(QStringLiteral(", "));
  }
  return value.toString();
}

}  // namespace

Song song_of_metadata(const QVariantMap& metadata) {
  auto field = [&](const char* key) {
    return text_of(metadata.value(QLatin1String(key))).trimmed();
  };
  Song song;
  song.title = field("xesam:title");
  song.artist = field("xesam:artist");
  song.album = field("xesam:album");
  song.art = field("mpris:artUrl");
  const QString track = field("mpris:trackid");
  const QString url = field("xesam:url");
  // Without a track id, title and artist stand in for it. The null character keeps the pairs
  // apart: "ab" with "c" and "a" with "bc" would otherwise give the same id.
  song.id = track.isEmpty() ? song.title + QChar(0) + song.artist : track;
  song.advert = is_advert(song.title.toStdString(), song.artist.toStdString(),
                          song.album.toStdString(),
                          (track + QChar(' ') + url).toStdString());
  return song;
}

PlayerWatch::PlayerWatch(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  if (!bus_.isConnected()) return;
  // Every name's change, not only Spotify's: the bus can match a name only
  // whole, and Spotify may add an instance number to its name.
  bus_.connect(kDBus, QStringLiteral("/org/freedesktop/DBus"), kDBus,
               QStringLiteral("NameOwnerChanged"), this,
               SLOT(on_name_owner_changed(QString, QString, QString)));
  // Listed after subscribing, so a player that starts in between is still noticed.
  find_player();
}

void PlayerWatch::find_player() {
  QDBusMessage ask = QDBusMessage::createMethodCall(
      kDBus, QStringLiteral("/org/freedesktop/DBus"), kDBus,
      QStringLiteral("ListNames"));
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            QDBusPendingReply<QStringList> reply = *call;
            std::vector<std::string> names;
            // A failed call leaves the names empty and so counts as no player. With several
            // players, the first one is followed.
            if (!reply.isError()) {
              for (const QString& name : reply.value()) {
                names.push_back(name.toStdString());
              }
            }
            const std::vector<std::string> players =
                spotify_players_on_bus(names);
            // The list names players as playerctl does, without the prefix.
            follow(players.empty()
                       ? QString()
                       : QString::fromStdString(std::string(kMprisPrefix) +
                                                players.front()));
          });
}

void PlayerWatch::on_name_owner_changed(const QString& name, const QString&,
                                        const QString&) {
  // The owners are ignored: a start and an exit both lead to a new list, which says who is there
  // now.
  if (!name.startsWith(
          QLatin1String(kMprisPrefix.data(), qsizetype(kMprisPrefix.size()))) ||
      !names_spotify(name.toStdString())) {
    return;
  }
  find_player();
}

void PlayerWatch::follow(const QString& name) {
  if (name == player_) return;
  if (!player_.isEmpty()) {
    // Must run while player_ still holds the old name, since the subscription is removed by the
    // name it was made with.
    bus_.disconnect(
        player_, kMprisPath, kProperties, QStringLiteral("PropertiesChanged"),
        this, SLOT(on_properties_changed(QString, QVariantMap, QStringList)));
  }
  player_ = name;
  if (player_.isEmpty()) {
    const bool had_song = !song_.empty();
    song_ = Song{};
    playing_ = false;
    if (had_song) emit songChanged();
    emit stateChanged();
    return;
  }
  // Subscribed before GetAll is sent, so a change while the reply is on its way still arrives as a
  // signal.
  bus_.connect(player_, kMprisPath, kProperties,
               QStringLiteral("PropertiesChanged"), this,
               SLOT(on_properties_changed(QString, QVariantMap, QStringList)));
  read_all();
}

void PlayerWatch::read_all() {
  QDBusMessage ask = QDBusMessage::createMethodCall(
      player_, kMprisPath, kProperties, QStringLiteral("GetAll"));
  ask << kPlayerInterface;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, asked = player_](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            QDBusPendingReply<QVariantMap> reply = *call;
            // A reply from a player followed no longer is old news.
            if (reply.isError() || asked != player_) return;
            take(reply.value());
          });
}

void PlayerWatch::on_properties_changed(const QString& interface,
                                        const QVariantMap& changed,
                                        const QStringList& invalidated) {
  if (interface != kPlayerInterface) return;
  // Spotify sends its metadata whole; a player that only says it changed is
  // asked again.
  if (invalidated.contains(QStringLiteral("Metadata")) ||
      invalidated.contains(QStringLiteral("PlaybackStatus"))) {
    // GetAll brings both properties, so whatever `changed` carries is dropped here.
    read_all();
    return;
  }
  take(changed);
}

// A map may hold only some properties; an absent key leaves the stored value alone. The status is
// stored before songChanged goes out, so a listener sees the playing state from the same map.
// Going from A paused to B playing in one map gives one songChanged, then one stateChanged.
void PlayerWatch::take(const QVariantMap& properties) {
  bool changed = false;
  const auto status = properties.find(QStringLiteral("PlaybackStatus"));
  if (status != properties.end()) {
    const bool playing = status->toString() == QLatin1String("Playing");
    changed = changed || playing != playing_;
    playing_ = playing;
  }
  const auto metadata = properties.find(QStringLiteral("Metadata"));
  if (metadata != properties.end()) {
    Song song = song_of_metadata(map_of(*metadata));
    // The same id with new text, such as a cover address that arrives later, gives stateChanged
    // alone.
    const bool other_track = song.id != song_.id;
    const bool other_text = song.title != song_.title ||
                            song.artist != song_.artist ||
                            song.album != song_.album || song.art != song_.art;
    song_ = std::move(song);
    changed = changed || other_track || other_text;
    if (other_track) emit songChanged();
  }
  if (changed) emit stateChanged();
}

void PlayerWatch::play_pause() const { command("PlayPause"); }
void PlayerWatch::next() const { command("Next"); }
void PlayerWatch::previous() const { command("Previous"); }

void PlayerWatch::command(const char* method) const {
  // Without a player there is nobody to address. Autostart is turned off below so that a command
  // to a player that has just quit does not launch it again.
  if (player_.isEmpty()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      player_, kMprisPath, kPlayerInterface, QString::fromLatin1(method));
  // Nothing waits for the answer: the player's own signals show the result.
  call.setAutoStartService(false);
  (void)bus_.asyncCall(call);
}

}  // namespace quillmere
