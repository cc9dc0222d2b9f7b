#pragma once

#include <optional>
#include <vector>

#include "player_bus.h"

struct sd_bus_message;

namespace quillmere {

// The player's bus messages read, no I/O: what its properties say, and what
// a signal says changed.

// The GetAll reply of org.mpris.MediaPlayer2.Player read the way playerctl
// reads the same properties; nothing when a value the snapshot needs is
// missing or of another kind.
std::optional<PlayerProperties> read_player_properties(sd_bus_message* m);

// What a PropertiesChanged signal (cursor after its interface name) says
// changed, each kind once; a signal that cannot be read still says that
// something changed.
std::vector<PlayerChange> changes_in_signal(sd_bus_message* m);

}  // namespace quillmere
