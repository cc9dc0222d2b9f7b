#pragma once

#include <chrono>

namespace quillmere::testing {

// The build's QUILLMERE_TEST_TIME_SCALE: sanitized builds run several times
// slower, so the suites' own waits grow with it.
inline constexpr int kTestTimeScale = QUILLMERE_TEST_TIME_SCALE;

// How long a test waits for something it expects to happen. Only the test's
// own patience: a limit the product keeps is never scaled.
template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> patience(
    std::chrono::duration<Rep, Period> wait) {
  return wait * kTestTimeScale;
}

}  // namespace quillmere::testing
