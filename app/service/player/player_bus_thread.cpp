/*
 * Runs the bus work on one thread while askers wait on a future. read_player() queues a Job and
 * signals the wake-up; serve() takes jobs in order and answers them through read_until(). With an
 * empty queue it goes to idle(), where one poll covers both the wake-up and the bus. The mutex
 * guards the queue and the stop flag; the bus and next_watch_ belong to the thread once it runs
 * and so need no lock.
 */
#include "player_bus_thread.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <future>

#include "player_names.h"

namespace quillmere {

using SteadyTime = std::chrono::steady_clock;

// Shared by the asker and the thread, so the promise is still there to be set when the asker has
// already given up.
struct PlayerBusThread::Job {
  SteadyTime::time_point end;
  std::promise<BusResult<std::optional<PlayerProperties>>> answer;
};

namespace {

// Rounds down and never goes below zero: 0.9 ms left gives 0, which read_until() takes as out of
// time.
std::chrono::milliseconds left_until(SteadyTime::time_point end,
                                     std::chrono::milliseconds cap) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      end - SteadyTime::now());
  return std::clamp(left, std::chrono::milliseconds(0), cap);
}

BusError out_of_time() {
  return BusError{BusFault::kNoAnswer, "the bus did not answer in time"};
}

// Rounds up, unlike left_until(): with 0.4 ms to go it gives 1, not 0, so the loop does not spin
// until the moment comes. No moment gives -1, poll's wait without limit.
int poll_ms(std::optional<SteadyTime::time_point> until) {
  if (!until) return -1;
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*until - SteadyTime::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

}  // namespace

PlayerBusThread::PlayerBusThread(std::unique_ptr<PlayerBus> bus,
                                 BusLimits limits, ChangeSink changes)
    : bus_(std::move(bus)),
      limits_(limits),
      changes_(std::move(changes)),
      next_watch_(SteadyTime::now()),
      wake_("the bus thread's"),
      thread_([this] { serve(); }) {}

// A bus call under way is finished first, since join() waits for serve() to see the flag.
PlayerBusThread::~PlayerBusThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.signal();
  thread_.join();
}

BusResult<std::optional<PlayerProperties>> PlayerBusThread::read_player() {
  auto job = std::make_shared<Job>();
  job->end = SteadyTime::now() + limits_.list + limits_.properties;
  std::future<BusResult<std::optional<PlayerProperties>>> answer =
      job->answer.get_future();
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(job);
  }
  wake_.signal();
  if (answer.wait_until(job->end) != std::future_status::ready) {
    return out_of_time();
  }
  return answer.get();
}

void PlayerBusThread::serve() {
  // Listening starts before the first reading is answered, so a change
  // after any answered reading is announced.
  if (changes_ && !bus_->watch_changes(changes_).ok()) {
    next_watch_ = SteadyTime::now() + kWatchRetry;
  }
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      if (!jobs_.empty()) {
        // Taken out under the lock but answered after it is released, so askers can queue while a
        // bus call runs.
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
    }
    if (!job) {
      idle();
      continue;
    }
    // A job whose asker gave up behind a stuck call is not asked at all.
    if (SteadyTime::now() >= job->end) {
      job->answer.set_value(out_of_time());
      continue;
    }
    job->answer.set_value(read_until(job->end));
  }
  // Jobs still queued at the stop get an answer too; dropping them would give their askers a
  // broken promise.
  std::lock_guard lock(mutex_);
  for (auto& job : jobs_) job->answer.set_value(out_of_time());
}

void PlayerBusThread::idle() {
  std::optional<BusWait> bus_wait;
  std::optional<SteadyTime::time_point> until;
  if (changes_) {
    bus_wait = bus_->idle_wait();
    if (!bus_wait && SteadyTime::now() >= next_watch_) {
      // No connection, or one that lost its rules: listen again. Without a
      // bus this is tried again later, not in a loop.
      if (!bus_->watch_changes(changes_).ok()) {
        next_watch_ = SteadyTime::now() + kWatchRetry;
      }
      // Asked again, because a watch that has just succeeded gives the connection something to
      // wait for.
      bus_wait = bus_->idle_wait();
    }
    if (bus_wait) {
      until = bus_wait->until;
    } else {
      until = next_watch_;
    }
  }
  pollfd fds[2] = {{wake_.fd(), POLLIN, 0}, {-1, 0, 0}};
  if (bus_wait) fds[1] = {bus_wait->fd, bus_wait->events, 0};
  int r = ::poll(fds, bus_wait ? 2 : 1, poll_ms(until));
  if (r < 0 && errno != EINTR) return;
  // Several signals may be cleared at once without losing a job: serve() looks at the queue again
  // before it next comes here.
  if (fds[0].revents != 0) wake_.clear();
  // Also runs when the poll merely timed out, since sd-bus has deadlines of its own to handle.
  if (bus_wait) bus_->dispatch();
}

BusResult<std::optional<PlayerProperties>> PlayerBusThread::read_until(
    SteadyTime::time_point end) {
  auto names = bus_->list_names(left_until(end, limits_.list));
  if (!names.ok()) return names.error();
  const std::vector<std::string> players =
      spotify_players_on_bus(names.value());
  BusError last = out_of_time();
  for (const auto& player : players) {
    // The names share what the list left over. With the default limits, a list that took 1 s
    // leaves 4 s: the first name gets 2.5 s, and if it uses them up, the second gets 1.5 s.
    auto left = left_until(end, limits_.properties);
    if (left.count() == 0) return out_of_time();
    auto props =
        bus_->player_properties(std::string(kMprisPrefix) + player, left);
    if (props.ok()) {
      return std::optional<PlayerProperties>(std::move(props.value()));
    }
    // A name that does not answer may be a stale registration before the
    // live one; anything else ends the reading.
    if (props.error().fault != BusFault::kNoAnswer) return props.error();
    last = props.error();
  }
  // No Spotify name at all is a good answer without a value; names that all stayed silent are an
  // error.
  if (!players.empty()) return last;
  return std::optional<PlayerProperties>();
}

}  // namespace quillmere
