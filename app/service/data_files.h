#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "http_types.h"
#include "result.h"

namespace quillmere {

// Writes `content` to `dir/name` through the fixed temporary `dir/temp_name`
// so a reader sees the old file or the new one, never half of one. The
// folder is created first; the file gets mode 0600. On failure the temporary
// file is removed and the old file is left whole.
[[nodiscard]] Status write_file_atomically(const std::filesystem::path& dir,
                                           std::string_view name,
                                           std::string_view temp_name,
                                           std::string_view content);

// The parsed JSON of a file, or nothing when it is missing, unreadable or
// not valid UTF-8 JSON.
std::optional<Json> read_json_file(const std::filesystem::path& file);

// The stored form: 2-space indentation, UTF-8 as it is, no final newline.
std::string stored_json(const Json& value);

}  // namespace quillmere
