#pragma once

#include "http_types.h"

namespace quillmere {

class LyricFixes;
class OnlineLyrics;
class SettingsStore;
class SpotifyBridge;

// /api/lyrics: the lyrics for the song the player plays now: the person's
// own choice first (also with online lyrics off: it asks nobody), else
// LRCLIB's while the person has online lyrics on. Every reply for a song
// carries the person's timing for it.
Reply lyrics_reply(const SpotifyBridge& bridge, const SettingsStore& store,
                   OnlineLyrics& lyrics, const LyricFixes& fixes);

}  // namespace quillmere
