#include "spotify_bridge.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "player_names.h"
#include "text.h"

namespace quillmere {
namespace {

void add_once(std::vector<std::string>& names, std::string name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    names.push_back(std::move(name));
  }
}

std::string first_word(std::string_view text) {
  const char* ws = " \t\n\r\f\v";
  size_t b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = text.find_first_of(ws, b);
  return std::string(text.substr(b, e == std::string_view::npos ? e : e - b));
}

double clamp_unit(double v) {
  if (v < 0) return 0;
  if (v > 1) return 1;
  return v;
}

Json closed_snapshot() {
  Json s;
  s["running"] = false;
  s["status"] = "Stopped";
  s["title"] = "Spotify not connected";
  s["artist"] = "Open Spotify to reconnect";
  s["album"] = "";
  s["url"] = "";
  s["position"] = 0;
  s["duration"] = 0;
  s["volume"] = 0;
  s["art"] = "";
  s["lyrics"] = "";
  s["video"] = "";
  s["reason"] = "closed";
  return s;
}

// The keys under which a player may offer lyrics, most likely first.
constexpr const char* kLyricsKeys[] = {"xesam:asText", "xesam:lyrics",
                                       "spotify:lyrics", "lyrics"};

// What the snapshot is made of, each value as the field-by-field reads
// return it (metadata trimmed, position and volume as playerctl prints them),
// so both ways of reading build the snapshot with the same code.
struct Readout {
  std::string status;
  std::string title;
  std::string artist;
  std::string album;
  std::string art;
  std::string url;
  std::string track_id;
  std::string length;
  std::string lyrics;
  std::string position;
  std::string volume;
};

// A podcast episode has no artist: Spotify names its show as the album.
std::string artist_of(const Readout& r, bool episode) {
  if (!r.artist.empty()) return r.artist;
  if (episode && !r.album.empty()) return r.album;
  return "Play something in Spotify";
}

Json snapshot_of(const Readout& r, std::string_view covers) {
  const bool episode = names_episode(r.track_id, r.url);
  std::string title = r.title.empty() ? "Spotify connected" : r.title;
  std::string artist = artist_of(r, episode);
  std::string art = working_cover_address(r.art, covers);
  std::string url = r.url;
  bool ad = is_advert(r.title, r.artist, r.album, r.track_id + " " + r.url);
  if (ad) {
    art.clear();
    url.clear();
    title = r.title.empty() ? "Advertisement" : r.title;
    artist = r.artist.empty() ? "Spotify" : r.artist;
  }

  double position = read_number(first_word(r.position)).value_or(0);
  double duration = read_number(r.length).value_or(0) / 1'000'000.0;
  double volume = clamp_unit(read_number(r.volume).value_or(0));

  Json s;
  s["running"] = true;
  s["status"] = r.status;
  s["title"] = title;
  s["artist"] = artist;
  s["album"] = r.album;
  s["url"] = url;
  s["position"] = position;
  s["duration"] = duration;
  s["volume"] = volume;
  s["art"] = art;
  s["lyrics"] = r.lyrics;
  // The service never invents a video source.
  s["video"] = "";
  s["ad"] = ad;
  s["episode"] = episode && !ad;
  s["reason"] = "";
  return s;
}

// A number the way playerctl prints position and volume ("%f").
std::string six_decimals(double value) {
  char buf[400];
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  if (ec != std::errc()) return {};
  return std::string(buf, end);
}

}  // namespace

