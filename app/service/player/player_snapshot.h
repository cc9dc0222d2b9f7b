#pragma once

#include <iterator>
#include <string>
#include <string_view>

#include "json_text.h"
#include "player_bus.h"

namespace quillmere {

// The state snapshot the page polls, built from what the player says.

// The keys under which a player may offer lyrics, most likely first.
inline constexpr const char* kLyricsKeys[] = {"xesam:asText", "xesam:lyrics",
                                              "spotify:lyrics", "lyrics"};
// Every metadata key the snapshot reads: the track's, then the lyrics'.
inline constexpr const char* kSnapshotKeys[] = {
    "xesam:title",  "xesam:artist",  "xesam:album",  "mpris:artUrl",
    "xesam:url",    "mpris:trackid", "mpris:length", kLyricsKeys[0],
    kLyricsKeys[1], kLyricsKeys[2],  kLyricsKeys[3]};
static_assert(std::size(kLyricsKeys) == 4,
              "every lyrics key is one of the snapshot's keys");

// What the player says, as text, whichever way it was read.
//
// Each value is what the field-by-field reads through playerctl return
// (metadata trimmed, position and volume as playerctl prints them), so both
// ways of reading build the snapshot with the same code.
struct SnapshotFields {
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

// The bus's answer as the field-by-field reads would return it.
SnapshotFields fields_of(const PlayerProperties& properties);

// The snapshot of a running player: the names filled in where the player
// has none, adverts and podcast episodes marked, the cover at an address
// that answers (`covers`, see working_cover_address).
Json snapshot_of(const SnapshotFields& fields, std::string_view covers);

// The snapshot while no Spotify player answers.
Json closed_snapshot();

// Which way a state snapshot was read.
enum class SnapshotSource {
  // One list of the bus names and one question for every property, over
  // the service's own bus connection.
  kBus,
  // playerctl, one child per value: whenever the bus is not there, did not
  // answer, or answered with something playerctl would read differently.
  kPlayerctl,
};

// What the page is told: the state snapshot it polls, and how it was read.
struct Snapshot {
  Json state;
  SnapshotSource source = SnapshotSource::kPlayerctl;
};

// True when the track id or the web link names a podcast episode.
bool names_episode(std::string_view track_id, std::string_view url);

// Where Spotify's cover pictures are served.
inline constexpr std::string_view kStandardCovers = "https://i.scdn.co";
// QUILLMERE_SPOTIFY_COVERS when set, else the standard address, without a
// final "/". Read once, when the service is built.
std::string covers_from_environment();

// Covers on https://open.spotify.com/image/<id>, which older Spotify
// versions publish and which that host answers with 404, at the address
// that serves the same picture (`covers` + "/image/<id>"); every other
// address as it is.
std::string working_cover_address(std::string_view art,
                                  std::string_view covers = kStandardCovers);

}  // namespace quillmere
