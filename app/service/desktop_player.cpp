#include "desktop_player.h"

#include <poll.h>

#include <cerrno>
#include <utility>

#include "json_text.h"
#include "spotify_bridge.h"

namespace quillmere {
namespace {}  // namespace

DesktopPlayer::DesktopPlayer(const SpotifyBridge& bridge,
                             std::shared_ptr<ChangeFeed> changes)
    : bridge_(bridge),
      feed_(std::move(changes)),
      wake_("the desktop player's") {}

DesktopPlayer::~DesktopPlayer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.signal();
  orders_ready_.notify_all();
  if (reader_.joinable()) reader_.join();
  if (commander_.joinable()) commander_.join();
}

void DesktopPlayer::follow(SnapshotCallback on_snapshot) {
  {
    std::lock_guard lock(callbacks_);
    on_snapshot_ = std::move(on_snapshot);
    following_ = true;
    ++round_;
  }
  start_reading();
}

void DesktopPlayer::leave() {
  std::lock_guard lock(callbacks_);
  following_ = false;
  on_snapshot_ = nullptr;
}

void DesktopPlayer::start_reading() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    read_now_ = true;
    if (!reader_.joinable()) {
      // Joined before the first reading, so no change after it is missed.
      if (feed_) {
        if (auto reader = feed_->reader()) changes_ = std::move(reader).value();
      }
      reader_ = std::thread([this] { read_changes(); });
    }
  }
  wake_.signal();
}

void DesktopPlayer::read_changes() {
  while (wait_for_change()) {
    {
      std::lock_guard lock(callbacks_);
      if (!following_) continue;
    }
    deliver_snapshot(to_ascii_json(bridge_.state()));
  }
}

// Until a reading is due (true) or the player is stopping (false). A burst
// of changes that arrives during a reading is one more reading.
bool DesktopPlayer::wait_for_change() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
      if (std::exchange(read_now_, false)) return true;
    }
    pollfd fds[2] = {{wake_.fd(), POLLIN, 0},
                     {changes_ ? changes_->wake_fd() : -1, POLLIN, 0}};
    int r = ::poll(fds, changes_ ? 2 : 1, -1);
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) continue;
    if (fds[0].revents != 0) wake_.clear();
    if (changes_ && fds[1].revents != 0 && !changes_->take().empty()) {
      return true;
    }
  }
}

void DesktopPlayer::deliver_snapshot(const std::string& snapshot) {
  std::lock_guard lock(callbacks_);
  if (following_ && on_snapshot_) on_snapshot_(snapshot);
}

void DesktopPlayer::command(std::string cmd, CommandCallback done) {
  std::uint64_t round = 0;
  {
    std::lock_guard lock(callbacks_);
    round = round_;
  }
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    orders_.push_back({std::move(cmd), std::move(done), round});
    if (!commander_.joinable()) {
      commander_ = std::thread([this] { run_commands(); });
    }
  }
  orders_ready_.notify_one();
}

// One order at a time, in the order given, as a person gives them.
void DesktopPlayer::run_commands() {
  for (;;) {
    Order order;
    {
      std::unique_lock lock(mutex_);
      orders_ready_.wait(lock,
                         [this] { return stopping_ || !orders_.empty(); });
      if (stopping_) return;
      order = std::move(orders_.front());
      orders_.pop_front();
    }
    Status done = bridge_.control(order.cmd);
    answer(order, done ? std::string() : done.error());
  }
}

void DesktopPlayer::answer(const Order& order, const std::string& failure) {
  std::lock_guard lock(callbacks_);
  // An answer for a follower that left, or came again since, is nobody's.
  if (!following_ || order.round != round_ || !order.done) return;
  order.done(failure);
}

}  // namespace quillmere
