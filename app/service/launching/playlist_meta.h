#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "http_client.h"
#include "json_text.h"
#include "log.h"

namespace quillmere {

inline constexpr std::chrono::milliseconds kOembedLimit{6000};
inline constexpr std::string_view kOembedUserAgent = "Quillmere-Duzero/0.9.0";

// "spotify:playlist:<id>" when the link's path begins with `playlist` and an
// id (query and fragment left out), else the link itself.
std::string playlist_uri(std::string_view link);

// The name and cover of a shared playlist link, read from Spotify's oEmbed
// endpoint: the playlist record, or `ok` false with a message. Any page can
// ask for a link that fails, so failures go to a throttled log.
Json playlist_meta(HttpClient& http, const ThrottledLog& log,
                   std::string_view link);

}  // namespace quillmere
