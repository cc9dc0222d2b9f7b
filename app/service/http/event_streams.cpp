#include "event_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "text.h"

namespace quillmere {
namespace {

// A client that leaves this much unread has stopped reading.
constexpr size_t kUnsentLimit = 64 * 1024;

constexpr std::string_view kComment = ":\n";

std::string change_event(const std::vector<std::string>& names) {
  return "event: change\ndata: " + join(names, " ") + "\n\n";
}

// The descriptor is non-blocking, so the loop ends with an error once the pipe is empty instead of
// hanging the worker.
void drain_wake(int fd) {
  char buf[64];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace

struct EventStreams::Stream {
  UniqueFd socket;
  std::string unsent;
  // Starts as the time of adoption and moves on only when send() accepts bytes.
  Clock::time_point last_write;
};

Result<std::unique_ptr<EventStreams>> EventStreams::start(
    std::shared_ptr<ChangeFeed> feed, StreamRules rules) {
  auto changes = feed->reader();
  if (!changes) return failure(changes.error());
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    return failure(std::string("cannot start the event streams: ") +
                   std::strerror(errno));
  }
  std::unique_ptr<EventStreams> streams(new EventStreams(
      std::move(changes).value(), rules, UniqueFd(wake[0]), UniqueFd(wake[1])));
  streams->thread_ = std::thread([s = streams.get()] { s->run(); });
  return streams;
}

EventStreams::EventStreams(std::unique_ptr<ChangeReader> changes,
                           StreamRules rules, UniqueFd wake_read,
                           UniqueFd wake_write)
    : changes_(std::move(changes)),
      rules_(rules),
      wake_read_(std::move(wake_read)),
      wake_write_(std::move(wake_write)) {}

EventStreams::~EventStreams() { stop(); }

void EventStreams::wake() {
  char byte = 1;
  // A full pipe fails with EAGAIN and the byte is dropped, which loses nothing: the pipe is
  // already readable.
  while (::write(wake_write_.get(), &byte, 1) < 0 && errno == EINTR) {
  }
}

void EventStreams::adopt(UniqueFd connection, std::string head) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // the connection closes as it goes
    arriving_.push_back({std::move(connection), std::move(head), Clock::now()});
  }
  wake();
}

void EventStreams::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake();
  // Joined outside the lock, because run() needs the mutex to see the flag and again while it
  // winds down.
  if (thread_.joinable()) thread_.join();
}

void EventStreams::run() {
  // Every descriptor of a stream is closed on this thread only, so none is
  // closed while poll() still watches it.
  std::vector<Stream> streams;
  std::vector<pollfd> fds;
  while (take_arrivals(streams)) {
    drop_oldest(streams);
    const auto now = Clock::now();
    queue_comments(streams, now);
    send_what_can_go(streams, now);
    open_.store(streams.size());

    int ready = wait_for_events(streams, now, fds);
    if (ready < 0) break;
    if (ready == 0) continue;
    if (fds[0].revents != 0) drain_wake(wake_read_.get());
    if (fds[1].revents != 0) queue_changes(streams);
    read_clients(streams, fds);
  }
  close_all(streams);
}

bool EventStreams::take_arrivals(std::vector<Stream>& streams) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  for (auto& s : arriving_) streams.push_back(std::move(s));
  arriving_.clear();
  return true;
}

// The oldest make room for the newest.
void EventStreams::drop_oldest(std::vector<Stream>& streams) const {
  if (streams.size() <= rules_.max_streams) return;
  auto surplus = static_cast<long>(streams.size() - rules_.max_streams);
  for (auto it = streams.begin(); it != streams.begin() + surplus; ++it) {
    ::shutdown(it->socket.get(), SHUT_RDWR);
  }
  streams.erase(streams.begin(), streams.begin() + surplus);
}

// A stream that has been quiet for the interval gets a comment, so the
// client and anything between see it alive.
void EventStreams::queue_comments(std::vector<Stream>& streams,
                                  Clock::time_point now) const {
  for (auto& s : streams) {
    if (s.unsent.empty() && now - s.last_write >= rules_.comment_interval) {
      s.unsent = kComment;
    }
  }
}

// Whatever can go out goes; a stream whose client is gone or stopped
// reading is closed.
void EventStreams::send_what_can_go(std::vector<Stream>& streams,
                                    Clock::time_point now) {
  std::erase_if(streams, [&now](Stream& s) {
    while (!s.unsent.empty()) {
      ssize_t n = ::send(s.socket.get(), s.unsent.data(), s.unsent.size(),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        s.unsent.erase(0, static_cast<size_t>(n));
        s.last_write = now;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      return true;
    }
    return s.unsent.size() > kUnsentLimit;
  });
}

// Polls the wake pipe, the change feed and every stream (fds in that order)
// until something happens or the next comment is due. poll()'s result, an
// interrupted wait counting as nothing.
int EventStreams::wait_for_events(const std::vector<Stream>& streams,
                                  Clock::time_point now,
                                  std::vector<pollfd>& fds) const {
  fds.clear();
  fds.push_back({wake_read_.get(), POLLIN, 0});
  fds.push_back({changes_->wake_fd(), POLLIN, 0});
  int wait_ms = -1;
  for (const auto& s : streams) {
    short events = POLLIN | POLLRDHUP;
    if (!s.unsent.empty()) events |= POLLOUT;
    fds.push_back({s.socket.get(), events, 0});
    if (!s.unsent.empty()) continue;
    auto due = std::chrono::ceil<std::chrono::milliseconds>(
        s.last_write + rules_.comment_interval - now);
    int ms = static_cast<int>(std::max<long long>(0, due.count()));
    wait_ms = wait_ms < 0 ? ms : std::min(wait_ms, ms);
  }
  int r = ::poll(fds.data(), fds.size(), wait_ms);
  if (r < 0 && errno == EINTR) return 0;
  return r;
}

void EventStreams::queue_changes(std::vector<Stream>& streams) {
  auto names = changes_->take();
  if (names.empty()) return;
  std::string event = change_event(names);
  for (auto& s : streams) s.unsent += event;
}

// A client sends nothing after its request: bytes are read away, and the end
// of its side, or an error, ends the stream.
void EventStreams::read_clients(std::vector<Stream>& streams,
                                const std::vector<pollfd>& fds) {
  size_t i = 2;
  std::erase_if(streams, [&fds, &i](Stream& s) {
    short revents = fds[i++].revents;
    if (revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) return true;
    if (!(revents & POLLIN)) return false;
    char buf[1024];
    ssize_t n = ::recv(s.socket.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return true;
    return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  });
}

void EventStreams::close_all(std::vector<Stream>& streams) {
  for (auto& s : streams) ::shutdown(s.socket.get(), SHUT_RDWR);
  streams.clear();
  std::lock_guard lock(mutex_);
  arriving_.clear();
  open_.store(0);
}

}  // namespace quillmere
