/*
 * Reads and controls the Spotify desktop player by running playerctl, with busctl as a second way
 * to find it. Each operation first looks for a player that answers, then sends its commands
 * through pctl(), which looks again if a command fails. state() gathers the answers into one JSON
 * snapshot, while the control, seek and volume calls give a Status. The route methods at the end
 * only read the request's parameters and wrap those results as replies.
 */
#include "bridge.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace quillmere {
namespace {

constexpr std::string_view kMprisPrefix = "org.mpris.MediaPlayer2.";

// Changes ASCII letters only, so the bytes of UTF-8 names and titles pass through untouched,
// whatever the locale.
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

// Text that ends in a newline gives a last empty line, and empty text gives one: "a\nb\n" becomes
// "a", "b" and "". Callers have to skip the empty ones.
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

// NaN fails both comparisons and comes back unchanged. read_number keeps it out on the way in, and
// three_decimals writes it as 0.
double clamp_unit(double v) {
  if (v < 0) return 0;
  if (v > 1) return 1;
  return v;
}

Reply status_reply(const Status& status) {
  Json reply;
  reply["ok"] = status.ok();
  reply["message"] = status.ok() ? std::string() : status.error();
  return json_reply(reply);
}

// What state() returns when no player answers. It has the same keys as the running snapshot except
// `ad`, so a key added there probably belongs here too.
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

}  // namespace

// Three signs are tried in turn: an ad marker in the track reference, as in "spotify:ad:123" or
// "/com/spotify/ad/123"; a title that is only "Advertisement" or "Spotify" with no other artist
// named; and a title with neither artist nor album. The last one spares the "Spotify connected"
// placeholder, which is not something being played.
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
  // The plus sign stays when a minus follows, so "+-1" is refused and not read as -1.
  std::string_view v = t;
  // from_chars takes no plus sign; a printed "+1.5" is still a number.
  if (v.size() > 1 && v.front() == '+' && v[1] != '-') v.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  // The whole text has to be a number: "0.5x" and "" give nothing. "inf" and "nan" do parse, and
  // are turned away by the finite check below.
  if (ec != std::errc() || end != v.data() + v.size() || v.empty()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// to_chars writes a point in every locale, where printf could write a comma. 12.34567 gives
// "12.346"; a value too long for the buffer, such as 1e100 with its 101 digits, gives "0.000".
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
  // Names that were printed are used even if the command reported a failure.
  if (listed.ok || !listed.output.empty()) {
    for (auto& line : lines_of(listed.output)) {
      if (!line.empty() && names_spotify(line)) add_once(names, line);
    }
  }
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
      // "org.mpris.MediaPlayer2.spotify" becomes "spotify", the form playerctl takes after -p.
      std::string player = bus_name.substr(kMprisPrefix.size());
      if (!player.empty()) add_once(names, std::move(player));
    }
  }
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  // std::move is only a cast here; the name is moved inside emplace_back, after lower() has read
  // it.
  for (auto& n : names) keyed.emplace_back(lower(n), std::move(n));
  // A player called exactly "spotify", in any case, goes first, and the rest follow
  // alphabetically: "spotifyd", "spotify.instance12", "Spotify" becomes "Spotify",
  // "spotify.instance12", "spotifyd". spotify_player() takes the first that answers, so this order
  // decides which one is controlled.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) {
                     bool a_plain = a.first == "spotify";
                     bool b_plain = b.first == "spotify";
                     if (a_plain != b_plain) return a_plain;
                     return a.first < b.first;
                   });
  std::vector<std::string> sorted;
  sorted.reserve(keyed.size());
  for (auto& k : keyed) sorted.push_back(std::move(k.second));
  return sorted;
}

