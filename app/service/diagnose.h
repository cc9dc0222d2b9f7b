#pragma once

#include "bridge.h"
#include "http_types.h"
#include "launching.h"
#include "system_probe.h"

namespace quillmere {

inline constexpr size_t kCheckDetailLimit = 400;  // characters

// The four rows of the connection check, in order: installed, playerctl,
// Spotify open, connected.
Json diagnose(const SpotifyLauncher& launcher, const SystemProbe& probe,
              const SpotifyBridge& bridge);

Reply diagnose_route(const SpotifyLauncher& launcher, const SystemProbe& probe,
                     const SpotifyBridge& bridge, const Request& request);

}  // namespace quillmere
