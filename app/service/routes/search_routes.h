#pragma once

#include "http_types.h"

namespace quillmere {

class TrackSearch;

// GET or POST /api/search with the parameter `q`.
Reply search_reply(TrackSearch& search, const Request& request);

}  // namespace quillmere
