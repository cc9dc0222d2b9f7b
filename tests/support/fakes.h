#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "clock.h"
#include "process.h"

namespace quillmere::testing {

// A clock that only moves when told to (or when something sleeps on it), so
// expiries and debounces are tested without waiting.
class FakeClock final : public Clock {
 public:
  TimePoint now() const override { return TimePoint(Duration(ticks_.load())); }
  void sleep_for(Duration d) const override { advance(d); }
  void advance(Duration d) const { ticks_ += d.count(); }

 private:
  mutable std::atomic<Duration::rep> ticks_{
      Duration(std::chrono::hours(1)).count()};
};

// For code under test that must not start anything.
class NoCommands final : public CommandRunner {
 public:
  RunOutput run(const std::vector<std::string>&,
                std::chrono::milliseconds) override {
    return {};
  }
  Status start_detached(const std::vector<std::string>&) override {
    return failure("no commands here");
  }
};

}  // namespace quillmere::testing
