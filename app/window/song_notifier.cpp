/*
 * Shows a desktop notification for a new track, in steps that wait for answers. on_song() decides
 * whether one is due, read_capabilities() asks the server what it supports, fetch_cover()
 * downloads the picture if its address allows that, and send() builds the message. The player may
 * move on meanwhile, so the track's identity travels along and is compared with the current song
 * before going further. shown_ links one notification to the next: send() replaces that one, and
 * on_action() and on_closed() react to its id alone.
 */
#include "song_notifier.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <optional>
#include <utility>

#include "player_view.h"

namespace quillmere {

// The notification's picture as raw pixels (the image-data hint, signature
// (iiibiiay)), so no file of ours has to outlive the notification.
struct NotificationImage {
  QImage image;
};

QDBusArgument& operator<<(QDBusArgument& out, const NotificationImage& cover) {
  // RGBA8888 fixes the byte order as R, G, B, A on every platform. After the size come row length,
  // alpha, bits per channel and channels: a 256 by 144 picture gives 1024, true, 8 and 4, then
  // 147456 bytes.
  const QImage rgba = cover.image.convertToFormat(QImage::Format_RGBA8888);
  out.beginStructure();
  out << rgba.width() << rgba.height() << int(rgba.bytesPerLine()) << true << 8
      << 4
      << QByteArray(reinterpret_cast<const char*>(rgba.constBits()),
                    rgba.sizeInBytes());
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, NotificationImage&) {
  return in;  // never read back
}

}  // namespace quillmere

Q_DECLARE_METATYPE(quillmere::NotificationImage)

namespace quillmere {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kNextAction = QStringLiteral("next");
// Servers scale the picture down anyway; a large cover only costs the bus.
constexpr int kCoverSide = 256;
// A cover larger than this is no cover.
constexpr qint64 kCoverBytes = 4 * 1024 * 1024;
constexpr int kCoverPatienceMs = 4000;

// How a cover may be fetched: over HTTPS and never from there to plain HTTP;
// plain HTTP only from this computer (a picture server of its own) and only
// from the same place. None for anything else.
std::optional<QNetworkRequest::RedirectPolicy> cover_fetch(const QUrl& url) {
  if (url.scheme() == QLatin1String("https")) {
    return QNetworkRequest::NoLessSafeRedirectPolicy;
  }
  const bool local = url.host() == QLatin1String("localhost") ||
                     QHostAddress(url.host()).isLoopback();
  if (url.scheme() == QLatin1String("http") && local) {
    return QNetworkRequest::SameOriginRedirectPolicy;
  }
  return std::nullopt;
}

QString escaped(const QString& text, bool markup) {
  return markup ? text.toHtmlEscaped() : text;
}

}  // namespace

NotificationText notification_text(const QString& title, const QString& artist,
                                   const QString& album, bool body_markup) {
  QString body = escaped(artist, body_markup);
  if (!album.isEmpty()) {
    if (!body.isEmpty()) body += QStringLiteral(" \u2014 ");
    body += escaped(album, body_markup);
  }
  return {title, body};
}

QImage cover_of_data_address(const QString& address) {
  if (!address.startsWith(QLatin1String("data:image/"))) return {};
  const qsizetype comma = address.indexOf(QLatin1Char(','));
  if (comma < 0 || !address.left(comma).endsWith(QLatin1String(";base64"))) {
    return {};
  }
  const QByteArray bytes =
      QByteArray::fromBase64(address.mid(comma + 1).toLatin1());
  // Measured after decoding, as base64 text is about a third longer than the bytes it carries.
  if (bytes.size() > kCoverBytes) return {};
  return QImage::fromData(bytes);
}

SongNotifier::SongNotifier(QDBusConnection bus, PlayerView& player,
                           std::function<bool()> wanted,
                           std::function<bool()> window_active, QObject* parent)
    : QObject(parent),
      bus_(std::move(bus)),
      player_(player),
      wanted_(std::move(wanted)),
      window_active_(std::move(window_active)),
      network_(new QNetworkAccessManager(this)) {
  qDBusRegisterMetaType<NotificationImage>();
  connect(&player_, &PlayerView::trackChanged, this, &SongNotifier::on_song);
  if (!bus_.isConnected()) return;
  // The server's signals may concern other programs' notifications, so both slots compare the id
  // with shown_.
  bus_.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
               SLOT(on_action(uint, QString)));
  bus_.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"),
               this, SLOT(on_closed(uint, uint)));
}

void SongNotifier::on_song() {
  const Song& song = player_.song();
  if (song.advert) return;
  if (!bus_.isConnected() || !wanted_() || window_active_()) return;
  // Another server may have started since the last song; its capabilities
  // are its own.
  read_capabilities(song.identity());
}

