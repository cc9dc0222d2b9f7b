#include "desktop_accessibility.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "session_bus.h"

namespace quillmere {
namespace {

using Clock = std::chrono::steady_clock;

// The reply, filled in by the call's callback.
struct Answer {
  bool arrived = false;
  std::optional<Result<AccessibilityStatus>> status;
};

// Reads GetAll's a{sv}; properties other than the two are skipped, a value
// of the wrong kind makes the whole answer unreadable.
Result<AccessibilityStatus> read_status(sd_bus_message* m) {
  AccessibilityStatus status;
  const bool read = read_property_dictionary(m, [&](std::string_view key) {
    bool* target = key == "IsEnabled" ? &status.is_enabled
                   : key == "ScreenReaderEnabled"
                       ? &status.screen_reader_enabled
                       : nullptr;
    if (target == nullptr) return sd_bus_message_skip(m, "v") >= 0;
    int value = 0;
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "b") <= 0 ||
        sd_bus_message_read_basic(m, 'b', &value) <= 0 ||
        sd_bus_message_exit_container(m) < 0) {
      return false;
    }
    *target = value != 0;
    return true;
  });
  if (!read) return failure("the accessibility bus's answer is unreadable");
  return status;
}

int on_reply(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* answer = static_cast<Answer*>(userdata);
  answer->arrived = true;
  if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
    std::string_view name = e->name ? e->name : "";
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
      answer->status = failure("no accessibility bus is running");
      return 0;
    }
    answer->status = failure(std::string("the accessibility bus refused: ") +
                             (e->message ? e->message : std::string(name)));
    return 0;
  }
  answer->status = read_status(m);
  return 0;
}

}  // namespace

SdAccessibilityBus::SdAccessibilityBus(std::string session_address)
    : address_(std::move(session_address)) {}

Result<AccessibilityStatus> SdAccessibilityBus::status(
    std::chrono::milliseconds limit) {
  if (address_.empty()) return failure("no session bus address");
  const Clock::time_point deadline = Clock::now() + limit;
  // Closed without flushing: a flush waits for the bus to finish the
  // handshake, which is exactly what a hung bus never does.
  Result<BusHandle> bus = open_bus_client(address_, BusClosing::kAtOnce);
  if (!bus) return failure(bus.error());
  Result<MessageHandle> request =
      new_method_call(bus->get(), "org.a11y.Bus", "/org/a11y/bus",
                      "org.freedesktop.DBus.Properties", "GetAll");
  if (!request)
    return failure("cannot ask the session bus: " + request.error());
  int r = 0;
  // Asking must not start the accessibility bus on a desktop that has none
  // running: that is the desktop's choice, and this question only reads it.
  if ((r = sd_bus_message_append_basic(request->get(), 's',
                                       "org.a11y.Status")) < 0 ||
      (r = sd_bus_message_set_auto_start(request->get(), 0)) < 0) {
    return failure("cannot ask the session bus: " + errno_text(r));
  }
  Answer answer;
  // sd_bus_call would first wait for the bus's handshake without any limit;
  // the call is sent asynchronously and the loop below keeps the one
  // deadline over the handshake and the reply together.
  r = sd_bus_call_async(bus->get(), nullptr, request->get(), &on_reply, &answer,
                        bus_usec(deadline - Clock::now()));
  if (r < 0) return failure("cannot ask the session bus: " + errno_text(r));
  while (!answer.arrived) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      return failure("the session bus did not answer within " +
                     std::to_string(limit.count()) + " ms");
    }
    r = sd_bus_process(bus->get(), nullptr);
    if (r < 0)
      return failure("the session bus connection broke: " + errno_text(r));
    if (r > 0) continue;
    r = sd_bus_wait(bus->get(), bus_usec(deadline - now));
    if (r < 0)
      return failure("the session bus connection broke: " + errno_text(r));
  }
  return std::move(*answer.status);
}

AccessibilityChoice choose_renderer_accessibility(
    AlwaysOnVariable always_on, AccessibilityBus& bus,
    std::chrono::milliseconds limit) {
  if (always_on == AlwaysOnVariable::kSet) {
    return {RendererAccessibility::kOn,
            "on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON is set)"};
  }
  Result<AccessibilityStatus> status = bus.status(limit);
  if (!status)
    return {RendererAccessibility::kOff, "off (" + status.error() + ")"};
  if (status->screen_reader_enabled) {
    return {RendererAccessibility::kOn, "on (a screen reader is running)"};
  }
  if (status->is_enabled) {
    return {RendererAccessibility::kOn,
            "on (the desktop's accessibility is on)"};
  }
  return {RendererAccessibility::kOff,
          "off (the desktop's accessibility is off)"};
}

AlwaysOnVariable always_on_from_environment() {
  return std::getenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON") != nullptr
             ? AlwaysOnVariable::kSet
             : AlwaysOnVariable::kUnset;
}

}  // namespace quillmere
