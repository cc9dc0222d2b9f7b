#pragma once

#include <string_view>

namespace quillmere {

// True when the playing item is one of Spotify's adverts rather than a track.
// `track_ref` is the track id, one space and the web link.
bool is_advert(std::string_view title, std::string_view artist,
               std::string_view album, std::string_view track_ref);

}  // namespace quillmere
