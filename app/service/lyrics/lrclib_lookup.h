#pragma once

#include <chrono>
#include <string_view>

#include "http_client.h"
#include "lrclib.h"

namespace quillmere {

// The whole lookup of one song ends within this; the page waits 10 s.
inline constexpr std::chrono::milliseconds kLyricsLookupLimit{8000};
inline constexpr int kMaxLrclibRequests = 4;

// Finds `song`, named the way Spotify names it, on LRCLIB, in at most four
// requests, each stopping the lookup once it finds the lyrics:
//   1. /api/get with title, artist, album and length;
//   2. the same without the album (editions such as "(Deluxe Edition)"
//      are rarely in lyrics libraries);
//   3. without the album, the title without versions, soundtrack marks and
//      featured artists, "Pt." written out, and only the first artist of
//      several;
//   4. /api/search with the words every way of writing the names shares
//      (joiners, "The", "Pt."), taking only a row of this recording
//      (read_lrclib_search_reply).
// A step that would ask the same as one before is left out. "Not found"
// only when every step asked said so; a failure of any of them, with
// nothing found, is a failure (not remembered). The time limit is real
// time, as the network's is, so each request gets what is left of it.
LyricsAnswer look_up_on_lrclib(HttpClient& http, std::string_view base,
                               const Song& song);

}  // namespace quillmere
