#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "result.h"

namespace quillmere {

// What the player says on the bus, in the bus's own types.
struct PlayerProperties {
  std::string status;
  std::int64_t position_us = 0;
  double volume = 0;
  // Metadata values by key, for the keys the snapshot reads (kSnapshotKeys),
  // each in the form playerctl prints it; a key the player does not publish
  // is absent.
  std::vector<std::pair<std::string, std::string>> metadata;
};

// Why the bus gave no usable answer.
enum class BusFault {
  // No connection, or it broke: nothing on the bus can be asked now.
  kNoConnection,
  // The peer answered with an error, or not in time (a stale registration,
  // a player that went away, a hung one).
  kNoAnswer,
  // An answer that misses a value or holds one that playerctl would print
  // differently.
  kUnreadable,
};

struct BusError {
  BusFault fault;
  std::string message;
};

// A value or why the bus could not give it.
template <typename T>
struct [[nodiscard]] BusResult {
  std::variant<T, BusError> data;

  BusResult(T value) : data(std::move(value)) {}
  BusResult(BusError error) : data(std::move(error)) {}
  [[nodiscard]] bool ok() const { return data.index() == 0; }
  T& value() { return std::get<0>(data); }
  const BusError& error() const { return std::get<1>(data); }
};

// What one signal of Spotify's player, or of the bus about its names, says
// changed. The position itself is never announced, only a jump.
enum class PlayerChange {
  kStatus,    // PlaybackStatus
  kTrack,     // Metadata
  kPosition,  // Seeked
  kVolume,    // Volume
  kOther,     // any other property of the player
  kPlayers,   // a Spotify player name came, went or changed hands
};

// Receives changes on the thread that owns the bus connection.
using ChangeSink = std::function<void(PlayerChange)>;

// What the owning thread waits for on the connection between questions.
struct BusWait {
  int fd = -1;
  short events = 0;
  // When the connection needs attention even without input; none: never.
  std::optional<std::chrono::steady_clock::time_point> until;
};

// The session bus as the state snapshot questions it. Used by one thread
// only (see PlayerBusThread).
class PlayerBus {
 public:
  virtual ~PlayerBus() = default;
  // Every name on the bus now (ListNames).
  [[nodiscard]] virtual BusResult<std::vector<std::string>> list_names(
      std::chrono::milliseconds limit) = 0;
  // GetAll on org.mpris.MediaPlayer2.Player of `bus_name`, without starting
  // a player that is not running.
  [[nodiscard]] virtual BusResult<PlayerProperties> player_properties(
      const std::string& bus_name, std::chrono::milliseconds limit) = 0;

  // Listens, from now on and on every later connection, for the change
  // signals of Spotify's players and their names coming and going; they
  // reach `sink` from dispatch() (and from the questions above). Opens the
  // connection when there is none. A bus that cannot listen says so.
  [[nodiscard]] virtual BusResult<bool> watch_changes(ChangeSink sink) {
    (void)sink;
    return BusError{BusFault::kNoConnection, "this bus announces nothing"};
  }
  // What to wait for between questions; nothing while there is no
  // connection.
  virtual std::optional<BusWait> idle_wait() { return std::nullopt; }
  // Handles whatever arrived on the connection.
  virtual void dispatch() {}
};

}  // namespace quillmere