void SongNotifier::read_capabilities(const QString& track) {
  QDBusMessage ask = QDBusMessage::createMethodCall(
      kService, kPath, kService, QStringLiteral("GetCapabilities"));
  // Without a server nothing is sent, and none is started for us.
  ask.setAutoStartService(false);
  auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
  connect(call, &QDBusPendingCallWatcher::finished, this,
          [this, track](QDBusPendingCallWatcher* done) {
            done->deleteLater();
            QDBusPendingReply<QStringList> reply = *done;
            if (reply.isError()) return;
            capabilities_ = reply.value();
            if (track != player_.song().identity()) return;  // moved on
            const QString& art = player_.song().art;
            if (cover_fetch(QUrl(art))) {
              fetch_cover(art, track);
              return;
            }
            // An address that is neither fetched nor a picture in itself, an empty one included,
            // gives a null image, and the notification goes out without a picture.
            send(cover_of_data_address(art));
          });
}

void SongNotifier::fetch_cover(const QString& address, const QString& track) {
  // abort() emits finished at once, so the old reply's handler runs inside this line and clears
  // pending_cover_ before the new reply is stored there.
  if (pending_cover_ != nullptr) pending_cover_->abort();
  QNetworkRequest request{QUrl(address)};
  // Counts time without any data, so a slow cover that keeps arriving is not cut off.
  request.setTransferTimeout(kCoverPatienceMs);
  // Dereferenced without a check: the caller must already have got a policy from cover_fetch() for
  // this address.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       *cover_fetch(request.url()));
  QNetworkReply* reply = network_->get(request);
  pending_cover_ = reply;
  connect(reply, &QNetworkReply::downloadProgress, reply,
          [reply](qint64 received, qint64) {
            // Aborting ends in finished with an error, so an oversized cover costs the picture and
            // not the notification.
            if (received > kCoverBytes) reply->abort();
          });
  connect(reply, &QNetworkReply::finished, this, [this, reply, track] {
    reply->deleteLater();
    // A later fetch may already be stored here, and its pointer must stay.
    if (pending_cover_ == reply) pending_cover_ = nullptr;
    // Replaced by the next song's, or the song moved on.
    if (track != player_.song().identity()) return;
    QImage cover;
    if (reply->error() == QNetworkReply::NoError) {
      cover = QImage::fromData(reply->read(kCoverBytes));
    }
    // Without its cover the notification still goes out.
    send(cover);
  });
}

void SongNotifier::send(const QImage& cover) {
  const Song& song = player_.song();
  const NotificationText text =
      notification_text(song.title, song.artist, song.album,
                        capabilities_.contains(QStringLiteral("body-markup")));
  QStringList actions;
  if (capabilities_.contains(QStringLiteral("actions"))) {
    actions << kNextAction << QStringLiteral("Next");
  }
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"),
               QStringLiteral("com.quillmere.Player"));
  hints.insert(QStringLiteral("category"), QStringLiteral("x-gnome.music"));
  // The type matters: the notification specification wants urgency as a byte, and a plain 0 would
  // travel as an int. The value 0 means low.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(0)));
  if (!cover.isNull()) {
    // The picture is fitted into a square of 256: 1280 by 720 turns into 256 by 144, and a smaller
    // cover is enlarged.
    hints.insert(QStringLiteral("image-data"),
                 QVariant::fromValue(NotificationImage{
                     cover.scaled(kCoverSide, kCoverSide, Qt::KeepAspectRatio,
                                  Qt::SmoothTransformation)}));
  }
  QDBusMessage notify = QDBusMessage::createMethodCall(
      kService, kPath, kService, QStringLiteral("Notify"));
  notify.setAutoStartService(false);
  // shown_ is the id to replace, and 0 asks for a new notification. The -1 leaves the time on
  // screen to the server.
  notify << QStringLiteral("Quillmere") << shown_ << QStringLiteral("quillmere")
         << text.summary << text.body << actions << hints << int(-1);
  auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(notify), this);
  connect(call, &QDBusPendingCallWatcher::finished, this,
          [this](QDBusPendingCallWatcher* done) {
            done->deleteLater();
            QDBusPendingReply<uint> reply = *done;
            if (!reply.isError()) shown_ = reply.value();
          });
}

void SongNotifier::on_action(uint id, const QString& action) {
  // An id of 0 would equal shown_ while nothing is up, so it is refused first.
  if (id == 0 || id != shown_ || action != kNextAction) return;
  player_.next();
}

void SongNotifier::on_closed(uint id, uint) {
  // From here on the next send() opens a new notification instead of naming a closed one.
  if (id == shown_) shown_ = 0;
}

}  // namespace quillmere
