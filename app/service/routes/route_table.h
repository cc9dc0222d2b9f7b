#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http_types.h"

namespace quillmere {

class CommandRunner;
class HttpClient;
class LrclibChooser;
class LyricFixes;
class SongLyrics;
class SettingsStore;
class SpotifyAccount;
class SpotifyBridge;
class SpotifyLauncher;
class SystemProbe;
class ThrottledLog;
class TrackSearch;

// Which methods a route answers; any other one is refused ("Use POST", or
// 405 for a GET-only route).
enum class Methods { kGetOrPost, kPostOnly, kGetOnly };

// Whether a request must come from our own page: a request carrying another
// site's Origin is refused before the handler runs (a POST with the usual
// JSON refusal, any request of a kOwnAlways route with 403).
enum class OriginRule { kAny, kOwnOnPost, kOwnAlways };

enum class PathMatch { kExact, kPrefix };

// A handler gets the request and, for routes with body bounds, the POST body
// already read and parsed as a JSON object (an empty object otherwise).
using RouteHandler = std::function<Reply(const Request&, Json body)>;

struct RouteRow {
  std::string path;
  Methods methods;
  OriginRule origin;
  // A POST body is read within these inclusive bounds; none: never read.
  std::optional<BodyBounds> body;
  RouteHandler handler;
  PathMatch match = PathMatch::kExact;
};

// What the handlers work on, owned by the service.
struct RouteParts {
  SpotifyBridge& bridge;
  SpotifyLauncher& launcher;
  SpotifyAccount& account;
  TrackSearch& search;
  SettingsStore& store;
  HttpClient& http;
  CommandRunner& runner;
  const SystemProbe& probe;
  // For failures that any web page can cause in a loop.
  const ThrottledLog& outside_failures;
  SongLyrics& lyrics;
  // The person's timing and choice per song, and LRCLIB as they search it.
  LyricFixes& lyric_fixes;
  LrclibChooser& lyrics_chooser;
};

// Every route the service answers, in the order they are tried.
std::vector<RouteRow> route_table(const RouteParts& parts);

// The account link's rows, first in the table; on their own they serve the
// account's tests.
std::vector<RouteRow> account_route_rows(SpotifyAccount& account,
                                         CommandRunner& runner);

}  // namespace quillmere
