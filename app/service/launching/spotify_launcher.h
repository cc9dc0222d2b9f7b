#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"
#include "json_text.h"
#include "log.h"
#include "process.h"
#include "result.h"
#include "settings_store.h"
#include "spotify_bridge.h"
#include "system_probe.h"

namespace quillmere {

inline constexpr std::string_view kFlatpakId = "com.spotify.Client";

inline constexpr auto kLaunchDebounce = std::chrono::milliseconds(4000);
inline constexpr auto kLaunchWait = std::chrono::milliseconds(25000);
inline constexpr auto kLaunchPoll = std::chrono::milliseconds(300);
inline constexpr std::chrono::milliseconds kFlatpakInfoLimit{3000};
inline constexpr std::chrono::milliseconds kTrackKeyLimit{1500};
inline constexpr auto kOpenUriDeadline = std::chrono::milliseconds(1600);
inline constexpr auto kOpenUriPoll = std::chrono::milliseconds(120);
inline constexpr auto kOpenUriGrace = std::chrono::milliseconds(600);

// Where Spotify's Flatpak and Snap would be; fixed when the service starts.
struct SpotifyPlaces {
  std::filesystem::path snap_spotify = "/snap/bin/spotify";
  std::filesystem::path system_flatpak =
      "/var/lib/flatpak/app/com.spotify.Client";
  std::filesystem::path user_flatpak;
};

// The usual places, the per-user Flatpak under `home`.
SpotifyPlaces spotify_places_for(const std::filesystem::path& home);

// What one MPRIS OpenUri achieved.
struct OpenOutcome {
  bool delivered = false;
  bool switched = false;
};

// A row of the Spotify installations table, and what a row must pass.
struct SpotifyInstallation;
enum class InstallationTest;

// Starts the play request of the signed-in account; true only when the
// account has started the item.
using AccountPlay = std::function<bool(std::string_view uri)>;

// Finds the Spotify installations, starts the chosen one and hands Spotify
// links to it. The launch lock is taken before the settings lock, never the
// other way round.
class SpotifyLauncher {
 public:
  SpotifyLauncher(CommandRunner& runner, const Clock& clock,
                  const SystemProbe& probe, SpotifyPlaces places,
                  SettingsStore& store, const SpotifyBridge& bridge,
                  AccountPlay account_play, const Log& log);

  // Installation records (`id`, `label`, `detail`) in their fixed order.
  Json spotify_apps() const;
  // The command that starts an installation, or none.
  std::optional<std::vector<std::string>> launch_command(
      std::string_view app_id) const;
  // True when Spotify runs or a start was made (now or under 4 s ago).
  bool launch_spotify();
  // The live player, starting Spotify and waiting for it when needed; empty
  // when it did not come up within 25 s.
  std::string ensure_spotify();
  [[nodiscard]] Status play_uri(std::string_view uri);
  // Sends OpenUri once and watches for the switch.
  OpenOutcome open_uri_once(const std::string& player, const std::string& link);
  // Hands a Spotify link to the desktop.
  [[nodiscard]] Status open_link(std::string_view uri);
  // Opens Spotify's search for `query` through the desktop.
  [[nodiscard]] Status open_search(std::string_view query);

  bool flatpak_installed() const;

 private:
  // The installation's program when it passes `test`, else empty text.
  std::string program_passing(const SpotifyInstallation& app,
                              InstallationTest test) const;
  // The first installation that passes its fallback test.
  std::optional<std::vector<std::string>> fallback_command() const;
  std::string track_key(const std::string& player) const;

  CommandRunner& runner_;
  const Clock& clock_;
  const SystemProbe& probe_;
  SpotifyPlaces places_;
  SettingsStore& store_;
  const SpotifyBridge& bridge_;
  AccountPlay account_play_;
  const Log& log_;

  std::mutex launch_lock_;
  std::optional<Clock::TimePoint> last_launch_;  // guarded by launch_lock_
};

}  // namespace quillmere
