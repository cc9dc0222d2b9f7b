/*
 * Looks members up in parsed JSON without throwing: the text, object and array readers all go
 * through one lookup that yields null for whatever is absent.
 */
#include "json_members.h"

namespace quillmere {

std::string text_of(const Json& object, std::string_view member) {
  const Json& value = member_or_null(object, member);
  return value.is_string() ? value.get<std::string>() : std::string();
}

const Json& member_or_null(const Json& object, std::string_view member) {
  // Shared by all misses, so the returned reference stays valid; a hit refers into `object` and
  // lives only as long as that does.
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(member);
  return it == object.end() ? kNull : *it;
}

const Json* object_member(const Json& object, std::string_view member) {
  const Json& value = member_or_null(object, member);
  return value.is_object() ? &value : nullptr;
}

const Json* array_member(const Json* object, std::string_view member) {
  if (object == nullptr) return nullptr;
  const Json& value = member_or_null(*object, member);
  return value.is_array() ? &value : nullptr;
}

}  // namespace quillmere
