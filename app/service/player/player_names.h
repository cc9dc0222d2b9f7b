#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// Every MPRIS player owns a bus name with this prefix; the player's name is
// the rest.
inline constexpr std::string_view kMprisPrefix = "org.mpris.MediaPlayer2.";

// True when a player or bus name says "spotify" in any letter case.
bool names_spotify(std::string_view name);

// Spotify first, then the rest by their lower-case form, ties in the order
// given.
void sort_players(std::vector<std::string>& names);

// The Spotify player names among bus names, each once, best first.
std::vector<std::string> spotify_players_on_bus(
    const std::vector<std::string>& bus_names);

}  // namespace quillmere
