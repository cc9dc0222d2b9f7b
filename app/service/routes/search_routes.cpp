/*
 * Answers a search request with the search's reply to `q` as JSON.
 */
#include "search_routes.h"

#include "track_search.h"

namespace quillmere {

Reply search_reply(TrackSearch& search, const Request& request) {
  return json_reply(search.search_response(request.param("q")));
}

}  // namespace quillmere
