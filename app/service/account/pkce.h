#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace quillmere {

// Base64 with the URL-safe alphabet and no "=" padding.
std::string base64url(std::string_view bytes);

// The PKCE S256 challenge for a verifier: base64url(SHA-256(verifier)).
std::string code_challenge(std::string_view verifier);

// `count` bytes from the system's cryptographically secure source, as
// base64url text; fails only when that source is unavailable.
[[nodiscard]] Result<std::string> random_base64url(size_t count);

}  // namespace quillmere
