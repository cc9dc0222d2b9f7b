#pragma once

#include "http_types.h"

namespace quillmere {

class LrclibChooser;
class LyricFixes;

// The person's fixes to a song's lyrics, each a POST with a JSON body that
// names the song as the page shows it ({title, artist, album, duration}).

// /api/lyrics/offset {song, offset}: the timing in seconds, in half-second
// steps within 30 s either way.
Reply lyrics_offset_reply(LyricFixes& fixes, const Json& body);

// /api/lyrics/search {q}: LRCLIB's rows for the person's own words.
Reply lyrics_search_reply(LrclibChooser& chooser, const Json& body);

// /api/lyrics/choose {song, choice, id}: "lrclib" with a row's id, "none",
// or "automatic" to undo either.
Reply lyrics_choose_reply(LyricFixes& fixes, LrclibChooser& chooser,
                          const Json& body);

}  // namespace quillmere
