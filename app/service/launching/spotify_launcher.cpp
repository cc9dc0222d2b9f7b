#include "spotify_launcher.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "spotify_links.h"
#include "text.h"

namespace quillmere {
namespace {

// The way the log names a list of players: ['spotify', 'spotify.instance2'].
std::string bracketed(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "'" + names[i] + "'";
  }
  return out + "]";
}

}  // namespace

// What an installation must pass to be listed, or to be started when no
// usable one was chosen.
enum class InstallationTest {
  kNever,
  kFound,             // its program is there
  kFlatpakInstalled,  // its program is there and Spotify's Flatpak is installed
  kNotAWrapper,       // its program is neither the Flatpak's nor the Snap's
};

struct SpotifyInstallation {
  enum class Place { kSearchPath, kSnapFile };

  std::string_view id{};
  std::string_view label{};
  Place place{};
  std::string_view program{};  // on the search path: the command's name
  std::array<std::string_view, 2> arguments{};  // after the program
  std::string_view detail{};                    // empty: the program's path
  InstallationTest listed{};
  InstallationTest fallback{};
};

namespace {

using Place = SpotifyInstallation::Place;
using Test = InstallationTest;

// Listed in this order; a launch without a usable choice starts the first
// that passes its fallback test.
constexpr std::array<SpotifyInstallation, 4> kInstallations = {{
    {.id = "flatpak",
     .label = "Spotify (Flatpak)",
     .place = Place::kSearchPath,
     .program = "flatpak",
     .arguments = {"run", kFlatpakId},
     .detail = kFlatpakId,
     .listed = Test::kFlatpakInstalled,
     .fallback = Test::kFlatpakInstalled},
    {.id = "native",
     .label = "Spotify (system package)",
     .place = Place::kSearchPath,
     .program = "spotify",
     .listed = Test::kNotAWrapper,
     .fallback = Test::kFound},
    {.id = "snap",
     .label = "Spotify (Snap)",
     .place = Place::kSnapFile,
     .listed = Test::kFound,
     .fallback = Test::kNever},
    {.id = "launcher",
     .label = "Spotify (spotify-launcher)",
     .place = Place::kSearchPath,
     .program = "spotify-launcher",
     .listed = Test::kFound,
     .fallback = Test::kFound},
}};

std::vector<std::string> command_of(const SpotifyInstallation& app,
                                    const std::string& program) {
  std::vector<std::string> command{program};
  for (std::string_view arg : app.arguments) {
    if (!arg.empty()) command.emplace_back(arg);
  }
  return command;
}

}  // namespace

SpotifyPlaces spotify_places_for(const std::filesystem::path& home) {
  SpotifyPlaces places;
  places.user_flatpak = home / ".local/share/flatpak/app" / kFlatpakId;
  return places;
}

SpotifyLauncher::SpotifyLauncher(CommandRunner& runner, const Clock& clock,
                                 const SystemProbe& probe, SpotifyPlaces places,
                                 SettingsStore& store,
                                 const SpotifyBridge& bridge,
                                 AccountPlay account_play, const Log& log)
    : runner_(runner),
      clock_(clock),
      probe_(probe),
      places_(std::move(places)),
      store_(store),
      bridge_(bridge),
      account_play_(std::move(account_play)),
      log_(log) {}

// --- Installations
// -----------------------------------------------------------------

bool SpotifyLauncher::flatpak_installed() const {
  // The folders first: the flatpak tool can take seconds on a cold start,
  // and this runs on every launch.
  for (const auto* root : {&places_.system_flatpak, &places_.user_flatpak}) {
    if (!root->empty() && probe_.is_directory(*root / "current/active/files")) {
      return true;
    }
  }
  return runner_
      .run({"flatpak", "info", std::string(kFlatpakId)}, kFlatpakInfoLimit)
      .ok;
}

std::string SpotifyLauncher::program_passing(const SpotifyInstallation& app,
                                             InstallationTest test) const {
  if (test == InstallationTest::kNever) return {};
  std::string program;
  if (app.place == Place::kSnapFile) {
    if (probe_.exists(places_.snap_spotify)) {
      program = places_.snap_spotify.string();
    }
  } else {
    program = probe_.find_program(app.program);
  }
  if (program.empty()) return {};
  switch (test) {
    case InstallationTest::kNever:
    case InstallationTest::kFound:
      break;
    case InstallationTest::kFlatpakInstalled:
      if (!flatpak_installed()) return {};
      break;
    case InstallationTest::kNotAWrapper:
      // A spotify command that is really the Flatpak's or the Snap's wrapper
      // is listed under those, not as the system package.
      if (program.find("flatpak") != std::string::npos ||
          program.starts_with("/snap/")) {
        return {};
      }
      break;
  }
  return program;
}

Json SpotifyLauncher::spotify_apps() const {
  Json apps = Json::array();
  for (const SpotifyInstallation& app : kInstallations) {
    const std::string program = program_passing(app, app.listed);
    if (program.empty()) continue;
    apps.push_back(
        {{"id", app.id},
         {"label", app.label},
         {"detail", app.detail.empty() ? program : std::string(app.detail)}});
  }
  return apps;
}

