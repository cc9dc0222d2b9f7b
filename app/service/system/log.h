#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "clock.h"

namespace quillmere {

// The application log: one time-stamped entry per call, never raising.
class Log {
 public:
  // Creates the log folder (with parents) for its owner only, and closes an
  // existing one to others; a failure only means later entries are lost. The
  // file is readable by its owner only: it holds what went wrong with the
  // person's sign-in and searches.
  explicit Log(std::filesystem::path file);

  void log(std::string_view message) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

// Text that came from outside (a query parameter, a web service's answer)
// is logged at most this many characters per entry, so no request can grow
// the log by more than a line.
inline constexpr size_t kOutsideTextCap = 300;

// `text` fit for one log entry: well-formed UTF-8 on one line, cut to
// kOutsideTextCap characters with "..." marking the cut.
std::string outside_text(std::string_view text);

// Lets one entry of a kind through per interval, so a page that repeats a
// failing request in a loop cannot fill the disk through the log.
class LogThrottle {
 public:
  LogThrottle(const Clock& clock, Clock::Duration interval)
      : clock_(clock), interval_(interval) {}

  // True when an entry may be written now; the next one then waits a full
  // interval.
  bool allow();

 private:
  const Clock& clock_;
  Clock::Duration interval_;
  std::mutex mutex_;
  bool used_ = false;
  Clock::TimePoint last_{};
};

// A log for failures that requests from outside can repeat at will (a web
// page asking in a loop): at most one entry per interval gets through.
class ThrottledLog {
 public:
  ThrottledLog(const Log& log, const Clock& clock, Clock::Duration interval)
      : log_(log), throttle_(clock, interval) {}

  void log(std::string_view message) const;

 private:
  const Log& log_;
  mutable LogThrottle throttle_;
};

// The interval of every throttled failure entry.
inline constexpr std::chrono::seconds kFailureLogInterval{1};

}  // namespace quillmere
