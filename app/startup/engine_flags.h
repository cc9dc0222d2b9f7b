#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

inline constexpr std::string_view kEngineFlagsVariable =
    "QTWEBENGINE_CHROMIUM_FLAGS";

// The engine's flags with the page's garbage-collection hook added when it is
// missing: the engine never reclaims the page's short-lived style and layout
// objects on its own, and the page calls gc() to keep its memory flat.
std::string flags_with_gc(std::string_view current);

// Applies flags_with_gc to the environment; must run before the Qt
// application exists (the engine reads the variable once) and before any
// thread starts (setenv is not safe against concurrent getenv).
void add_gc_flag_to_environment();

}  // namespace quillmere
