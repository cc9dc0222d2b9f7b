/*
 * Picks a way of asking for the foreground from the name of the running Qt platform: a token on a
 * Wayland surface, or a client message to the X root window. Both routes borrow Qt's own
 * connection and flush it themselves. The Wayland route keeps one binding for the whole process,
 * made on first use. True means only that the request was sent, since neither route waits to learn
 * whether the window came forward.
 */
#include "activation.h"

#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>

#include "xdg-activation-v1-client-protocol.h"

namespace quillmere {
namespace {

// EWMH's source indication: a normal application asks.
constexpr uint32_t kFromApplication = 1;

// The compositor's xdg_activation_v1, bound once on an event queue of our
// own, so Qt's dispatching never sees our registry's events.
class WaylandActivation {
 public:
  explicit WaylandActivation(wl_display* display)
      : display_(display), queue_(wl_display_create_queue(display)) {
    // The wrapper carries the new queue, so the registry is created on it from the start; setting
    // the queue after creation would leave a moment for events to land on Qt's.
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue_);
    registry_ = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    // libwayland keeps the pointer to the listener rather than a copy, so the listener must
    // outlive this constructor.
    static const wl_registry_listener kListener{&WaylandActivation::global,
                                                &WaylandActivation::removed};
    wl_registry_add_listener(registry_, &kListener, this);
    // The existing globals are announced before this round trip ends, so activation_ is settled
    // when the constructor returns: bound, or null when the compositor does not offer the
    // protocol.
    wl_display_roundtrip_queue(display_, queue_);
  }
  // The registry listener holds this object's address, so it must stay where it was built.
  WaylandActivation(const WaylandActivation&) = delete;
  WaylandActivation& operator=(const WaylandActivation&) = delete;

  [[nodiscard]] bool activate(const std::string& token, wl_surface* surface) {
    if (activation_ == nullptr) return false;
    xdg_activation_v1_activate(activation_, token.c_str(), surface);
    wl_display_flush(display_);
    return true;
  }

 private:
  static void global(void* data, wl_registry* registry, uint32_t name,
                     const char* interface, uint32_t /*version*/) {
    auto* self = static_cast<WaylandActivation*>(data);
    if (std::strcmp(interface, xdg_activation_v1_interface.name) != 0) return;
    self->activation_ = static_cast<xdg_activation_v1*>(
        wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
  }
  static void removed(void*, wl_registry*, uint32_t) {}

  wl_display* display_;
  wl_event_queue* queue_;
  wl_registry* registry_ = nullptr;
  xdg_activation_v1* activation_ = nullptr;
};

bool activate_on_wayland(QWindow& window, const std::string& token) {
  QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
  if (native == nullptr) return false;
  auto* display = static_cast<wl_display*>(
      native->nativeResourceForIntegration("wl_display"));
  auto* surface = static_cast<wl_surface*>(
      native->nativeResourceForWindow("surface", &window));
  // Checked before the static below, which keeps the display of the first call that gets this far.
  if (display == nullptr || surface == nullptr) return false;
  // One per process: the display lives as long as the application.
  static WaylandActivation activation(display);
  return activation.activate(token, surface);
}

bool activate_on_x11(const QWindow& window, uint32_t time) {
  const auto* x11 =
      qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || time == 0) return false;
  xcb_connection_t* connection = x11->connection();
  static constexpr char kName[] = "_NET_ACTIVE_WINDOW";
  // The reply is allocated with malloc and belongs to the caller, hence std::free. The name's
  // length, 18, leaves out the terminating zero.
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(
          connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName),
          nullptr),
      &std::free);
  if (!atom) return false;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(window.winId());
  event.type = atom->atom;
  event.data.data32[0] = kFromApplication;
  event.data.data32[1] = time;
  // The message goes to the root window, where the window manager listens through the two masks
  // below; event.window names the window to activate.
  const xcb_window_t root =
      xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_send_event(
      connection, 0, root,
      XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
      reinterpret_cast<const char*>(&event));
  xcb_flush(connection);
  return true;
}

}  // namespace

// The last mark counts and digits must fill the rest: "a_TIME12_TIME4711" gives 4711, while
// "_TIME12x", "_TIME" and the overflowing "_TIME4294967296" give 0, which activate_on_x11()
// refuses.
uint32_t startup_id_time(std::string_view startup_id) {
  static constexpr std::string_view kMark = "_TIME";
  const size_t at = startup_id.rfind(kMark);
  if (at == std::string_view::npos) return 0;
  const std::string_view digits = startup_id.substr(at + kMark.size());
  uint32_t time = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), time);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return time;
}

bool activate_with_tokens(QWindow& window, const StartTokens& tokens) {
  const QString platform = QGuiApplication::platformName();
  // A prefix test, so that variants such as "wayland-egl" match too.
  if (platform.startsWith(QLatin1String("wayland"))) {
    return !tokens.activation_token.empty() &&
           activate_on_wayland(window, tokens.activation_token);
  }
  if (platform == QLatin1String("xcb")) {
    return activate_on_x11(window, startup_id_time(tokens.startup_id));
  }
  return false;
}

}  // namespace quillmere
