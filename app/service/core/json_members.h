#pragma once

#include <string>
#include <string_view>

#include "json_text.h"

namespace quillmere {

// Members of JSON that came from outside (Spotify, the catalogues, the
// account file), read without throwing: a member of the wrong kind counts
// as missing.

// A member that is text, or empty text for anything else.
std::string text_of(const Json& object, std::string_view member);

// A member whatever its kind, or null when `object` has none.
const Json& member_or_null(const Json& object, std::string_view member);

// A member that is an object or an array, or nullptr for anything else.
const Json* object_member(const Json& object, std::string_view member);
const Json* array_member(const Json* object, std::string_view member);

}  // namespace quillmere