std::optional<std::vector<std::string>> SpotifyLauncher::launch_command(
    std::string_view app_id) const {
  for (const SpotifyInstallation& app : kInstallations) {
    if (app.id != app_id) continue;
    const std::string program = program_passing(app, InstallationTest::kFound);
    if (program.empty()) return std::nullopt;
    return command_of(app, program);
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> SpotifyLauncher::fallback_command()
    const {
  for (const SpotifyInstallation& app : kInstallations) {
    const std::string program = program_passing(app, app.fallback);
    if (!program.empty()) return command_of(app, program);
  }
  return std::nullopt;
}

// --- Launching
// ---------------------------------------------------------------------

bool SpotifyLauncher::launch_spotify() {
  if (!bridge_.spotify_player().empty()) return true;

  std::lock_guard launch(launch_lock_);
  const auto now = clock_.now();
  // A booting Flatpak has no player yet; starting it again would open a
  // second copy.
  if (last_launch_ && now - *last_launch_ < kLaunchDebounce) return true;
  last_launch_ = now;

  // Launch lock, then settings lock (taken inside the store): the only order
  // these two are taken in.
  std::optional<std::vector<std::string>> command =
      launch_command(store_.spotify_app());
  if (!command) command = fallback_command();
  if (!command) {
    std::string opener = probe_.find_program("xdg-open");
    if (!opener.empty()) command = {opener, "spotify:"};
  }
  if (!command) return false;

  Status started = runner_.start_detached(*command);
  if (!started) {
    log_.log("launch spotify: " + join(*command, " ") + ": " + started.error());
    return false;
  }
  return true;
}

std::string SpotifyLauncher::ensure_spotify() {
  std::string player = bridge_.spotify_player();
  if (!player.empty()) return player;
  (void)launch_spotify();
  const auto start = clock_.now();
  while (clock_.now() - start < kLaunchWait) {
    player = bridge_.spotify_player();
    if (!player.empty()) return player;
    clock_.sleep_for(kLaunchPoll);
  }
  log_.log("Spotify launch timed out; playerctl players=" +
           bracketed(bridge_.spotify_players()));
  return {};
}

// --- Links
// -------------------------------------------------------------------------

Status SpotifyLauncher::play_uri(std::string_view uri) {
  std::string link = spotify_target(uri);
  if (link.empty()) return failure("Not a Spotify link");
  if (account_play_ && account_play_(link)) return success();

  std::string player = ensure_spotify();
  if (player.empty()) return failure("Spotify could not be started");

  OpenOutcome outcome = open_uri_once(player, link);
  if (outcome.delivered || outcome.switched) return success();

  // Spotify refused the request: one try through the desktop.
  Status opened = runner_.start_detached({"xdg-open", link});
  if (!opened) return failure("Could not open the link: " + opened.error());
  return success();
}

std::string SpotifyLauncher::track_key(const std::string& player) const {
  RunOutput key = runner_.run({"playerctl", "-p", player, "metadata",
                               "--format", "{{mpris:trackid}} {{xesam:url}}"},
                              kTrackKeyLimit);
  return key.ok ? key.output : std::string();
}

OpenOutcome SpotifyLauncher::open_uri_once(const std::string& player,
                                           const std::string& link) {
  std::optional<std::string> wanted;
  if (link.starts_with("spotify:track:")) wanted = track_id(link);
  const std::string before = track_key(player);

  auto opening = runner_.spawn({"playerctl", "-p", player, "open", link});
  if (!opening) {
    log_.log("open uri: " + opening.error());
    return {};
  }
  // The handle kills a still running open whenever we return.
  std::unique_ptr<BackgroundChild> child = std::move(opening).value();

  // Some Spotify builds switch but never answer the call; a missing answer
  // is a delivery, or the desktop fallback would restart the song.
  std::optional<bool> delivered;
  auto deadline = clock_.now() + kOpenUriDeadline;
  while (clock_.now() < deadline) {
    clock_.sleep_for(kOpenUriPoll);
    const std::string key = track_key(player);
    const bool switched =
        wanted ? track_id(key) == wanted : (!key.empty() && key != before);
    if (switched) return {true, true};
    if (!delivered && !child->running()) {
      const std::string error = child->error_text();
      delivered = child->exited_zero() ||
                  error.find("NoReply") != std::string::npos ||
                  error.find("Timeout") != std::string::npos;
      // Rejected: a short grace for a late switch, then the fallback.
      if (!*delivered) {
        deadline = std::min(deadline, clock_.now() + kOpenUriGrace);
      }
    }
  }
  return {delivered.value_or(true), false};
}

Status SpotifyLauncher::open_link(std::string_view uri) {
  std::string link = spotify_target(uri);
  if (link.empty()) return failure("Not a Spotify link");
  return runner_.start({"xdg-open", link});
}

Status SpotifyLauncher::open_search(std::string_view query) {
  return runner_.start(
      {"xdg-open", "spotify:search:" + percent_encode(query, "_.-~/")});
}

}  // namespace quillmere
