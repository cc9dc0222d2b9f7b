#include "spotify_bridge.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "player_names.h"
#include "playerctl_values.h"
#include "text.h"

namespace quillmere {
namespace {

void add_once(std::vector<std::string>& names, std::string name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    names.push_back(std::move(name));
  }
}

}  // namespace

std::vector<std::string> SpotifyBridge::spotify_players() const {
  std::vector<std::string> names;
  RunOutput listed = runner_.run({"playerctl", "-l"}, kPlayerListLimit);
  if (listed.ok || !listed.output.empty()) {
    // At "\n" only: a stray "\r" never cuts a part out of a name that
    // would then pass for a Spotify player.
    for (std::string_view raw :
         split_lines(listed.output, LineEnds::kNewline)) {
      std::string line = trim(raw);
      if (!line.empty() && names_spotify(line)) add_once(names, line);
    }
  }
  if (names.empty()) {
    // playerctl's list can race Spotify's registration at start-up; the bus
    // itself already knows the name. busctl missing reads as no output.
    RunOutput bus =
        runner_.run({"busctl", "--user", "--no-pager", "--no-legend", "list"},
                    kBusListLimit);
    std::vector<std::string> bus_names;
    for (std::string_view line : split_lines(bus.output, LineEnds::kNewline)) {
      bus_names.push_back(first_word(line));
    }
    names = spotify_players_on_bus(bus_names);
  }
  sort_players(names);
  return names;
}

std::string SpotifyBridge::spotify_player() const {
  return first_live(spotify_players());
}

std::string SpotifyBridge::first_live(
    const std::vector<std::string>& names) const {
  for (const auto& name : names) {
    // The status probe rejects stale registrations; some Spotify builds
    // briefly refuse it while their metadata already answers.
    if (runner_.run({"playerctl", "-p", name, "status"}, kProbeLimit).ok) {
      return name;
    }
    if (runner_
            .run({"playerctl", "-p", name, "metadata", "xesam:title"},
                 kProbeLimit)
            .ok) {
      return name;
    }
  }
  return {};
}

RunOutput SpotifyBridge::run_playerctl(
    const std::string& player, const std::vector<std::string>& args) const {
  std::string name = player.empty() ? spotify_player() : player;
  if (name.empty()) return {};
  auto command_for = [&args](const std::string& target) {
    std::vector<std::string> command{"playerctl", "-p", target};
    command.insert(command.end(), args.begin(), args.end());
    return command;
  };
  RunOutput first = runner_.run(command_for(name), kPlayerCommandLimit);
  if (first.ok) return first;
  // Spotify replaces its MPRIS instance when it restarts or updates: one
  // more try on the new one, never more.
  std::string fresh = spotify_player();
  if (fresh.empty() || fresh == name) return first;
  return runner_.run(command_for(fresh), kPlayerCommandLimit);
}

std::string SpotifyBridge::meta(const std::string& player,
                                const std::string& key) const {
  RunOutput value = run_playerctl(player, {"metadata", key});
  if (!value.ok) return {};
  return trim(value.output);
}

std::optional<Json> SpotifyBridge::state_by_bus() const {
  if (bus_ == nullptr || probe_->find_program("playerctl").empty()) {
    return std::nullopt;
  }
  auto reading = bus_->read_player();
  if (!reading.ok()) return std::nullopt;
  const std::optional<PlayerProperties>& found = reading.value();
  if (!found) return closed_snapshot();
  return snapshot_of(fields_of(*found), covers_);
}

Snapshot SpotifyBridge::snapshot() const {
  if (auto by_bus = state_by_bus()) {
    return {std::move(*by_bus), SnapshotSource::kBus};
  }
  std::string player = spotify_player();
  if (player.empty()) return {closed_snapshot(), SnapshotSource::kPlayerctl};
  return {state_by_fields(player), SnapshotSource::kPlayerctl};
}

Json SpotifyBridge::state_by_fields(const std::string& player) const {
  SnapshotFields f;
  f.status = trim(run_playerctl(player, {"status"}).output);
  f.title = meta(player, "xesam:title");
  f.artist = meta(player, "xesam:artist");
  f.album = meta(player, "xesam:album");
  f.art = meta(player, "mpris:artUrl");
  f.url = meta(player, "xesam:url");
  f.track_id = meta(player, "mpris:trackid");
  f.position = run_playerctl(player, {"position"}).output;
  f.length = meta(player, "mpris:length");
  f.volume = run_playerctl(player, {"volume"}).output;
  for (const char* key : kLyricsKeys) {
    f.lyrics = meta(player, key);
    if (!f.lyrics.empty()) break;
  }
  return snapshot_of(f, covers_);
}

Status SpotifyBridge::on_player(const std::vector<std::string>& args,
                                std::string_view failed) const {
  std::string player = spotify_player();
  if (player.empty()) return failure(std::string(kNotConnected));
  if (!run_playerctl(player, args).ok) return failure(std::string(failed));
  return success();
}

Status SpotifyBridge::control(std::string_view cmd) const {
  // The player check comes first: with Spotify closed every command, known
  // or not, gets the not-connected message.
  std::string player = spotify_player();
  if (player.empty()) return failure(std::string(kNotConnected));
  std::vector<std::string> args;
  if (cmd == "playpause") {
    args = {"play-pause"};
  } else if (cmd == "next") {
    args = {"next"};
  } else if (cmd == "previous") {
    args = {"previous"};
  } else if (cmd == "volup") {
    args = {"volume", "0.05+"};
  } else if (cmd == "voldown") {
    args = {"volume", "0.05-"};
  } else {
    return failure("Unknown command");
  }
  if (!run_playerctl(player, args).ok) return failure("Spotify control failed");
  return success();
}

Status SpotifyBridge::seek(double seconds) const {
  std::string player = spotify_player();
  if (player.empty()) return failure(std::string(kNotConnected));
  // playerctl seeks to a place with SetPosition, which names the track by
  // its id as an object path; Spotify versions that publish the id as text
  // ("spotify:track:...") can only be moved by an offset from here.
  if (is_object_path(unquoted(meta(player, "mpris:trackid")))) {
    if (!run_playerctl(player, {"position", three_decimals(seconds)}).ok) {
      return failure("Seek failed");
    }
    return success();
  }
  RunOutput now = run_playerctl(player, {"position"});
  std::optional<double> current =
      now.ok ? read_number(first_word(now.output)) : std::nullopt;
  if (!current || !std::isfinite(seconds)) return failure("Seek failed");
  double offset = seconds - *current;
  std::string by = three_decimals(std::abs(offset)) + (offset < 0 ? "-" : "+");
  if (!run_playerctl(player, {"position", by}).ok)
    return failure("Seek failed");
  return success();
}

Status SpotifyBridge::volume(double value) const {
  return on_player({"volume", three_decimals(clamp_volume(value))},
                   "Volume failed");
}

}  // namespace quillmere
