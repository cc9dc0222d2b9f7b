#pragma once

#include "http_types.h"

namespace quillmere {

class OnlineLyrics;
class SettingsStore;
class SpotifyBridge;

// /api/lyrics: LRCLIB's lyrics for the song the player plays now, only
// while the person has online lyrics on.
Reply lyrics_reply(const SpotifyBridge& bridge, const SettingsStore& store,
                   OnlineLyrics& lyrics);

}  // namespace quillmere
