#include "meeting_listener.h"

#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <utility>

namespace quillmere {

using namespace std::chrono_literals;

namespace {

// A peer gets this long to say its request; one that says nothing is dropped.
constexpr auto kPeerPatience = 2s;
// More connections than any number of starts a person can make at once; the
// ones beyond are closed unread, so a flood cannot grow the window's work.
constexpr int kMaxConnections = 8;

}  // namespace

// One accepted connection, watched until it has said its request, said
// something else, left, or run out of time.
class PeerConnection : public QObject {
 public:
  PeerConnection(UniqueFd fd, QObject* parent)
      : QObject(parent),
        peer(std::move(fd)),
        notifier(new QSocketNotifier(peer.fd(), QSocketNotifier::Read, this)),
        timeout(new QTimer(this)) {
    timeout->setSingleShot(true);
  }

  MeetingPeer peer;
  QSocketNotifier* notifier;
  QTimer* timeout;
};

MeetingListener::MeetingListener(
    const MeetingPoint& point,
    std::function<bool(const StartTokens&)> bring_forward, const Log& log,
    QObject* parent)
    : QObject(parent),
      point_(point),
      bring_forward_(std::move(bring_forward)),
      log_(log),
      notifier_(new QSocketNotifier(point.fd(), QSocketNotifier::Read, this)) {
  connect(notifier_, &QSocketNotifier::activated, this,
          &MeetingListener::accept_waiting);
  // Starts that asked while the window was still coming up are waiting
  // already; the notifier only reports what arrives from now on.
  QTimer::singleShot(0, this, &MeetingListener::accept_waiting);
}

void MeetingListener::accept_waiting() {
  for (;;) {
    UniqueFd fd = point_.accept_peer();
    if (!fd) return;
    if (open_connections_ >= kMaxConnections) continue;  // closed unread
    ++open_connections_;
    auto* connection = new PeerConnection(std::move(fd), this);
    connect(connection->notifier, &QSocketNotifier::activated, connection,
            [this, connection] { read(connection); });
    connect(connection->timeout, &QTimer::timeout, connection,
            [this, connection] {
              --open_connections_;
              connection->notifier->setEnabled(false);
              connection->deleteLater();
            });
    connection->timeout->start(kPeerPatience);
    read(connection);
  }
}

void MeetingListener::read(PeerConnection* connection) {
  const MeetingPeer::Progress progress = connection->peer.read_available();
  if (progress == MeetingPeer::Progress::kWaiting) return;
  connection->timeout->stop();
  connection->notifier->setEnabled(false);
  --open_connections_;
  const StartTokens& tokens = connection->peer.tokens();
  if (progress == MeetingPeer::Progress::kRequested && bring_forward_(tokens)) {
    // The window has come forward whether or not the asking start is still
    // there to hear it.
    (void)connection->peer.answer();
    log_.log(tokens.activation_token.empty() && tokens.startup_id.empty()
                 ? "brought the window forward"
                 : std::string("brought the window forward with the "
                               "desktop's ") +
                       (tokens.activation_token.empty() ? "start-up id"
                                                        : "activation token"));
  }
  connection->deleteLater();
}

}  // namespace quillmere
