// Settings validation on any JSON a page may send: what it accepts holds only
// known keys, each of its default's kind, and validates again unchanged; what
// it refuses comes with a message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_require.h"
#include "json_text.h"
#include "settings_table.h"

namespace {

using quillmere::Json;
using quillmere::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = quillmere::parse_json(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;

  auto valid = quillmere::validate_settings(*parsed);
  if (!valid) {
    require(!valid.error().empty(), "a refusal without a message");
    return 0;
  }
  require(valid->is_object(), "validated settings are not an object");
  const Json& defaults = quillmere::default_settings();
  for (const auto& [key, value] : valid->items()) {
    require(defaults.contains(key), "a key outside the table was kept");
    require(value.type() == defaults[key].type(),
            "a validated setting is not of its default's kind");
  }
  auto again = quillmere::validate_settings(*valid);
  require(again.ok(), "validated settings are refused the second time");
  require(*again == *valid, "validated settings change when validated again");
  return 0;
}
