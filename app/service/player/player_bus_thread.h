#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "player_bus.h"
#include "wake_event.h"

namespace quillmere {

// Time limits of one reading; time spent waiting behind an earlier reading
// counts against them.
struct BusLimits {
  std::chrono::milliseconds list{2500};
  std::chrono::milliseconds properties{2500};
};

// How long the thread waits before asking again to listen for changes,
// after there was no bus or it would not listen.
inline constexpr std::chrono::milliseconds kWatchRetry{2000};

// The one thread that owns the bus connection. Request threads hand it
// readings and wait at most the reading's limits, whatever the bus does.
// With a change sink, the thread also listens between readings for the
// player's change signals and passes them on as they arrive.
class PlayerBusThread {
 public:
  // Throws std::system_error when the thread or its wake-up cannot be made.
  explicit PlayerBusThread(std::unique_ptr<PlayerBus> bus,
                           BusLimits limits = {}, ChangeSink changes = {});
  ~PlayerBusThread();
  PlayerBusThread(const PlayerBusThread&) = delete;
  PlayerBusThread& operator=(const PlayerBusThread&) = delete;

  // Lists the bus names, then asks Spotify's players in order for their
  // properties: those of the first that answers, or nothing when the bus
  // has no Spotify player.
  [[nodiscard]] BusResult<std::optional<PlayerProperties>> read_player();

 private:
  struct Job;
  void serve();
  // Waits for a job, a stop or the bus; handles what the bus brought.
  void idle();
  BusResult<std::optional<PlayerProperties>> read_until(
      std::chrono::steady_clock::time_point end);

  std::unique_ptr<PlayerBus> bus_;
  BusLimits limits_;
  ChangeSink changes_;
  std::chrono::steady_clock::time_point next_watch_;
  WakeEvent wake_;  // readable while a job or a stop waits
  std::mutex mutex_;
  std::deque<std::shared_ptr<Job>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quillmere
