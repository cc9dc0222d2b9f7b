#pragma once

#include <cstdio>
#include <cstdlib>

namespace quillmere::fuzz {

// A property every input must keep; a broken one is a finding: libFuzzer
// keeps the input as a crash and the run fails.
inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

}  // namespace quillmere::fuzz
