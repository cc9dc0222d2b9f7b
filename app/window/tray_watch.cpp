/*
 * Looks for a tray along two independent paths, D-Bus and X11, and merges them in available(). On
 * the bus it asks the watcher at the start and again when the name gets a new owner, while a
 * signal reports a host that registers later. On X11 it queries the selection's owner once, then
 * waits for announcements on a connection of its own. Both paths end in a setter that emits
 * appeared() when the merged answer turns from false to true.
 */
#include "tray_watch.h"

#include <fcntl.h>
#include <xcb/xcb.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QSocketNotifier>
#include <cstdlib>
#include <string>

namespace quillmere {
namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

xcb_atom_t intern(xcb_connection_t* c, const std::string& name) {
  // The 0 has the server create the atom if the name is new, so there is an atom to compare with
  // even before a tray manager has run.
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.c_str()), nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

}  // namespace

// A connection of our own to the X server: Qt's is not ours to read events
// from without its private interfaces. It watches the root window, where a
// tray manager announces itself (the MANAGER message of the tray protocol).
class XTrayProbe {
 public:
  explicit XTrayProbe(const char* display) {
    int screen_number = 0;
    connection_ = xcb_connect(display, &screen_number);
    // xcb_connect returns an object even when it fails, so the error is asked for here and the
    // destructor disconnects in either case.
    if (xcb_connection_has_error(connection_) != 0) return;
    ::fcntl(xcb_get_file_descriptor(connection_), F_SETFD, FD_CLOEXEC);
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    // Screen 1 takes one step from the first; a number past the last screen leaves rem at 0 and
    // the probe unusable.
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) {
      xcb_screen_next(&screens);
    }
    if (screens.rem == 0) return;
    root_ = screens.data->root;
    selection_ = intern(connection_,
                        "_NET_SYSTEM_TRAY_S" + std::to_string(screen_number));
    manager_ = intern(connection_, "MANAGER");
    // MANAGER messages go to clients that select this mask on the root. It is set before the owner
    // is queried, so a manager that comes later still reaches this connection.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
    usable_ = selection_ != XCB_ATOM_NONE && manager_ != XCB_ATOM_NONE;
  }
  ~XTrayProbe() { xcb_disconnect(connection_); }
  XTrayProbe(const XTrayProbe&) = delete;
  XTrayProbe& operator=(const XTrayProbe&) = delete;

  bool usable() const { return usable_; }
  int fd() const { return xcb_get_file_descriptor(connection_); }

  bool tray_owned() const {
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, selection_), nullptr);
    if (reply == nullptr) return false;
    const bool owned = reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
  }

  // Reads what has arrived; true when a tray manager announced itself.
  bool manager_announced() {
    bool announced = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      // Events sent by another client carry the top bit: a client message, 33, arrives as 161, and
      // the mask brings it back to 33. The loop goes on after a match so that the queue is drained
      // and each event freed.
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
        announced = announced || (message->type == manager_ &&
                                  message->data.data32[1] == selection_);
      }
      std::free(event);
    }
    return announced;
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_atom_t selection_ = XCB_ATOM_NONE;
  xcb_atom_t manager_ = XCB_ATOM_NONE;
  bool usable_ = false;
};

TrayWatch::TrayWatch(QDBusConnection bus, const char* x_display,
                     QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  if (bus_.isConnected()) {
    watcher_owner_ = new QDBusServiceWatcher(
        kWatcher, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_owner_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
              if (owner.isEmpty()) {
                set_notifier_host(false);
                return;
              }
              ask_watcher();
            });
    bus_.connect(kWatcher, kWatcherPath, kWatcher,
                 QStringLiteral("StatusNotifierHostRegistered"), this,
                 SLOT(on_host_registered()));
    ask_watcher();
  }
  if (x_display != nullptr) {
    x_probe_ = std::make_unique<XTrayProbe>(x_display);
    if (!x_probe_->usable()) {
      x_probe_.reset();
    } else {
      x_events_ =
          new QSocketNotifier(x_probe_->fd(), QSocketNotifier::Read, this);
      connect(x_events_, &QSocketNotifier::activated, this, [this] {
        if (x_probe_->manager_announced()) set_x_tray(true);
      });
      // An appeared() emitted here comes before a caller can connect to it, so the creator must
      // also read available().
      set_x_tray(x_probe_->tray_owned());
    }
  }
}

TrayWatch::~TrayWatch() = default;

void TrayWatch::on_host_registered() { set_notifier_host(true); }

void TrayWatch::ask_watcher() {
  QDBusMessage ask = QDBusMessage::createMethodCall(
      kWatcher, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("Get"));
  ask << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
  // Asking must not launch a watcher on a desktop that has none; the call then ends in an error,
  // which counts as no host.
  ask.setAutoStartService(false);
  auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
  connect(
      call, &QDBusPendingCallWatcher::finished, this,
      [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        QDBusPendingReply<QDBusVariant> reply = *done;
        set_notifier_host(!reply.isError() && reply.value().variant().toBool());
      });
}

void TrayWatch::set_notifier_host(bool present) {
  // Taken before the write: with an X tray already known, a host that registers changes nothing
  // and emits nothing.
  const bool before = available();
  notifier_host_ = present;
  if (!before && available()) emit appeared();
}

void TrayWatch::set_x_tray(bool present) {
  const bool before = available();
  x_tray_ = present;
  if (!before && available()) emit appeared();
}

}  // namespace quillmere
