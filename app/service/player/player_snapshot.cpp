/*
 * Turns the player's properties into the JSON state in two steps. fields_of() renders them as
 * text, and snapshot_of() parses the numbers, fills in missing names and marks adverts and
 * episodes. An empty text stands for a missing value all the way through, so the fallbacks need
 * one test. The functions keep no state between calls.
 */
#include "player_snapshot.h"

#include <cstdlib>

#include "advert.h"
#include "playerctl_values.h"
#include "text.h"

namespace quillmere {
namespace {

// A podcast episode has no artist: Spotify names its show as the album.
std::string artist_of(const SnapshotFields& f, bool episode) {
  if (!f.artist.empty()) return f.artist;
  if (episode && !f.album.empty()) return f.album;
  return "Play something in Spotify";
}

}  // namespace

// Position is turned from microseconds into seconds here, so 83500000 becomes "83.500000". The
// length stays in microseconds as the player gave it, and snapshot_of() divides it.
SnapshotFields fields_of(const PlayerProperties& properties) {
  // A missing key and a blank value both come out as an empty text.
  auto value = [&properties](std::string_view key) {
    for (const auto& [k, v] : properties.metadata) {
      if (k == key) return trim(v);
    }
    return std::string();
  };
  SnapshotFields f;
  f.status = properties.status;
  f.title = value("xesam:title");
  f.artist = value("xesam:artist");
  f.album = value("xesam:album");
  f.art = value("mpris:artUrl");
  f.url = value("xesam:url");
  f.track_id = value("mpris:trackid");
  f.length = value("mpris:length");
  // A blank text does not end the search, so a player that publishes an empty first key can still
  // offer lyrics under a later one.
  for (const char* key : kLyricsKeys) {
    f.lyrics = value(key);
    if (!f.lyrics.empty()) break;
  }
  // playerctl reports a stopped player at the start, whatever position it
  // publishes.
  f.position = properties.status == "Stopped"
                   ? "0"
                   : six_decimals(double(properties.position_us) / 1'000'000.0);
  f.volume = six_decimals(properties.volume);
  return f;
}

Json snapshot_of(const SnapshotFields& f, std::string_view covers) {
  const bool episode = names_episode(f.track_id, f.url);
  std::string title = f.title.empty() ? "Spotify connected" : f.title;
  std::string artist = artist_of(f, episode);
  std::string art = working_cover_address(f.art, covers);
  std::string url = f.url;
  // Judged by the player's own values, not by the title and artist filled in above, which would
  // hide that they were missing.
  bool ad = is_advert(f.title, f.artist, f.album, f.track_id + " " + f.url);
  // An advert loses its cover and link, and its title and artist are chosen again from the fields,
  // because the fallbacks above are worded for music.
  if (ad) {
    art.clear();
    url.clear();
    title = f.title.empty() ? "Advertisement" : f.title;
    artist = f.artist.empty() ? "Spotify" : f.artist;
  }

  // A number that cannot be read counts as 0. A length of "215000000" gives a duration of 215
  // seconds.
  double position = read_number(first_word(f.position)).value_or(0);
  double duration = read_number(f.length).value_or(0) / 1'000'000.0;
  double volume = clamp_volume(read_number(f.volume).value_or(0));

  Json s;
  s["running"] = true;
  s["status"] = f.status;
  s["title"] = title;
  s["artist"] = artist;
  s["album"] = f.album;
  s["url"] = url;
  s["position"] = position;
  s["duration"] = duration;
  s["volume"] = volume;
  s["art"] = art;
  s["lyrics"] = f.lyrics;
  // The service never invents a video source.
  s["video"] = "";
  s["ad"] = ad;
  // An advert wins: the two marks are never true together.
  s["episode"] = episode && !ad;
  s["reason"] = "";
  return s;
}

// A running player can be "Stopped" as well; `running` and the reason "closed" tell the two states
// apart.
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

bool names_episode(std::string_view track_id, std::string_view url) {
  auto starts = [](std::string_view text, std::string_view lead) {
    return text.substr(0, lead.size()) == lead;
  };
  // Trimmed before the quotes come off, since unquoted() looks for them at the very ends. An
  // object path arrives in quotes, a "spotify:" id may come bare.
  const std::string id = trim(track_id);
  const std::string link = trim(url);
  return starts(unquoted(id), "/com/spotify/episode/") ||
         starts(unquoted(id), "spotify:episode:") ||
         starts(link, "https://open.spotify.com/episode/");
}

// A variable set to nothing counts as unset. All final slashes go, because working_cover_address()
// adds its own before "image".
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
  // Only a plain id is moved: "ab12" becomes `covers` + "/image/ab12", while "ab12?x=1" leaves the
  // whole address as it was.
  for (char c : id) {
    if (!is_ascii_alnum(c)) return std::string(art);
  }
  return std::string(covers) + "/image/" + std::string(id);
}

}  // namespace quillmere
