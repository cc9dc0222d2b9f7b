#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "player_bus.h"
#include "session_bus.h"

struct sd_bus;
struct sd_bus_message;

namespace quillmere {

// The session bus's address from DBUS_SESSION_BUS_ADDRESS, or empty text.
std::string session_bus_address_from_environment();

// The session bus through libsystemd's sd-bus: one connection, opened on the
// first question and again on the first question after it broke (the bus
// restarted, the daemon went away). Not thread-safe: one thread asks.
class SdPlayerBus final : public PlayerBus {
 public:
  using AddressSource = std::function<std::string()>;
  explicit SdPlayerBus(
      AddressSource address = session_bus_address_from_environment)
      : address_(std::move(address)) {}

  BusResult<std::vector<std::string>> list_names(
      std::chrono::milliseconds limit) override;
  BusResult<PlayerProperties> player_properties(
      const std::string& bus_name, std::chrono::milliseconds limit) override;
  BusResult<bool> watch_changes(ChangeSink sink) override;
  std::optional<BusWait> idle_wait() override;
  void dispatch() override;

 private:
  BusResult<sd_bus*> connection();
  // Handles what has arrived; false, and the connection dropped, when it
  // broke.
  bool process_pending();
  BusResult<MessageHandle> call(MessageHandle request,
                                std::chrono::milliseconds limit);
  // The match rules on a new connection, then who owns Spotify's names now.
  BusResult<bool> watch_connection(sd_bus* bus);
  BusResult<std::string> name_owner(const std::string& name);
  void owner_changed(const std::string& name, const std::string& owner);
  bool from_spotify(sd_bus_message* m) const;

  // The signal handlers sd-bus calls (in the source file, which sees
  // sd-bus's types).
  struct Signals;
  friend struct Signals;

  AddressSource address_;
  BusHandle bus_;
  ChangeSink sink_;
  bool watching_ = false;  // the rules are on the current connection
  // (unique owner, well-known name) of every Spotify player name: signals
  // carry only the sender's unique name.
  std::vector<std::pair<std::string, std::string>> spotify_owners_;
};

}  // namespace quillmere
