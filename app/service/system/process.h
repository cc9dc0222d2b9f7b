#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "result.h"

namespace quillmere {

inline constexpr std::chrono::milliseconds kDefaultRunLimit{2500};

// From now on every child gets the environment as it is at this call,
// whatever the program later changes in its own: the window's toolkit sets
// and removes variables on its thread while service threads start children,
// and the person's programs must see the person's environment. Call once,
// before any thread starts; until then children get the current one.
void freeze_child_environment();

// What a finished child command gave back.
struct RunOutput {
  std::string output;  // standard output, trimmed; empty on any failure
  bool ok = false;     // exit status 0
};

// A child left running in the background that we watch and may end. The
// handle owns it: a child still running when the handle goes is killed, and
// every child is reaped.
class BackgroundChild {
 public:
  virtual ~BackgroundChild() = default;
  // False once it has ended.
  virtual bool running() = 0;
  // Once ended: whether its exit status was 0.
  virtual bool exited_zero() const = 0;
  // What it wrote to standard error so far (capped).
  virtual std::string error_text() = 0;
  // Ends it now and waits for it.
  virtual void kill() = 0;
};

// Starts child commands from argument lists, never through a shell.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;

  // Runs to completion within `limit`; a child still running then is killed.
  // Output is returned even for a non-zero exit; a child that cannot start,
  // times out or prints text that is not UTF-8 gives empty text and false.
  virtual RunOutput run(const std::vector<std::string>& args,
                        std::chrono::milliseconds limit = kDefaultRunLimit) = 0;

  // Starts a program in a session of its own with its output discarded and
  // does not wait for it. The error is the system's reason it did not start.
  [[nodiscard]] virtual Status start_detached(
      const std::vector<std::string>& args) = 0;

  // Starts a program in our own session with its output discarded and does
  // not wait for it (it still sees an interrupt meant for our terminal).
  [[nodiscard]] virtual Status start(const std::vector<std::string>& args) {
    return start_detached(args);
  }

  // Starts a program in a session of its own with standard output discarded
  // and standard error captured, and hands back its handle.
  [[nodiscard]] virtual Result<std::unique_ptr<BackgroundChild>> spawn(
      const std::vector<std::string>& args);
};

// The real runner, on posix_spawn. Children get nothing open above standard
// error and default signal handling, so they never hold our sockets.
class PosixCommandRunner final : public CommandRunner {
 public:
  RunOutput run(const std::vector<std::string>& args,
                std::chrono::milliseconds limit = kDefaultRunLimit) override;
  [[nodiscard]] Status start_detached(
      const std::vector<std::string>& args) override;
  [[nodiscard]] Status start(const std::vector<std::string>& args) override;
  [[nodiscard]] Result<std::unique_ptr<BackgroundChild>> spawn(
      const std::vector<std::string>& args) override;
};

}  // namespace quillmere
