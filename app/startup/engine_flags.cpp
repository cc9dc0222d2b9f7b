/*
 * Builds the engine's flag text by appending to what the environment already holds, and writes it
 * back only when it changed. Existing flags are looked for as plain substrings, so a longer word
 * containing a flag's name counts too.
 */
#include "engine_flags.h"

#include <cstdlib>

#include "process.h"
#include "text.h"

namespace quillmere {

namespace {

constexpr std::string_view kForceAccessibility =
    "--force-renderer-accessibility";
constexpr std::string_view kDisableAccessibility =
    "--disable-renderer-accessibility";

bool names_renderer_accessibility(std::string_view flags) {
  return flags.find(kForceAccessibility) != std::string_view::npos ||
         flags.find(kDisableAccessibility) != std::string_view::npos;
}

}  // namespace

std::string flags_with_gc(std::string_view current) {
  if (current.find("--expose-gc") != std::string_view::npos) {
    return std::string(current);
  }
  // Empty flags become " --js-flags=--expose-gc", and the trim drops the leading space.
  std::string flags(current);
  flags += " --js-flags=--expose-gc";
  return trim(flags);
}

std::string engine_flags(std::string_view current,
                         RendererAccessibility accessibility) {
  std::string flags = flags_with_gc(current);
  if (accessibility == RendererAccessibility::kOff ||
      names_renderer_accessibility(flags)) {
    return flags;
  }
  flags += ' ';
  flags += kForceAccessibility;
  return flags;
}

void add_engine_flags_to_environment(RendererAccessibility accessibility) {
  const std::string name(kEngineFlagsVariable);
  const char* current = std::getenv(name.c_str());
  std::string_view old = current != nullptr ? current : "";
  // old views the environment's own storage; the result is a separate string, so it stays valid
  // while setenv replaces the variable.
  std::string flags = engine_flags(old, accessibility);
  if (current != nullptr && flags == old) return;
  ::setenv(name.c_str(), flags.c_str(), 1);
}

}  // namespace quillmere
