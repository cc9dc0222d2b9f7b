#include "route_table.h"

#include <iterator>

#include "account_routes.h"
#include "launching_routes.h"
#include "lyric_fix_routes.h"
#include "lyrics_routes.h"
#include "player_routes.h"
#include "search_routes.h"
#include "settings_routes.h"

namespace quillmere {
namespace {

// Reading routes answer GET and POST alike and change nothing that another
// site could misuse; acting routes make Spotify or the desktop do something.
struct Policy {
  // These three members are copied unchanged into a row, where the dispatcher applies them before
  // it calls the handler.
  Methods methods;
  OriginRule origin;
  std::optional<BodyBounds> body;
};

constexpr Methods kGetPost = Methods::kGetOrPost;
constexpr Methods kPost = Methods::kPostOnly;
constexpr OriginRule kAnyOrigin = OriginRule::kAny;
constexpr OriginRule kOwnOrigin = OriginRule::kOwnOnPost;

// Inclusive bounds on a POST body's length.
constexpr BodyBounds kAccountBody{0, 8191};
constexpr BodyBounds kPreferencesBody{1, 32767};
constexpr BodyBounds kLibraryBody{1, 3999999};
// A song's names and a fix, or a search of at most 200 characters.
constexpr BodyBounds kLyricFixBody{1, 16383};

// Without body bounds the handler gets an empty object even for a POST, so these routes take their
// input from the request's parameters or query.
const Policy kReading{kGetPost, kAnyOrigin, std::nullopt};
const Policy kActing{kPost, kOwnOrigin, std::nullopt};

// Takes path and handler by value and moves them into the row. The match is exact unless a caller
// asks for a prefix.
RouteRow row(std::string path, const Policy& policy, RouteHandler handler,
             PathMatch match = PathMatch::kExact) {
  return {std::move(path), policy.methods,     policy.origin,
          policy.body,     std::move(handler), match};
}

}  // namespace

// The handlers hold plain pointers to the account and the runner, so both must outlive the
// returned rows and any copies of them.
std::vector<RouteRow> account_route_rows(SpotifyAccount& account,
                                         CommandRunner& runner) {
  const Policy sending{kPost, kOwnOrigin, kAccountBody};
  SpotifyAccount* a = &account;
  CommandRunner* run = &runner;
  // The prefix row must stay last. Placed first, it would also catch "/api/spotify/status" and
  // answer its GET with "Use POST". Its closing slash keeps it from catching "/api/spotify-apps",
  // which is listed later in the full table.
  return {
      // The sign-in page in the person's browser comes back here.
      row("/callback", kReading,
          [a](const Request& r, Json) {
            return spotify_callback_route(*a, r);
          }),
      row("/api/spotify/status", kReading,
          [a](const Request& r, Json) { return spotify_status_route(*a, r); }),
      row("/api/spotify/next", kReading,
          [a](const Request&, Json) { return spotify_next_route(*a); }),
      row("/api/spotify/client", sending,
          [a](const Request& r, Json body) {
            return spotify_client_route(*a, r, body);
          }),
      row("/api/spotify/connect", sending,
          [a, run](const Request& r, Json) {
            return spotify_connect_route(*a, *run, r);
          }),
      row("/api/spotify/disconnect", sending,
          [a](const Request& r, Json) {
            return spotify_disconnect_route(*a, r);
          }),
      // Any other account path: a GET is told to POST, a POST is unknown.
      row(
          "/api/spotify/", {kPost, kAnyOrigin, std::nullopt},
          [](const Request&, Json) { return refusal("Unknown request"); },
          PathMatch::kPrefix),
  };
}

std::vector<RouteRow> route_table(const RouteParts& p) {
  const Policy settings{kGetPost, kOwnOrigin, kPreferencesBody};
  const Policy library{kGetPost, kOwnOrigin, kLibraryBody};
  const Policy fixing{kPost, kOwnOrigin, kLyricFixBody};
  std::vector<RouteRow> rows = account_route_rows(p.account, p.runner);
  std::vector<RouteRow> rest = {
      // The person's settings and library.
      row("/api/library", library,
          [p](const Request& r, Json body) {
            return library_reply(p.store, r, std::move(body));
          }),
      row("/api/preferences", settings,
          [p](const Request& r, Json body) {
            return preferences_reply(p.store, r, body);
          }),

      // The player.
      row("/api/state", kReading,
          [p](const Request&, Json) { return state_reply(p.bridge); }),
      // Change notices as server-sent events: the page asks for the state
      // as soon as Spotify announces a change. Only our own page may hold
      // one of the few streams.
      row("/api/events",
          {Methods::kGetOnly, OriginRule::kOwnAlways, std::nullopt},
          [](const Request&, Json) { return event_stream_reply(); }),
      row("/api/lyrics", kReading,
          [p](const Request&, Json) {
            return lyrics_reply(p.bridge, p.store, p.lyrics);
          }),
      // The person's fixes: they change what is kept, so only our own page
      // may send them.
      row("/api/lyrics/offset", fixing,
          [p](const Request&, Json body) {
            return lyrics_offset_reply(p.lyric_fixes, body);
          }),
      row("/api/lyrics/search", fixing,
          [p](const Request&, Json body) {
            return lyrics_search_reply(p.lyrics_chooser, body);
          }),
      row("/api/lyrics/choose", fixing,
          [p](const Request&, Json body) {
            return lyrics_choose_reply(p.lyric_fixes, p.lyrics_chooser, body);
          }),
      row("/api/spotify-apps", kReading,
          [p](const Request&, Json) {
            return spotify_apps_reply(p.launcher, p.store);
          }),
      row("/api/control", kActing,
          [p](const Request& r, Json) { return control_reply(p.bridge, r); }),
      row("/api/seek", kActing,
          [p](const Request& r, Json) { return seek_reply(p.bridge, r); }),
      row("/api/volume", kActing,
          [p](const Request& r, Json) { return volume_reply(p.bridge, r); }),

      // Search, links and Spotify itself.
      row("/api/search", kReading,
          [p](const Request& r, Json) { return search_reply(p.search, r); }),
      row("/api/play-uri", kActing,
          [p](const Request& r, Json) {
            return play_uri_reply(p.launcher, r);
          }),
      row("/api/open", kActing,
          [p](const Request& r, Json) { return open_reply(p.launcher, r); }),
      row("/api/open-search", kActing,
          [p](const Request& r, Json) {
            return open_search_reply(p.launcher, r);
          }),
      row("/api/playlist", kReading,
          [p](const Request& r, Json) {
            return playlist_reply(p.http, p.outside_failures, r);
          }),
      row("/api/launch", kActing,
          [p](const Request&, Json) { return launch_reply(p.launcher); }),
      row("/api/fix-connection", kActing,
          [p](const Request&, Json) { return launch_reply(p.launcher); }),
      row("/api/diagnose", kReading,
          [p](const Request&, Json) {
            return diagnose_reply(p.launcher, p.probe, p.bridge);
          }),
  };
  rows.insert(rows.end(), std::make_move_iterator(rest.begin()),
              std::make_move_iterator(rest.end()));
  return rows;
}

}  // namespace quillmere
