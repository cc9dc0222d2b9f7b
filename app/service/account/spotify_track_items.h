#pragma once

#include <optional>
#include <string>

#include "json_text.h"

namespace quillmere {

// A Web API track or episode object as a track item (title, artist, album,
// art, uri); nothing for anything that is not an object.
std::optional<Json> spotify_track_item(const Json& item);

// The smallest picture at least `wanted_width` wide, else the largest.
std::string spotify_art(const Json& images, int wanted_width = 300);

}  // namespace quillmere
