#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "http_types.h"
#include "process.h"

namespace quillmere::testing {

// The path of the built fake-spotify program.
std::string fake_spotify_program();

// One fake-spotify process on the current session bus, steered through its
// control interface with busctl. Stopped and reaped when destroyed.
class FakeSpotifyProcess {
 public:
  // Starts the program with `args` and waits until it answers; the test fails
  // (and `running()` is false) when it does not.
  explicit FakeSpotifyProcess(std::vector<std::string> args = {});
  ~FakeSpotifyProcess();
  FakeSpotifyProcess(const FakeSpotifyProcess&) = delete;
  FakeSpotifyProcess& operator=(const FakeSpotifyProcess&) = delete;

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Calls a control method: `signature` and `args` as busctl takes them.
  [[nodiscard]] RunOutput call(const std::string& method,
                               const std::string& signature = "",
                               const std::vector<std::string>& args = {});
  // The player's own account of what it publishes (name, status, index,
  // title, artist, album, url, art, lyrics, length, position, volume, ...).
  Json describe();
  // Asks it to quit and waits for the process to end.
  void quit();
  // Waits up to `wait_ms` for the process to end on its own; gives its wait
  // status, or nothing while it still runs.
  std::optional<int> ended_within(int wait_ms);

 private:
  void reap(int wait_ms);

  pid_t pid_ = -1;
  int status_ = 0;
  PosixCommandRunner runner_;
};

// Records a process that must not outlive the test run, for the wrapper that
// checks afterwards (see on_private_bus.sh).
void record_process(const std::string& kind, pid_t pid);

// Refuses to run on anybody's real session bus, and records the private
// bus's daemon so the wrapper (on_private_bus.sh) can check it is gone
// afterwards. Register it with ::testing::AddGlobalTestEnvironment.
class PrivateBus : public ::testing::Environment {
 public:
  void SetUp() override;
};

}  // namespace quillmere::testing
