#pragma once

#include "http_types.h"

namespace quillmere {

class HttpClient;
class Log;
class SettingsStore;
class SpotifyBridge;
class SpotifyLauncher;
class SystemProbe;
class ThrottledLog;

// Starting Spotify, handing it links, and what the page asks about the
// installations and the connection, as replies.
Reply spotify_apps_reply(const SpotifyLauncher& launcher,
                         const SettingsStore& store);
Reply launch_reply(SpotifyLauncher& launcher);
Reply play_uri_reply(SpotifyLauncher& launcher, const Request& request);
Reply open_reply(SpotifyLauncher& launcher, const Request& request);
Reply open_search_reply(SpotifyLauncher& launcher, const Request& request);
Reply playlist_reply(HttpClient& http, const ThrottledLog& log,
                     const Request& request);
Reply diagnose_reply(const SpotifyLauncher& launcher, const SystemProbe& probe,
                     const SpotifyBridge& bridge);

}  // namespace quillmere
