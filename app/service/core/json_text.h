#pragma once

// JSON as the service stores and answers it; no HTTP here, so the settings
// store and the window use it without the reply code.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "result.h"

namespace quillmere {

// Member order is kept: validation goes through a body in order, and stored
// entries come back exactly as they were sent.
using Json = nlohmann::ordered_json;

// JSON text with every non-ASCII character as a \u escape.
std::string to_ascii_json(const Json& value);

// Parses JSON text, refusing nesting deeper than any real request needs.
[[nodiscard]] Result<Json> parse_json(std::string_view text);

}  // namespace quillmere
