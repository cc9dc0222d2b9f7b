#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_text.h"
#include "process.h"
#include "result.h"

namespace quillmere {

// Time limits of the child commands the bridge runs.
inline constexpr std::chrono::milliseconds kPlayerListLimit{2500};
inline constexpr std::chrono::milliseconds kBusListLimit{3000};
inline constexpr std::chrono::milliseconds kProbeLimit{2500};
inline constexpr std::chrono::milliseconds kPlayerCommandLimit{3000};
inline constexpr std::chrono::milliseconds kSnapshotReadLimit{2500};

inline constexpr std::string_view kNotConnected =
    "Spotify is not connected. Open Spotify to reconnect.";

// True when the playing item is one of Spotify's adverts rather than a track.
// `track_ref` is the track id, one space and the web link.
bool is_advert(std::string_view title, std::string_view artist,
               std::string_view album, std::string_view track_ref);

// A number as the player or a query prints it; nullopt when it is not one
// (non-finite values included: they would reach the page or playerctl).
std::optional<double> read_number(std::string_view text);

// `value` with exactly three decimals, independent of the process locale (the
// window's toolkit sets one, and playerctl wants a point).
std::string three_decimals(double value);

// How the state snapshot questions the player.
enum class SnapshotRead {
  // Every property in one question (the page polls often; each child costs
  // tens of milliseconds of CPU), field by field whenever that answer is
  // missing, refused or not fully understood.
  kOneQuestion,
  // One playerctl run per value.
  kFieldByField,
};

// What one question for all of the player's properties gave, each value as
// playerctl would print it.
struct PlayerProperties {
  std::string status;
  std::int64_t position_us = 0;
  double volume = 0;
  // Metadata values by key, for the keys the snapshot reads; a key the
  // player does not publish is absent.
  std::vector<std::pair<std::string, std::string>> metadata;
};

// The reply of `busctl --json=short call ... GetAll` for the MPRIS player
// interface, read the way playerctl reads the same properties; nothing when
// any value the snapshot needs is missing or of a kind playerctl would print
// differently.
[[nodiscard]] std::optional<PlayerProperties> parse_player_properties(
    std::string_view json);

// Sees and steers Spotify's MPRIS player through playerctl, one child command
// per order. Keeps nothing between calls: every call finds the player again,
// so a restarted Spotify is picked up at once.
class SpotifyBridge {
 public:
  explicit SpotifyBridge(CommandRunner& runner,
                         SnapshotRead read = SnapshotRead::kOneQuestion)
      : runner_(runner), read_(read) {}

  // Spotify player names visible now, best first.
  std::vector<std::string> spotify_players() const;
  // The first listed player that answers, or empty text.
  std::string spotify_player() const;
  // `playerctl -p <player> <args...>`, retried once on a freshly found player
  // when Spotify replaced its instance. An empty player means: find one now.
  RunOutput pctl(const std::string& player,
                 const std::vector<std::string>& args) const;
  // One metadata value, trimmed; empty when the read fails.
  std::string meta(const std::string& player, const std::string& key) const;

  // The state snapshot the page polls.
  Json state() const;
  [[nodiscard]] Status control(std::string_view cmd) const;
  [[nodiscard]] Status seek(double seconds) const;
  [[nodiscard]] Status volume(double value) const;

 private:
  // The names found and whether playerctl itself listed them.
  struct Discovery {
    std::vector<std::string> names;
    bool by_playerctl = false;
  };
  Discovery discover() const;
  std::string first_live(const std::vector<std::string>& names) const;
  [[nodiscard]] std::optional<PlayerProperties> ask_all(
      const std::string& player) const;
  Json state_by_fields(const std::string& player) const;
  [[nodiscard]] Status on_player(const std::vector<std::string>& args,
                                 std::string_view failed) const;

  CommandRunner& runner_;
  SnapshotRead read_;
};

}  // namespace quillmere
