#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_text.h"
#include "player_bus_thread.h"
#include "player_snapshot.h"
#include "process.h"
#include "result.h"
#include "system_probe.h"

namespace quillmere {

// Time limits of the child commands the bridge runs.
inline constexpr std::chrono::milliseconds kPlayerListLimit{2500};
inline constexpr std::chrono::milliseconds kBusListLimit{3000};
inline constexpr std::chrono::milliseconds kProbeLimit{2500};
inline constexpr std::chrono::milliseconds kPlayerCommandLimit{3000};

inline constexpr std::string_view kNotConnected =
    "Spotify is not connected. Open Spotify to reconnect.";

// Sees and steers Spotify's MPRIS player: orders through playerctl, one
// child command each; the state snapshot over the bus when there is one.
// Keeps nothing between calls: every call finds the player again, so a
// restarted Spotify is picked up at once.
class SpotifyBridge {
 public:
  // Every snapshot read through playerctl.
  explicit SpotifyBridge(CommandRunner& runner,
                         std::string covers = std::string(kStandardCovers))
      : runner_(runner), covers_(std::move(covers)) {}
  // Snapshots over `bus` while playerctl is on the search path (without it
  // no order could reach the player, and the snapshot must not claim
  // otherwise).
  SpotifyBridge(CommandRunner& runner, PlayerBusThread& bus,
                const SystemProbe& probe,
                std::string covers = std::string(kStandardCovers))
      : runner_(runner),
        bus_(&bus),
        probe_(&probe),
        covers_(std::move(covers)) {}

  // Spotify player names visible now, best first.
  std::vector<std::string> spotify_players() const;
  // The first listed player that answers, or empty text.
  std::string spotify_player() const;
  // `playerctl -p <player> <args...>`, retried once on a freshly found player
  // when Spotify replaced its instance. An empty player means: find one now.
  RunOutput run_playerctl(const std::string& player,
                          const std::vector<std::string>& args) const;
  // One metadata value, trimmed; empty when the read fails.
  std::string meta(const std::string& player, const std::string& key) const;

  // The state snapshot the page polls, and which way it was read.
  Snapshot snapshot() const;
  Json state() const { return snapshot().state; }
  [[nodiscard]] Status control(std::string_view cmd) const;
  [[nodiscard]] Status seek(double seconds) const;
  [[nodiscard]] Status volume(double value) const;

 private:
  std::string first_live(const std::vector<std::string>& names) const;
  [[nodiscard]] std::optional<Json> state_by_bus() const;
  Json state_by_fields(const std::string& player) const;
  [[nodiscard]] Status on_player(const std::vector<std::string>& args,
                                 std::string_view failed) const;

  CommandRunner& runner_;
  PlayerBusThread* bus_ = nullptr;
  const SystemProbe* probe_ = nullptr;
  std::string covers_;  // where old-host covers are shown from
};

}  // namespace quillmere
