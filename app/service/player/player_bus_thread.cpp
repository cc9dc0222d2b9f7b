#include "player_bus_thread.h"

#include <algorithm>
#include <future>

#include "player_names.h"

namespace quillmere {

using SteadyTime = std::chrono::steady_clock;

struct PlayerBusThread::Job {
  SteadyTime::time_point end;
  std::promise<BusResult<BusReading>> answer;
};

namespace {

std::chrono::milliseconds left_until(SteadyTime::time_point end,
                                     std::chrono::milliseconds cap) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      end - SteadyTime::now());
  return std::clamp(left, std::chrono::milliseconds(0), cap);
}

BusError out_of_time() {
  return BusError{BusFault::kNoAnswer, "the bus did not answer in time"};
}

}  // namespace

PlayerBusThread::PlayerBusThread(std::unique_ptr<PlayerBus> bus,
                                 BusLimits limits)
    : bus_(std::move(bus)), limits_(limits), thread_([this] { serve(); }) {}

PlayerBusThread::~PlayerBusThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

BusResult<BusReading> PlayerBusThread::read_player() {
  auto job = std::make_shared<Job>();
  job->end = SteadyTime::now() + limits_.list + limits_.properties;
  std::future<BusResult<BusReading>> answer = job->answer.get_future();
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(job);
  }
  wake_.notify_one();
  if (answer.wait_until(job->end) != std::future_status::ready) {
    return out_of_time();
  }
  return answer.get();
}

void PlayerBusThread::serve() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // A job whose asker gave up behind a stuck call is not asked at all.
    if (SteadyTime::now() >= job->end) {
      job->answer.set_value(out_of_time());
      continue;
    }
    job->answer.set_value(read_until(job->end));
  }
  std::lock_guard lock(mutex_);
  for (auto& job : jobs_) job->answer.set_value(out_of_time());
}

BusResult<BusReading> PlayerBusThread::read_until(SteadyTime::time_point end) {
  auto names = bus_->list_names(left_until(end, limits_.list));
  if (!names.ok()) return names.error();
  BusReading reading;
  reading.players = spotify_players_on_bus(names.value());
  BusError last = out_of_time();
  for (const auto& player : reading.players) {
    auto left = left_until(end, limits_.properties);
    if (left.count() == 0) return out_of_time();
    auto props =
        bus_->player_properties(std::string(kMprisPrefix) + player, left);
    if (props.ok()) {
      reading.player = player;
      reading.properties = std::move(props.value());
      return reading;
    }
    // A name that does not answer may be a stale registration before the
    // live one; anything else ends the reading.
    if (props.error().fault != BusFault::kNoAnswer) return props.error();
    last = props.error();
  }
  if (!reading.players.empty()) return last;
  return reading;
}

}  // namespace quillmere
