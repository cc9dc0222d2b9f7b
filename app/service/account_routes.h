#pragma once

#include "http_types.h"
#include "process.h"
#include "spotify_account.h"

namespace quillmere {

inline constexpr BodyBounds kAccountBody{0, 8191};

// The account's routes: the request in, the reply out. The methods, the
// Origin and the body (read within kAccountBody for the POST routes and
// handed over as `body`) are checked before these run.

// GET /callback: Spotify's return from its consent page; an HTML page.
Reply spotify_callback_route(SpotifyAccount& account, const Request& request,
                             const Json& body);
Reply spotify_status_route(SpotifyAccount& account, const Request& request,
                           const Json& body);
Reply spotify_next_route(SpotifyAccount& account, const Request& request,
                         const Json& body);
// POST {"clientId": "..."}
Reply spotify_client_route(SpotifyAccount& account, const Request& request,
                           const Json& body);
// POST: begins a sign-in and opens it in the person's browser.
Reply spotify_connect_route(SpotifyAccount& account, CommandRunner& runner,
                            const Request& request, const Json& body);
Reply spotify_disconnect_route(SpotifyAccount& account, const Request& request,
                               const Json& body);

// TEMPORARY, until the route table answers these paths itself: /callback and
// every path under /api/spotify/, with the method rule ("Use POST") and the
// body check the table will apply per row.
Reply account_route(SpotifyAccount& account, CommandRunner& runner,
                    const Request& request);

}  // namespace quillmere
