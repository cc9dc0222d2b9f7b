/*
 * Picks Spotify's players out of the bus names and puts them in the order in which they are to be
 * tried. Matching and sorting ignore ASCII case, but the names returned keep their own spelling,
 * as they are later used to address the player.
 */
#include "player_names.h"

#include <algorithm>
#include <utility>

#include "text.h"

namespace quillmere {

bool names_spotify(std::string_view name) {
  return ascii_lower(std::string(name)).find("spotify") != std::string::npos;
}

void sort_players(std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  // The lowercase key is made before emplace_back moves the name out.
  for (auto& n : names) keyed.emplace_back(ascii_lower(n), std::move(n));
  // An exact "spotify" goes first, the rest by key: "spotifyd", "spotify.b", "Spotify" become
  // "Spotify", "spotify.b", "spotifyd".
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) {
                     bool a_plain = a.first == "spotify";
                     bool b_plain = b.first == "spotify";
                     if (a_plain != b_plain) return a_plain;
                     return a.first < b.first;
                   });
  names.clear();
  for (auto& k : keyed) names.push_back(std::move(k.second));
}

std::vector<std::string> spotify_players_on_bus(
    const std::vector<std::string>& bus_names) {
  std::vector<std::string> players;
  for (const auto& bus_name : bus_names) {
    if (!bus_name.starts_with(kMprisPrefix) || !names_spotify(bus_name)) {
      continue;
    }
    std::string player = bus_name.substr(kMprisPrefix.size());
    if (player.empty() ||
        std::find(players.begin(), players.end(), player) != players.end()) {
      continue;
    }
    players.push_back(std::move(player));
  }
  sort_players(players);
  return players;
}

}  // namespace quillmere
