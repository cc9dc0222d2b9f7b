#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "change_feed.h"
#include "player_link.h"
#include "wake_event.h"

namespace quillmere {

class SpotifyBridge;

// The PlayerLink of the service: snapshots and commands through the bridge
// the routes use, on two threads of its own (made when first needed), so a
// player that takes its full time to answer a command delays no snapshot,
// and the asker never waits for either.
class DesktopPlayer final : public PlayerLink {
 public:
  // Without a feed (no bus to hear changes on) the snapshot is read once
  // when following starts.
  DesktopPlayer(const SpotifyBridge& bridge,
                std::shared_ptr<ChangeFeed> changes);
  // Stops both threads; a command under way is waited for.
  ~DesktopPlayer() override;
  DesktopPlayer(const DesktopPlayer&) = delete;
  DesktopPlayer& operator=(const DesktopPlayer&) = delete;

  void follow(SnapshotCallback on_snapshot) override;
  void leave() override;
  void command(std::string cmd, CommandCallback done) override;

 private:
  struct Order {
    std::string cmd;
    CommandCallback done;
    std::uint64_t round;  // the follow() it was given under
  };

  void start_reading();
  void read_changes();
  [[nodiscard]] bool wait_for_change();
  void deliver_snapshot(const std::string& snapshot);
  void run_commands();
  void answer(const Order& order, const std::string& failure);

  const SpotifyBridge& bridge_;
  std::shared_ptr<ChangeFeed> feed_;
  std::unique_ptr<ChangeReader> changes_;  // the reading thread's own

  // Held while a callback runs, so leave() returns only once none does.
  std::mutex callbacks_;
  SnapshotCallback on_snapshot_;  // under callbacks_
  std::uint64_t round_ = 0;       // under callbacks_: follow()s so far
  bool following_ = false;        // under callbacks_

  std::mutex mutex_;
  std::condition_variable orders_ready_;
  std::deque<Order> orders_;  // under mutex_
  bool read_now_ = false;     // under mutex_
  bool stopping_ = false;     // under mutex_
  WakeEvent wake_;            // the reading thread's
  std::thread reader_;
  std::thread commander_;
};

}  // namespace quillmere
