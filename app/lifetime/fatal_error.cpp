/*
 * Turns a failure nothing can recover from into text with a readable stack, then ends the process
 * with status 1. Uncaught exceptions come in through the terminate handler and explicit messages
 * through report_fatal. Both build their text with failure_with_trace and pass it to the installed
 * report, or to standard error alone when none is installed. Until install_fatal_report has run,
 * uncaught exceptions do not take this path.
 */
#include "fatal_error.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace quillmere {
namespace {

const FatalReport* installed_report = nullptr;

// "file(mangled+0x1f) [0x...]" with the C++ name made readable.
std::string readable_frame(const char* frame) {
  // For "app(_Z3foov+0x1f)", open is 3 and plus is 11, so the 7 characters between them are
  // demangled and the result is "app(foo()+0x1f)".
  std::string text(frame);
  size_t open = text.find('(');
  size_t plus = text.find('+', open == std::string::npos ? 0 : open);
  // A frame without a symbol, such as "app(+0x1f)", has nothing to demangle and stays as it is.
  if (open == std::string::npos || plus == std::string::npos ||
      plus == open + 1) {
    return text;
  }
  std::string mangled = text.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
      &std::free);
  // C names such as main are not mangled, so demangling fails and the raw frame is kept.
  if (status != 0 || !name) return text;
  return text.substr(0, open + 1) + name.get() + text.substr(plus);
}

std::string describe_current_exception() {
  std::exception_ptr current = std::current_exception();
  if (!current) return "terminate called without an active exception";
  // An exception_ptr gives no access to what it holds; rethrowing it here lets the handlers tell
  // the type.
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> type(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
        &std::free);
    return std::string("uncaught exception ") +
           (status == 0 && type ? type.get() : typeid(e).name()) + ": " +
           e.what();
  } catch (...) {
    return "uncaught exception of an unknown type";
  }
}

[[noreturn]] void on_terminate() {
  // Called at the throw itself when nothing catches, so the stack still
  // shows where the failure happened.
  std::string details = failure_with_trace(describe_current_exception());
  if (installed_report != nullptr) installed_report->fail(details);
  std::fputs(details.c_str(), stderr);
  std::_Exit(1);
}

}  // namespace

std::string stack_trace(int skip) {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  // The array and its strings are one malloc block, so a single free releases both. On failure it
  // is null and each frame prints as "?".
  std::unique_ptr<char*, decltype(&std::free)> symbols(
      ::backtrace_symbols(frames, count), &std::free);
  std::string trace = "Stack (innermost first):\n";
  for (int i = skip; i < count; ++i) {
    trace += "  #" + std::to_string(i - skip) + " ";
    trace += symbols ? readable_frame(symbols.get()[i]) : "?";
    trace += '\n';
  }
  return trace;
}

std::string failure_with_trace(std::string_view message) {
  std::string details(message);
  if (details.empty() || details.back() != '\n') details += '\n';
  // Unless inlined, the two innermost frames are stack_trace and this function.
  details += stack_trace(2);
  details.pop_back();  // the log and standard error add their own line end
  return details;
}

std::vector<std::string> error_window_args() {
  return {"kdialog", "--error", std::string(kStartFailedMessage), "--title",
          "Quillmere"};
}

void FatalReport::fail(std::string_view details) const {
  std::string text(details);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  log_.log("FATAL ERROR\n" + text);
  // Whether the window opens changes nothing: the log already has the story.
  (void)runner_.start_detached(error_window_args());
  std::fprintf(stderr, "quillmere: %s\n", text.c_str());
  // std::_Exit need not flush stdio buffers.
  std::fflush(stderr);
  std::_Exit(1);
}

void install_fatal_report(const FatalReport* report) {
  installed_report = report;
  std::set_terminate(on_terminate);
}

void report_fatal(const char* message) {
  // A string_view must not be built from a null pointer.
  std::string details = failure_with_trace(message != nullptr ? message : "");
  if (installed_report != nullptr) installed_report->fail(details);
  std::fputs(details.c_str(), stderr);
  std::_Exit(1);
}

}  // namespace quillmere
