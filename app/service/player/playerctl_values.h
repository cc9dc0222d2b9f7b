#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// Values the way playerctl prints and takes them, independent of the process
// locale (the window's toolkit sets one, and playerctl wants a point).

// `value` with exactly three decimals, as playerctl takes a position or a
// volume.
std::string three_decimals(double value);

// `value` with six decimals, as playerctl prints a position or a volume
// ("%f").
std::string six_decimals(double value);

// A volume as playerctl takes it and the page shows it: from 0 to 1.
double clamp_volume(double value);

// True when `text` is a D-Bus object path.
bool is_object_path(std::string_view text);
// A track id as playerctl prints an object path (in single quotes), bare.
std::string_view unquoted(std::string_view text);

}  // namespace quillmere
