#pragma once

#include "json_text.h"
#include "result.h"

namespace quillmere {

// The defaults of every setting, in the table's fixed order.
const Json& default_settings();

// The first check of a settings change, without saving: the message of the
// first refused member, or the accepted members. Keys outside the table are
// dropped without a message.
[[nodiscard]] Result<Json> validate_settings(const Json& values);

}  // namespace quillmere
