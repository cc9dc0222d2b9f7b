/*
 * Adds the garbage-collection flag to the engine's flags and stores them in the process
 * environment.
 */
#include "engine_flags.h"

#include <cstdlib>

#include "process.h"
#include "text.h"

namespace quillmere {

std::string flags_with_gc(std::string_view current) {
  if (current.find("--expose-gc") != std::string_view::npos) {
    return std::string(current);
  }
  std::string flags(current);
  flags += " --js-flags=--expose-gc";
  // With no flags before, the appended text starts with a space, which trim removes.
  return trim(flags);
}

void add_gc_flag_to_environment() {
  const std::string name(kEngineFlagsVariable);
  const char* current = std::getenv(name.c_str());
  std::string_view old = current != nullptr ? current : "";
  std::string flags = flags_with_gc(old);
  // Flags that already hold the hook come back unchanged, so the variable is left alone.
  if (current != nullptr && flags == old) return;
  ::setenv(name.c_str(), flags.c_str(), 1);
}

}  // namespace quillmere