std::string SpotifyBridge::spotify_player() const {
  for (const auto& name : spotify_players()) {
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

// An empty `player` means "find one". Callers that send several commands look the name up once and
// pass it in, which saves the listing and probing each time.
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
  // With the same name there is no new instance to try, so the first failure stands and the
  // command is not repeated. That matters for relative steps like "0.05+", which would add up.
  if (fresh.empty() || fresh == name) return first;
  return runner_.run(command_for(fresh), kPlayerCommandLimit);
}

// A failed command and a missing value both come back as an empty string.
std::string SpotifyBridge::meta(const std::string& player,
                                const std::string& key) const {
  RunOutput value = pctl(player, {"metadata", key});
  if (!value.ok) return {};
  return trim(value.output);
}

Json SpotifyBridge::state() const {
  std::string player = spotify_player();
  if (player.empty()) return closed_snapshot();

  std::string status = trim(pctl(player, {"status"}).output);
  std::string raw_title = meta(player, "xesam:title");
  std::string raw_artist = meta(player, "xesam:artist");
  std::string album = meta(player, "xesam:album");
  std::string art = meta(player, "mpris:artUrl");
  std::string url = meta(player, "xesam:url");
  std::string track_id = meta(player, "mpris:trackid");

  std::string title = raw_title.empty() ? "Spotify connected" : raw_title;
  std::string artist =
      raw_artist.empty() ? "Play something in Spotify" : raw_artist;
  // The raw values go in, not the placeholders: "Play something in Spotify" as the artist would
  // hide the empty artist that is_advert looks for. Track id and url are joined so that a marker
  // in either one counts.
  bool ad = is_advert(raw_title, raw_artist, album, track_id + " " + url);
  if (ad) {
    art.clear();
    url.clear();
    title = raw_title.empty() ? "Advertisement" : raw_title;
    artist = raw_artist.empty() ? "Spotify" : raw_artist;
  }

  double position =
      read_number(first_word(pctl(player, {"position"}).output)).value_or(0);
  // MPRIS gives the length in microseconds, so 215000000 becomes 215 seconds.
  double duration =
      read_number(meta(player, "mpris:length")).value_or(0) / 1'000'000.0;
  double volume =
      clamp_unit(read_number(pctl(player, {"volume"}).output).value_or(0));

  std::string lyrics;
  // Stops at the first key with text, since every further key costs another playerctl run.
  for (const char* key : kLyricsKeys) {
    lyrics = meta(player, key);
    if (!lyrics.empty()) break;
  }

  Json s;
  s["running"] = true;
  s["status"] = status;
  s["title"] = title;
  s["artist"] = artist;
  s["album"] = album;
  s["url"] = url;
  s["position"] = position;
  s["duration"] = duration;
  s["volume"] = volume;
  s["art"] = art;
  s["lyrics"] = lyrics;
  // The service never invents a video source.
  s["video"] = "";
  s["ad"] = ad;
  s["reason"] = "";
  return s;
}

// Keeps two failures apart: no player at all gives kNotConnected, and a player that did not carry
// out the command gives the caller's `failed` text.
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
    // The trailing sign makes this a step from the current volume, 0.05 up; without it playerctl
    // would set the volume to 0.05.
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
  // The position carries no trailing sign, so playerctl jumps to that second of the track and does
  // not move by that much.
  return on_player({"position", three_decimals(seconds)}, "Seek failed");
}

Status SpotifyBridge::volume(double value) const {
  // Clamped before it is formatted, so 1.7 is sent as "1.000".
  return on_player({"volume", three_decimals(clamp_unit(value))},
                   "Volume failed");
}

Reply SpotifyBridge::state_route(const Request&) const {
  return json_reply(state());
}

Reply SpotifyBridge::control_route(const Request& request) const {
  return status_reply(control(request.param("cmd")));
}

Reply SpotifyBridge::seek_route(const Request& request) const {
  // Text that is not a number counts as 0, which is the start of the track here and silence in
  // volume_route.
  return status_reply(seek(read_number(request.param("seconds")).value_or(0)));
}

Reply SpotifyBridge::volume_route(const Request& request) const {
  return status_reply(volume(read_number(request.param("value")).value_or(0)));
}

}  // namespace quillmere
