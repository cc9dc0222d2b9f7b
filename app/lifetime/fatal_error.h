#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "log.h"
#include "process.h"

namespace quillmere {

inline constexpr std::string_view kStartFailedMessage =
    "Quillmere failed to start. Check ~/.cache/quillmere/native-window.log";

// The stack of the calling thread, innermost frame first, one frame a line;
// `skip` leaves out that many frames of the caller's own reporting code.
std::string stack_trace(int skip = 1);

// The message followed by the stack at the point of the call.
std::string failure_with_trace(std::string_view message);

// The arguments of the error window shown when the program cannot start.
std::vector<std::string> error_window_args();

// What happens to a failure nothing can recover from: it is logged, an error
// window is opened without waiting for it, the details go to standard error
// and the process ends with status 1.
class FatalReport {
 public:
  FatalReport(const Log& log, CommandRunner& runner)
      : log_(log), runner_(runner) {}

  [[noreturn]] void fail(std::string_view details) const;

 private:
  const Log& log_;
  CommandRunner& runner_;
};

// Routes every failure that would otherwise end the process abnormally (an
// exception nobody catches, a fatal message from the window module) to
// `report`, which must outlive the process's threads.
void install_fatal_report(const FatalReport* report);

// For the window module: a fatal failure described by `message`, reported
// with the stack at this point. Does not return.
[[noreturn]] void report_fatal(const char* message);

}  // namespace quillmere
