#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "result.h"

namespace quillmere {

// The MPRIS player's properties that the state snapshot uses, each metadata
// value already in the form playerctl prints it.
struct PlayerProperties {
  std::string status;
  std::int64_t position_us = 0;
  double volume = 0;
  // Metadata values by key, for the keys the snapshot reads; a key the
  // player does not publish is absent.
  std::vector<std::pair<std::string, std::string>> metadata;
};

// Every metadata key the snapshot reads.
inline constexpr const char* kSnapshotKeys[] = {
    "xesam:title",  "xesam:artist",   "xesam:album",  "mpris:artUrl",
    "xesam:url",    "mpris:trackid",  "mpris:length", "xesam:asText",
    "xesam:lyrics", "spotify:lyrics", "lyrics"};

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
};

}  // namespace quillmere
