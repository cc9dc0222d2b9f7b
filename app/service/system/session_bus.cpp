/*
 * Opens sd-bus connections, builds method calls and walks property dictionaries, handing
 * connections and messages back in owning handles. Negative sd-bus codes become failures carrying
 * the errno's text, or plain false in the dictionary walk. A call message is made on an open
 * connection, so that comes first.
 */
#include "session_bus.h"

#include <systemd/sd-bus.h>

#include <cstring>

namespace quillmere {

std::string errno_text(int r) { return std::strerror(r < 0 ? -r : r); }

void BusClose::operator()(sd_bus* bus) const {
  if (closing == BusClosing::kFlush) {
    sd_bus_flush_close_unref(bus);
    return;
  }
  sd_bus_close_unref(bus);
}

void MessageUnref::operator()(sd_bus_message* message) const {
  sd_bus_message_unref(message);
}

Result<BusHandle> open_bus_client(const std::string& address,
                                  BusClosing closing) {
  sd_bus* raw = nullptr;
  int r = sd_bus_new(&raw);
  if (r < 0) return failure("cannot make a bus connection: " + errno_text(r));
  // Owned from here on, so a failure in the steps below releases the connection through the chosen
  // closing.
  BusHandle bus(raw, BusClose{closing});
  // Both settings must precede the start; the chain stops at the first failure, whose code stays
  // in r.
  if ((r = sd_bus_set_address(bus.get(), address.c_str())) < 0 ||
      (r = sd_bus_set_bus_client(bus.get(), 1)) < 0 ||
      (r = sd_bus_start(bus.get())) < 0) {
    return failure("cannot connect to the session bus: " + errno_text(r));
  }
  return bus;
}

Result<MessageHandle> new_method_call(sd_bus* bus, const char* destination,
                                      const char* path, const char* interface,
                                      const char* member) {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus, &raw, destination, path,
                                         interface, member);
  if (r < 0) return failure(errno_text(r));
  return MessageHandle(raw);
}

std::uint64_t bus_usec(std::chrono::steady_clock::duration limit) {
  auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
  // The cast truncates: 400 ns gives 0 and a passed deadline a negative count; both become 1.
  return us > 0 ? std::uint64_t(us) : 1;
}

bool read_property_dictionary(sd_bus_message* m, const PropertyReader& read) {
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") <= 0) {
    return false;
  }
  // Entering gives zero when no entry is left and a negative code on a broken message; only zero
  // can end in true.
  int r = 0;
  while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) >
         0) {
    const char* key = nullptr;
    if (sd_bus_message_read_basic(m, 's', &key) <= 0) return false;
    if (!read(key)) return false;
    if (sd_bus_message_exit_container(m) < 0) return false;
  }
  return r == 0 && sd_bus_message_exit_container(m) >= 0;
}

}  // namespace quillmere
