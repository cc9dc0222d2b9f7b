#pragma once

#include "json_text.h"
#include "spotify_bridge.h"
#include "spotify_launcher.h"
#include "system_probe.h"

namespace quillmere {

inline constexpr size_t kCheckDetailLimit = 400;  // characters

// The four rows of the connection check, in order: installed, playerctl,
// Spotify open, connected.
Json diagnose(const SpotifyLauncher& launcher, const SystemProbe& probe,
              const SpotifyBridge& bridge);

}  // namespace quillmere
