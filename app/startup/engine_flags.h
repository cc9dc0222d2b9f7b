#pragma once

#include <string>
#include <string_view>

#include "desktop_accessibility.h"

namespace quillmere {

inline constexpr std::string_view kEngineFlagsVariable =
    "QTWEBENGINE_CHROMIUM_FLAGS";

// The engine's flags with the page's garbage-collection hook added when it is
// missing: the engine never reclaims the page's short-lived style and layout
// objects on its own, and the page calls gc() to keep its memory flat.
std::string flags_with_gc(std::string_view current);

// The engine's flags for this run: the garbage-collection hook as above and,
// with renderer accessibility on, the flag that has the engine build the
// page's accessibility tree (without it a screen reader finds the page
// empty). Flags the person set themselves are kept; one that already turns
// renderer accessibility on or off is their choice and nothing is added.
std::string engine_flags(std::string_view current,
                         RendererAccessibility accessibility);

// Applies engine_flags to the environment; must run before the Qt
// application exists (the engine reads the variable once) and before any
// thread starts (setenv is not safe against concurrent getenv).
void add_engine_flags_to_environment(RendererAccessibility accessibility);

}  // namespace quillmere