std::string_view unquoted(std::string_view text) {
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

bool is_object_path(std::string_view text) {
  if (text.empty() || text.front() != '/') return false;
  if (text.size() == 1) return true;
  if (text.back() == '/') return false;
  char previous = '\0';
  for (char c : text) {
    if (c == '/') {
      if (previous == '/') return false;
    } else if (!is_ascii_alnum(c) && c != '_') {
      return false;
    }
    previous = c;
  }
  return true;
}

bool names_episode(std::string_view track_id, std::string_view url) {
  auto starts = [](std::string_view text, std::string_view lead) {
    return text.substr(0, lead.size()) == lead;
  };
  const std::string id = trim(track_id);
  const std::string link = trim(url);
  return starts(unquoted(id), "/com/spotify/episode/") ||
         starts(unquoted(id), "spotify:episode:") ||
         starts(link, "https://open.spotify.com/episode/");
}

std::string covers_from_environment() {
  const char* value = std::getenv("QUILLMERE_SPOTIFY_COVERS");
  std::string base = value != nullptr && *value != '\0'
                         ? std::string(value)
                         : std::string(kStandardCovers);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string working_cover_address(std::string_view art,
                                  std::string_view covers) {
  constexpr std::string_view kOldHost = "https://open.spotify.com/image/";
  if (art.substr(0, kOldHost.size()) != kOldHost) return std::string(art);
  std::string_view id = art.substr(kOldHost.size());
  if (id.empty()) return std::string(art);
  for (char c : id) {
    if (!is_ascii_alnum(c)) return std::string(art);
  }
  return std::string(covers) + "/image/" + std::string(id);
}

std::string three_decimals(double value) {
  if (!std::isfinite(value)) value = 0;
  char buf[64];
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
  if (ec != std::errc()) return "0.000";
  std::string text(buf, end);
  // A tiny negative value rounds to "-0.000", which playerctl would take for
  // an option.
  if (text == "-0.000") return "0.000";
  return text;
}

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

RunOutput SpotifyBridge::pctl(const std::string& player,
                              const std::vector<std::string>& args) const {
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
  RunOutput value = pctl(player, {"metadata", key});
  if (!value.ok) return {};
  return trim(value.output);
}

std::optional<Json> SpotifyBridge::state_by_bus() const {
  if (bus_ == nullptr || probe_->find_program("playerctl").empty()) {
    return std::nullopt;
  }
  auto reading = bus_->read_player();
  if (!reading.ok()) return std::nullopt;
  const BusReading& found = reading.value();
  if (found.player.empty()) return closed_snapshot();
  const PlayerProperties& props = found.properties;
  auto value = [&props](std::string_view key) {
    for (const auto& [k, v] : props.metadata) {
      if (k == key) return trim(v);
    }
    return std::string();
  };
  Readout r;
  r.status = props.status;
  r.title = value("xesam:title");
  r.artist = value("xesam:artist");
  r.album = value("xesam:album");
  r.art = value("mpris:artUrl");
  r.url = value("xesam:url");
  r.track_id = value("mpris:trackid");
  r.length = value("mpris:length");
  for (const char* key : kLyricsKeys) {
    r.lyrics = value(key);
    if (!r.lyrics.empty()) break;
  }
  // playerctl reports a stopped player at the start, whatever position it
  // publishes.
  r.position = props.status == "Stopped"
                   ? "0"
                   : six_decimals(double(props.position_us) / 1'000'000.0);
  r.volume = six_decimals(props.volume);
  return snapshot_of(r, covers_);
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
  Readout r;
  r.status = trim(pctl(player, {"status"}).output);
  r.title = meta(player, "xesam:title");
  r.artist = meta(player, "xesam:artist");
  r.album = meta(player, "xesam:album");
  r.art = meta(player, "mpris:artUrl");
  r.url = meta(player, "xesam:url");
  r.track_id = meta(player, "mpris:trackid");
  r.position = pctl(player, {"position"}).output;
  r.length = meta(player, "mpris:length");
  r.volume = pctl(player, {"volume"}).output;
  for (const char* key : kLyricsKeys) {
    r.lyrics = meta(player, key);
    if (!r.lyrics.empty()) break;
  }
  return snapshot_of(r, covers_);
}

Status SpotifyBridge::on_player(const std::vector<std::string>& args,
                                std::string_view failed) const {
  std::string player = spotify_player();
  if (player.empty()) return failure(std::string(kNotConnected));
  if (!pctl(player, args).ok) return failure(std::string(failed));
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
  if (!pctl(player, args).ok) return failure("Spotify control failed");
  return success();
}

Status SpotifyBridge::seek(double seconds) const {
  std::string player = spotify_player();
  if (player.empty()) return failure(std::string(kNotConnected));
  // playerctl seeks to a place with SetPosition, which names the track by
  // its id as an object path; Spotify versions that publish the id as text
  // ("spotify:track:...") can only be moved by an offset from here.
  if (is_object_path(unquoted(meta(player, "mpris:trackid")))) {
    if (!pctl(player, {"position", three_decimals(seconds)}).ok) {
      return failure("Seek failed");
    }
    return success();
  }
  RunOutput now = pctl(player, {"position"});
  std::optional<double> current =
      now.ok ? read_number(first_word(now.output)) : std::nullopt;
  if (!current || !std::isfinite(seconds)) return failure("Seek failed");
  double offset = seconds - *current;
  std::string by = three_decimals(std::abs(offset)) + (offset < 0 ? "-" : "+");
  if (!pctl(player, {"position", by}).ok) return failure("Seek failed");
  return success();
}

Status SpotifyBridge::volume(double value) const {
  return on_player({"volume", three_decimals(clamp_unit(value))},
                   "Volume failed");
}

}  // namespace quillmere
