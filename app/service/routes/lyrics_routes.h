#pragma once

#include "http_types.h"

namespace quillmere {

class SongLyrics;
class SettingsStore;
class SpotifyBridge;

// /api/lyrics: lyrics for the song the player plays now, from the source
// SongLyrics decides on: the person's choice, their Lyrics folder, or
// LRCLIB while the person has online lyrics on; with the person's timing
// for the song.
Reply lyrics_reply(const SpotifyBridge& bridge, const SettingsStore& store,
                   SongLyrics& lyrics);

}  // namespace quillmere
