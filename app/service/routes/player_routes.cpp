/*
 * Each reply makes one SpotifyBridge call and wraps its result; finding the player and reporting
 * its absence are left to the bridge.
 */
#include "player_routes.h"

#include "spotify_bridge.h"
#include "text.h"

namespace quillmere {

Reply state_reply(const SpotifyBridge& bridge) {
  return json_reply(bridge.state());
}

Reply control_reply(const SpotifyBridge& bridge, const Request& request) {
  return status_reply(bridge.control(request.param("cmd")));
}

Reply seek_reply(const SpotifyBridge& bridge, const Request& request) {
  // Text that gives no number counts as 0, the track's start.
  return status_reply(
      bridge.seek(read_number(request.param("seconds")).value_or(0)));
}

Reply volume_reply(const SpotifyBridge& bridge, const Request& request) {
  return status_reply(
      bridge.volume(read_number(request.param("value")).value_or(0)));
}

}  // namespace quillmere
