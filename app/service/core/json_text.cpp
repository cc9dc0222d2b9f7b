#include "json_text.h"

#include <stdexcept>

namespace quillmere {
namespace {

// Nothing the page sends nests deeper; a deeper body is an attack on the
// parser's memory, not a request.
constexpr int kMaxJsonDepth = 256;

}  // namespace

std::string to_ascii_json(const Json& value) {
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

Result<Json> parse_json(std::string_view text) {
  // The JSON reader stops at a NUL as if the text ended there, so a value
  // followed by a NUL and anything at all would pass. JSON text never holds
  // a raw NUL, not even inside a string.
  if (text.find('\0') != std::string_view::npos) {
    return failure("JSON text holds a NUL byte");
  }
  bool too_deep = false;
  Json::parser_callback_t guard = [&too_deep](int depth, Json::parse_event_t,
                                              Json&) {
    if (depth > kMaxJsonDepth) {
      too_deep = true;
      throw std::runtime_error("nested too deeply");
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), guard);
  } catch (const std::exception& e) {
    if (too_deep) return failure("JSON nested too deeply");
    return failure(e.what());
  }
}

}  // namespace quillmere
