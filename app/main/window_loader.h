#pragma once

#include <filesystem>

#include "result.h"
#include "window_module.h"

namespace quillmere {

// Opens the window module, and with it the Qt libraries it needs, and finds
// its entry point. The error is the loader's own account of what is missing.
[[nodiscard]] Result<WindowEntry> load_window_module(
    const std::filesystem::path& file);

}  // namespace quillmere
