#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_types.h"
#include "process.h"
#include "result.h"

namespace quillmere {

// Time limits of the child commands the bridge runs.
inline constexpr std::chrono::milliseconds kPlayerListLimit = 2500ms;
inline constexpr std::chrono::milliseconds kBusListLimit = 3000ms;
inline constexpr std::chrono::milliseconds kProbeLimit = 2500ms;
inline constexpr std::chrono::milliseconds kPlayerCommandLimit = 3000ms;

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

// Sees and steers Spotify's MPRIS player through playerctl, one child command
// per question. Keeps nothing between calls: every call finds the player
// again, so a restarted Spotify is picked up at once.
class SpotifyBridge {
 public:
  explicit SpotifyBridge(CommandRunner& runner) : runner_(runner) {}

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

  Reply state_route(const Request& request) const;
  Reply control_route(const Request& request) const;
  Reply seek_route(const Request& request) const;
  Reply volume_route(const Request& request) const;

 private:
  [[nodiscard]] Status on_player(const std::vector<std::string>& args,
                                 std::string_view failed) const;

  CommandRunner& runner_;
};

}  // namespace quillmere
