#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "change_feed.h"
#include "result.h"
#include "unique_fd.h"

namespace quillmere {

inline constexpr std::chrono::milliseconds kStreamCommentInterval{25000};
inline constexpr size_t kMaxEventStreams = 4;

struct StreamRules {
  // Each stream carries a comment line after this long without a write, so
  // a client that went away without a word is found when the write fails.
  std::chrono::milliseconds comment_interval = kStreamCommentInterval;
  // Beyond this many open streams the oldest is closed: a page that
  // reloads, or a second window, must not hold the older ones forever.
  size_t max_streams = kMaxEventStreams;
};

// The server-sent-event streams of one server, on one thread of their own
// so that no stream holds a request thread: every change the feed carries
// goes out to every stream as one `change` event naming what changed.
class EventStreams {
 public:
  [[nodiscard]] static Result<std::unique_ptr<EventStreams>> start(
      std::shared_ptr<ChangeFeed> feed, StreamRules rules);
  // Closes every stream and joins the thread.
  ~EventStreams();
  EventStreams(const EventStreams&) = delete;
  EventStreams& operator=(const EventStreams&) = delete;

  // Takes a connection whose request asked for the stream: `head` (the reply
  // head) goes out first. After stop() the connection is closed at once.
  void adopt(UniqueFd connection, std::string head);
  // Closes every stream and joins the thread; later connections are closed
  // as they come.
  void stop();
  // Streams open now, for the server's own checks and tests.
  size_t open_streams() const { return open_.load(); }

 private:
  struct Stream;
  EventStreams(std::unique_ptr<ChangeReader> changes, StreamRules rules,
               UniqueFd wake_read, UniqueFd wake_write);
  using Clock = std::chrono::steady_clock;

  void run();
  void wake();
  // The steps of one round of run(), in its order.
  [[nodiscard]] bool take_arrivals(std::vector<Stream>& streams);
  void drop_oldest(std::vector<Stream>& streams) const;
  void queue_comments(std::vector<Stream>& streams,
                      Clock::time_point now) const;
  static void send_what_can_go(std::vector<Stream>& streams,
                               Clock::time_point now);
  [[nodiscard]] int wait_for_events(const std::vector<Stream>& streams,
                                    Clock::time_point now,
                                    std::vector<pollfd>& fds) const;
  void queue_changes(std::vector<Stream>& streams);
  static void read_clients(std::vector<Stream>& streams,
                           const std::vector<pollfd>& fds);
  void close_all(std::vector<Stream>& streams);

  std::unique_ptr<ChangeReader> changes_;  // this thread's share of the feed
  StreamRules rules_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  std::mutex mutex_;
  std::vector<Stream> arriving_;  // under mutex_
  bool stopping_ = false;         // under mutex_
  std::atomic<size_t> open_{0};
  std::thread thread_;
};

}  // namespace quillmere
