// Stand-ins for the launcher's side effects: a computer with made-up
// installations and a runner whose Spotify, track key and background opens
// the test steers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "account_fakes.h"
#include "process.h"
#include "system_probe.h"

namespace quillmere::testing {

// Paths are compared as text, so a test must spell them just as the launcher builds them. A
// directory also counts as existing without being listed in files, and an unknown program gives an
// empty string.
class FakeProbe final : public SystemProbe {
 public:
  std::string find_program(std::string_view name) const override {
    auto it = programs.find(std::string(name));
    return it == programs.end() ? std::string() : it->second;
  }
  bool is_directory(const std::filesystem::path& path) const override {
    return directories.count(path.string()) > 0;
  }
  bool exists(const std::filesystem::path& path) const override {
    return files.count(path.string()) > 0 || is_directory(path);
  }

  std::map<std::string, std::string> programs;
  std::set<std::string> directories;
  std::set<std::string> files;
};

// How a background open behaves: when it ends (on the fake clock), its exit
// status and error text. What happened to it is kept after the handle goes.
struct ChildScript {
  std::optional<Clock::Duration> ends_after;  // none: runs until killed
  bool exit_zero = true;
  std::string error;
};

struct ChildRecord {
  std::vector<std::string> args;
  bool killed = false;
};

// The record is shared with the runner, so a test can still see whether the child was killed after
// the launcher has dropped its handle. The clock is held by reference and must outlive the child.
class FakeChild final : public BackgroundChild {
 public:
  FakeChild(const FakeClock& clock, ChildScript script,
            std::shared_ptr<ChildRecord> record)
      : clock_(clock),
        script_(std::move(script)),
        record_(std::move(record)),
        started_(clock.now()) {}
  ~FakeChild() override {
    // Dropping the handle of a running child marks it as killed; one that has already ended keeps
    // its record unchanged.
    if (running()) kill();
  }
  bool running() override {
    if (record_->killed) return false;
    // The end is exclusive: with ends_after at 5 seconds the child runs at 4.9 and has ended at
    // exactly 5.
    return !script_.ends_after || clock_.now() - started_ < *script_.ends_after;
  }
  bool exited_zero() const override {
    // A killed child does not count as a success, even if its script says it exits with zero.
    return !record_->killed && script_.exit_zero;
  }
  std::string error_text() override { return script_.error; }
  void kill() override { record_->killed = true; }

 private:
  const FakeClock& clock_;
  ChildScript script_;
  std::shared_ptr<ChildRecord> record_;
  Clock::TimePoint started_;
};

// playerctl answers come from `player_up` and `track_key`; starts and
// background children are recorded.
class LaunchRunner final : public CommandRunner {
 public:
  explicit LaunchRunner(const FakeClock& clock) : clock_(clock) {}

  RunOutput run(const std::vector<std::string>& args,
                std::chrono::milliseconds limit) override {
    std::string line;
    for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
    std::function<std::string()> key;
    {
      // The lock covers the log and the steering fields but ends before key() is called. The
      // callback may therefore use count_runs(), which would deadlock on this non-recursive mutex
      // if it were still held.
      std::lock_guard guard(mutex_);
      runs.push_back(line);
      // A repeated command overwrites its entry, so limits holds the latest limit for each line
      // while runs keeps every call.
      limits[line] = limit;
      key = track_key;
      // This is a one-way switch: once the time is reached, player_up stays true until a test
      // resets both fields.
      if (player_up_at && clock_.now() >= *player_up_at) player_up = true;
      if (line == "flatpak info com.spotify.Client") return {"", flatpak_info};
      if (player_up && line == "playerctl -l") return {players, true};
      if (player_up && line.starts_with("playerctl -p ") &&
          line.ends_with(" status")) {
        return {"Playing", true};
      }
      // The track key is answered for any player name and regardless of player_up, so a test can
      // steer the two separately. An unset callback or an empty key gives the default RunOutput.
      if (line.starts_with("playerctl -p ") &&
          line.ends_with(
              " metadata --format {{mpris:trackid}} {{xesam:url}}")) {
        if (!key) return {};
      } else {
        return {};
      }
    }
    std::string value = key();
    if (value.empty()) return {};
    return {value, true};
  }

  Status start_detached(const std::vector<std::string>& args) override {
    std::lock_guard guard(mutex_);
    // The start is recorded before the scripted error is returned, so failed attempts show up in
    // the list too.
    detached.push_back(args);
    if (start_error.empty()) return success();
    return failure(start_error);
  }
  Status start(const std::vector<std::string>& args) override {
    std::lock_guard guard(mutex_);
    attached.push_back(args);
    if (start_error.empty()) return success();
    return failure(start_error);
  }
  Result<std::unique_ptr<BackgroundChild>> spawn(
      const std::vector<std::string>& args) override {
    std::lock_guard guard(mutex_);
    auto record = std::make_shared<ChildRecord>();
    record->args = args;
    // A failed spawn leaves a record as well, so the number of children counts attempts.
    children.push_back(record);
    if (!spawn_error.empty()) return failure(spawn_error);
    // The script is copied into the child, so changing it later affects the next spawn and not
    // those already running.
    return std::unique_ptr<BackgroundChild>(
        std::make_unique<FakeChild>(clock_, child, record));
  }

  size_t count_runs(const std::string& line) const {
    std::lock_guard guard(mutex_);
    return static_cast<size_t>(std::count(runs.begin(), runs.end(), line));
  }

  mutable std::mutex mutex_;
  bool player_up = false;
  std::optional<Clock::TimePoint> player_up_at;
  std::string players = "spotify";
  bool flatpak_info = false;
  std::string start_error;
  std::string spawn_error;
  ChildScript child;
  std::function<std::string()> track_key;

  std::vector<std::string> runs;
  std::map<std::string, std::chrono::milliseconds> limits;
  std::vector<std::vector<std::string>> detached;
  std::vector<std::vector<std::string>> attached;
  std::vector<std::shared_ptr<ChildRecord>> children;

 private:
  const FakeClock& clock_;
};

}  // namespace quillmere::testing
