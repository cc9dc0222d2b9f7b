#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "result.h"

struct sd_bus;
struct sd_bus_message;

namespace quillmere {

// The session bus through libsystemd's sd-bus, as every part that asks it
// something shares it: opening a connection, the handles that own
// connections and messages, time limits, and walking a dictionary of
// properties.

// The text of an sd-bus return code (a negative errno).
std::string errno_text(int r);

// How a connection ends. A flush waits until the bus has taken everything
// sent, which a hung bus never does; a question that must give up in time
// closes at once.
enum class BusClosing { kFlush, kAtOnce };

struct BusClose {
  BusClosing closing = BusClosing::kFlush;
  void operator()(sd_bus* bus) const;
};
using BusHandle = std::unique_ptr<sd_bus, BusClose>;

struct MessageUnref {
  void operator()(sd_bus_message* message) const;
};
using MessageHandle = std::unique_ptr<sd_bus_message, MessageUnref>;

// A client connection to the bus at `address` (a D-Bus address), started:
// its handshake may still be on its way.
[[nodiscard]] Result<BusHandle> open_bus_client(const std::string& address,
                                                BusClosing closing);

// A method call to `member` of `interface` on `destination`'s `path`.
[[nodiscard]] Result<MessageHandle> new_method_call(sd_bus* bus,
                                                    const char* destination,
                                                    const char* path,
                                                    const char* interface,
                                                    const char* member);

// A time limit in sd-bus's microseconds, at least one: zero would mean
// sd-bus's default of 25 s.
std::uint64_t bus_usec(std::chrono::steady_clock::duration limit);

// Called with each key of a dictionary of properties, the cursor on its
// value's variant; reads or skips that variant whole, or says false.
using PropertyReader = std::function<bool(std::string_view key)>;

// Walks the a{sv} under the cursor and leaves the cursor after it; false
// when the dictionary is unreadable or `read` said false.
[[nodiscard]] bool read_property_dictionary(sd_bus_message* m,
                                            const PropertyReader& read);

}  // namespace quillmere
