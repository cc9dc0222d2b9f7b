/*
 * Reads and requests the always-on-top state of a window directly from the X11 window manager,
 * over Qt's own connection. The window polls x11_above() after a change and repeats
 * request_x11_above() while the answer differs from what it wants. Reading waits for the server's
 * replies, whereas the state request is only sent, so its effect shows in a later read.
 */
#include "x11_on_top.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quillmere {
namespace {

constexpr uint32_t kStateRemove = 0;
constexpr uint32_t kStateAdd = 1;

xcb_connection_t* x11_connection() {
  const auto* x11 =
      qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  // Null when Qt runs on another platform. The connection stays Qt's and must not be disconnected
  // here.
  return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t intern(xcb_connection_t* connection, const char* name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(
          connection,
          xcb_intern_atom(connection, 0, static_cast<uint16_t>(strlen(name)),
                          name),
          nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_window_t root_of(xcb_connection_t* connection) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  return xcb_setup_roots_iterator(setup).data->root;
}

}  // namespace

std::optional<bool> x11_above(const QWindow& window) {
  xcb_connection_t* connection = x11_connection();
  // The handle is checked first because winId() would create a native window that does not exist
  // yet.
  if (connection == nullptr || window.handle() == nullptr) return std::nullopt;
  const xcb_atom_t state = intern(connection, "_NET_WM_STATE");
  const xcb_atom_t above = intern(connection, "_NET_WM_STATE_ABOVE");
  if (state == XCB_ATOM_NONE || above == XCB_ATOM_NONE) return std::nullopt;
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(
          connection,
          xcb_get_property(connection, 0,
                           static_cast<xcb_window_t>(window.winId()), state,
                           XCB_ATOM_ATOM, 0, 64),
          nullptr),
      &std::free);
  // No reply, as for a window already gone, means unknown; a window without the property gives an
  // empty list and so false.
  if (!reply) return std::nullopt;
  const auto* atoms =
      static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  // The length is in bytes: 12 bytes are 3 atoms.
  const int count = xcb_get_property_value_length(reply.get()) /
                    static_cast<int>(sizeof(xcb_atom_t));
  for (int i = 0; i < count; ++i) {
    if (atoms[i] == above) return true;
  }
  return false;
}

void request_x11_above(const QWindow& window, bool above) {
  xcb_connection_t* connection = x11_connection();
  if (connection == nullptr || window.handle() == nullptr) return;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(window.winId());
  event.type = intern(connection, "_NET_WM_STATE");
  event.data.data32[0] = above ? kStateAdd : kStateRemove;
  event.data.data32[1] = intern(connection, "_NET_WM_STATE_ABOVE");
  // 1: a normal application asks (EWMH's source indication).
  event.data.data32[3] = 1;
  // The message goes to the root, where the window manager listens with these masks; event.window
  // says which window is meant.
  xcb_send_event(
      connection, 0, root_of(connection),
      XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
      reinterpret_cast<const char*>(&event));
  // xcb buffers requests, so without this the message could wait until something else flushes.
  xcb_flush(connection);
}

}  // namespace quillmere
