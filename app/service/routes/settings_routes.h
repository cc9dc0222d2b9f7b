#pragma once

#include "http_types.h"

namespace quillmere {

class SettingsStore;

// GET reads, POST saves then reads: the settings with the setup flag, and
// the liked songs with the saved playlists.
Reply preferences_reply(SettingsStore& store, const Request& request,
                        const Json& body);
Reply library_reply(SettingsStore& store, const Request& request, Json body);

}  // namespace quillmere
