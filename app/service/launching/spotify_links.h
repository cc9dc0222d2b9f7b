#pragma once

// The rules for Spotify links: which text may ever be handed to Spotify or
// the desktop, and the pieces read out of a link.

#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

inline constexpr std::string_view kSpotifyWebHost = "open.spotify.com";

// The trimmed link when it is a Spotify link (a "spotify:" URI or an https
// link on the web-link host), else empty text. Nothing else is ever handed
// to Spotify or the desktop.
std::string spotify_target(std::string_view uri);

// The 22-character track id after the first "track:" or "track/", if any.
std::optional<std::string> track_id(std::string_view text);

}  // namespace quillmere
