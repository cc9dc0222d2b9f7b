#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player_bus.h"

namespace quillmere {

// What the bus says about Spotify's player at one moment.
struct BusReading {
  // Spotify's player names on the bus, best first.
  std::vector<std::string> players;
  // The first of them that answered, and its properties; empty when
  // `players` is.
  std::string player;
  PlayerProperties properties;
};

// Time limits of one reading; time spent waiting behind an earlier reading
// counts against them.
struct BusLimits {
  std::chrono::milliseconds list{2500};
  std::chrono::milliseconds properties{2500};
};

// The one thread that owns the bus connection. Request threads hand it
// readings and wait at most the reading's limits, whatever the bus does.
class PlayerBusThread {
 public:
  explicit PlayerBusThread(std::unique_ptr<PlayerBus> bus,
                           BusLimits limits = {});
  ~PlayerBusThread();
  PlayerBusThread(const PlayerBusThread&) = delete;
  PlayerBusThread& operator=(const PlayerBusThread&) = delete;

  // Lists the bus names, then asks Spotify's players in order for their
  // properties until one answers.
  [[nodiscard]] BusResult<BusReading> read_player();

 private:
  struct Job;
  void serve();
  BusResult<BusReading> read_until(std::chrono::steady_clock::time_point end);

  std::unique_ptr<PlayerBus> bus_;
  BusLimits limits_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quillmere
