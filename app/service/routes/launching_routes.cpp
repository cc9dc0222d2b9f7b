/*
 * Turns calls on the launcher, the playlist lookup and the diagnosis into JSON replies. Each
 * function takes at most one parameter from the request and keeps no state, so what it answers
 * rests on the objects passed in.
 */
#include "launching_routes.h"

#include "diagnose.h"
#include "playlist_meta.h"
#include "settings_store.h"
#include "spotify_launcher.h"

namespace quillmere {
namespace {

Reply ok_only(bool ok) { return json_reply(Json{{"ok", ok}}); }

}  // namespace

Reply spotify_apps_reply(const SpotifyLauncher& launcher,
                         const SettingsStore& store) {
  return json_reply({{"ok", true},
                     {"apps", launcher.spotify_apps()},
                     {"chosen", store.spotify_app()}});
}

// The reply is also ok when nothing new was started, since launch_spotify counts a running Spotify
// and a start made under 4 seconds ago.
Reply launch_reply(SpotifyLauncher& launcher) {
  return ok_only(launcher.launch_spotify());
}

Reply play_uri_reply(SpotifyLauncher& launcher, const Request& request) {
  return status_reply(launcher.play_uri(request.param("uri")));
}

// The page learns only whether the link was handed over; play_uri_reply instead passes its whole
// Status on to status_reply.
Reply open_reply(SpotifyLauncher& launcher, const Request& request) {
  return ok_only(launcher.open_link(request.param("uri")).ok());
}

Reply open_search_reply(SpotifyLauncher& launcher, const Request& request) {
  return ok_only(launcher.open_search(request.param("q")).ok());
}

Reply playlist_reply(HttpClient& http, const ThrottledLog& log,
                     const Request& request) {
  return json_reply(playlist_meta(http, log, request.param("url")));
}

Reply diagnose_reply(const SpotifyLauncher& launcher, const SystemProbe& probe,
                     const SpotifyBridge& bridge) {
  return json_reply({{"ok", true},
                     {"system", "linux"},
                     {"rows", diagnose(launcher, probe, bridge)}});
}

}  // namespace quillmere
