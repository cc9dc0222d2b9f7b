#pragma once

#include "http_types.h"

namespace quillmere {

class SpotifyBridge;

// /api/state and the player's controls, as replies.
Reply state_reply(const SpotifyBridge& bridge);
Reply control_reply(const SpotifyBridge& bridge, const Request& request);
Reply seek_reply(const SpotifyBridge& bridge, const Request& request);
Reply volume_reply(const SpotifyBridge& bridge, const Request& request);

}  // namespace quillmere
