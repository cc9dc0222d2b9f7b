#include "bridge.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "text.h"

namespace quillmere {
namespace {

constexpr std::string_view kMprisPrefix = "org.mpris.MediaPlayer2.";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool names_spotify(std::string_view name) {
  return lower(name).find("spotify") != std::string::npos;
}

void add_once(std::vector<std::string>& names, std::string name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    names.push_back(std::move(name));
  }
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(trim(text.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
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

// Every metadata key the snapshot reads.
constexpr const char* kSnapshotKeys[] = {
    "xesam:title",  "xesam:artist",   "xesam:album",  "mpris:artUrl",
    "xesam:url",    "mpris:trackid",  "mpris:length", "xesam:asText",
    "xesam:lyrics", "spotify:lyrics", "lyrics"};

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

Json snapshot_of(const Readout& r) {
  std::string title = r.title.empty() ? "Spotify connected" : r.title;
  std::string artist =
      r.artist.empty() ? "Play something in Spotify" : r.artist;
  std::string art = r.art;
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

// One value of busctl's JSON ({"type": signature, "data": value}) as
// playerctl prints a metadata value: a text as it is, a list of texts joined
// by ", ", an object path in single quotes, a whole number in decimal, a
// truth value as true or false. Any other kind gives nothing: playerctl's
// rendering of it is not copied here, so the caller asks field by field.
std::optional<std::string> printed_like_playerctl(const nlohmann::json& typed) {
  if (!typed.is_object()) return std::nullopt;
  auto type = typed.find("type");
  auto data = typed.find("data");
  if (type == typed.end() || data == typed.end() || !type->is_string()) {
    return std::nullopt;
  }
  const std::string& sig = type->get_ref<const std::string&>();
  if (sig == "s" && data->is_string()) return data->get<std::string>();
  if (sig == "o" && data->is_string()) {
    return "'" + data->get<std::string>() + "'";
  }
  if (sig == "as" && data->is_array()) {
    std::string joined;
    for (size_t i = 0; i < data->size(); ++i) {
      if (!(*data)[i].is_string()) return std::nullopt;
      if (i > 0) joined += ", ";
      joined += (*data)[i].get<std::string>();
    }
    return joined;
  }
  if (sig.size() == 1 &&
      std::string_view("nqiuxt").find(sig[0]) != std::string_view::npos) {
    if (data->is_number_unsigned()) {
      return std::to_string(data->get<std::uint64_t>());
    }
    if (data->is_number_integer()) {
      return std::to_string(data->get<std::int64_t>());
    }
    return std::nullopt;
  }
  if (sig == "b" && data->is_boolean()) {
    return data->get<bool>() ? "true" : "false";
  }
  return std::nullopt;
}

}  // namespace

std::optional<PlayerProperties> parse_player_properties(std::string_view json) {
  nlohmann::json reply = nlohmann::json::parse(json, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) return std::nullopt;
  auto data = reply.find("data");
  if (data == reply.end() || !data->is_array() || data->size() != 1 ||
      !(*data)[0].is_object()) {
    return std::nullopt;
  }
  const nlohmann::json& props = (*data)[0];
  auto value_of = [&props](const char* name,
                           const char* type) -> const nlohmann::json* {
    auto it = props.find(name);
    if (it == props.end() || !it->is_object()) return nullptr;
    auto t = it->find("type");
    auto d = it->find("data");
    if (t == it->end() || d == it->end() || *t != type) return nullptr;
    return &*d;
  };

  PlayerProperties out;
  // playerctl prints exactly these three; anything else (or no status at
  // all, which playerctl's own status question refuses) is left to it.
  const nlohmann::json* status = value_of("PlaybackStatus", "s");
  if (status == nullptr || !status->is_string()) return std::nullopt;
  out.status = status->get<std::string>();
  if (out.status != "Playing" && out.status != "Paused" &&
      out.status != "Stopped") {
    return std::nullopt;
  }
  const nlohmann::json* position = value_of("Position", "x");
  if (position == nullptr || !position->is_number_integer()) {
    return std::nullopt;
  }
  out.position_us = position->get<std::int64_t>();
  const nlohmann::json* volume = value_of("Volume", "d");
  if (volume == nullptr || !volume->is_number()) return std::nullopt;
  out.volume = volume->get<double>();
  if (!std::isfinite(out.volume)) return std::nullopt;

  // A player with nothing loaded may leave its metadata out: every key then
  // reads as missing, as it does for playerctl.
  auto metadata = props.find("Metadata");
  if (metadata == props.end()) return out;
  const nlohmann::json* entries = value_of("Metadata", "a{sv}");
  if (entries == nullptr || !entries->is_object()) return std::nullopt;
  for (const char* key : kSnapshotKeys) {
    auto it = entries->find(key);
    if (it == entries->end()) continue;
    std::optional<std::string> printed = printed_like_playerctl(*it);
    if (!printed) return std::nullopt;
    out.metadata.emplace_back(key, std::move(*printed));
  }
  return out;
}

bool is_advert(std::string_view title, std::string_view artist,
               std::string_view album, std::string_view track_ref) {
  std::string ref = lower(track_ref);
  if (ref.find(":ad:") != std::string::npos ||
      ref.find("/ad/") != std::string::npos) {
    return true;
  }
  std::string t = trim(title);
  std::string a = trim(artist);
  std::string t_lower = lower(t);
  std::string a_lower = lower(a);
  if ((t_lower == "advertisement" || t_lower == "spotify") &&
      (a_lower.empty() || a_lower == "spotify")) {
    return true;
  }
  return !t.empty() && a.empty() && trim(album).empty() &&
         t_lower != "spotify connected";
}

std::optional<double> read_number(std::string_view text) {
  std::string t = trim(text);
  std::string_view v = t;
  // from_chars takes no plus sign; a printed "+1.5" is still a number.
  if (v.size() > 1 && v.front() == '+' && v[1] != '-') v.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  if (ec != std::errc() || end != v.data() + v.size() || v.empty()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return value;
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
  return discover().names;
}

SpotifyBridge::Discovery SpotifyBridge::discover() const {
  std::vector<std::string> names;
  RunOutput listed = runner_.run({"playerctl", "-l"}, kPlayerListLimit);
  if (listed.ok || !listed.output.empty()) {
    for (auto& line : lines_of(listed.output)) {
      if (!line.empty() && names_spotify(line)) add_once(names, line);
    }
  }
  bool by_playerctl = !names.empty();
  if (names.empty()) {
    // playerctl's list can race Spotify's registration at start-up; the bus
    // itself already knows the name. busctl missing reads as no output.
    RunOutput bus =
        runner_.run({"busctl", "--user", "--no-pager", "--no-legend", "list"},
                    kBusListLimit);
    for (const auto& line : lines_of(bus.output)) {
      std::string bus_name = first_word(line);
      if (!bus_name.starts_with(kMprisPrefix) || !names_spotify(bus_name)) {
        continue;
      }
      std::string player = bus_name.substr(kMprisPrefix.size());
      if (!player.empty()) add_once(names, std::move(player));
    }
  }
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  for (auto& n : names) keyed.emplace_back(lower(n), std::move(n));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) {
                     bool a_plain = a.first == "spotify";
                     bool b_plain = b.first == "spotify";
                     if (a_plain != b_plain) return a_plain;
                     return a.first < b.first;
                   });
  Discovery found;
  found.by_playerctl = by_playerctl;
  found.names.reserve(keyed.size());
  for (auto& k : keyed) found.names.push_back(std::move(k.second));
  return found;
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

std::optional<PlayerProperties> SpotifyBridge::ask_all(
    const std::string& player) const {
  // One D-Bus question for every property; never starts a player that is
  // not running (no bus activation).
  RunOutput all =
      runner_.run({"busctl", "--user", "--json=short", "--auto-start=no",
                   "call", std::string(kMprisPrefix) + player,
                   "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
                   "GetAll", "s", "org.mpris.MediaPlayer2.Player"},
                  kSnapshotReadLimit);
  if (!all.ok) return std::nullopt;
  return parse_player_properties(all.output);
}

Json SpotifyBridge::state() const {
  Discovery found = discover();
  // Asked in one question only when playerctl itself lists the player:
  // without playerctl no order could reach it, and the snapshot must not
  // claim otherwise.
  if (read_ == SnapshotRead::kOneQuestion && found.by_playerctl) {
    if (auto props = ask_all(found.names.front())) {
      auto value = [&props](std::string_view key) {
        for (const auto& [k, v] : props->metadata) {
          if (k == key) return trim(v);
        }
        return std::string();
      };
      Readout r;
      r.status = props->status;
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
      r.position = six_decimals(double(props->position_us) / 1'000'000.0);
      r.volume = six_decimals(props->volume);
      return snapshot_of(r);
    }
  }
  std::string player = first_live(found.names);
  if (player.empty()) return closed_snapshot();
  return state_by_fields(player);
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
  return snapshot_of(r);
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
  return on_player({"position", three_decimals(seconds)}, "Seek failed");
}

Status SpotifyBridge::volume(double value) const {
  return on_player({"volume", three_decimals(clamp_unit(value))},
                   "Volume failed");
}

}  // namespace quillmere
