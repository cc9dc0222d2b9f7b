#pragma once

#include "http_types.h"
#include "process.h"
#include "spotify_account.h"

namespace quillmere {

// The account's routes: the request in, the reply out. The route table
// checks the method, the Origin and the body (for the POST routes) before these
// run.

// /callback: Spotify's return from its consent page; an HTML page.
Reply spotify_callback_route(SpotifyAccount& account, const Request& request);
Reply spotify_status_route(const SpotifyAccount& account,
                           const Request& request);
Reply spotify_next_route(SpotifyAccount& account);
// {"clientId": "..."}
Reply spotify_client_route(SpotifyAccount& account, const Request& request,
                           const Json& body);
// Begins a sign-in and opens it in the person's browser.
Reply spotify_connect_route(SpotifyAccount& account, CommandRunner& runner,
                            const Request& request);
Reply spotify_disconnect_route(SpotifyAccount& account, const Request& request);

}  // namespace quillmere
