#pragma once

#include <chrono>
#include <thread>

namespace quillmere {

// Monotonic time for every limit, debounce and expiry; a seam so tests can
// move time without waiting.
class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual void sleep_for(Duration d) const = 0;
};

class SteadyClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(Duration d) const override { std::this_thread::sleep_for(d); }
};

}  // namespace quillmere
