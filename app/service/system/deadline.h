#pragma once

#include <algorithm>
#include <chrono>

namespace quillmere {

// The milliseconds left until a deadline, as poll() takes them: none once it
// has passed. Each caller picks the rounding its loop relies on.

// Rounded up, a wait never ends before the deadline, so a loop that waits
// again after waking does not spin through the last fraction of a
// millisecond.
inline int ms_until_rounded_up(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Truncated, less than a millisecond left counts as none, which the caller
// takes as the deadline reached.
inline int ms_until_truncated(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

}  // namespace quillmere
