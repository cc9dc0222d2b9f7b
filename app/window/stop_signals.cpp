/*
 * Each stop signal becomes a byte in a pipe, whose notifier wakes the event loop to run drain and
 * then the callback. The handler reaches the pipe through file-level state, so only one instance
 * may be live at a time. The pipe exists before the handlers go in.
 */
#include "stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <cerrno>

namespace quillmere {
namespace {

constexpr std::array<int, 3> kStopSignals = {SIGTERM, SIGINT, SIGHUP};

// The handler may only write to a pipe; everything else happens on the
// window's thread when the byte arrives.
int stop_pipe = -1;
std::array<struct sigaction, kStopSignals.size()> previous{};

void on_stop_signal(int) {
  // The write may change errno under the code the signal interrupted.
  const int saved = errno;
  const char byte = 1;
  (void)!::write(stop_pipe, &byte, 1);
  errno = saved;
}

}  // namespace

StopSignals::StopSignals(std::function<void()> stop, QObject* parent)
    : QObject(parent), stop_(std::move(stop)) {
  int fds[2];
  // Non-blocking keeps the handler from hanging on a full pipe and ends drain's loop once it is
  // empty.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_end_ = UniqueFd(fds[0]);
  write_end_ = UniqueFd(fds[1]);
  stop_pipe = write_end_.get();
  notifier_ = new QSocketNotifier(read_end_.get(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::drain);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kStopSignals.size(); ++i) {
    ::sigaction(kStopSignals[i], &action, &previous[i]);
  }
}

StopSignals::~StopSignals() {
  if (!active()) return;
  for (size_t i = 0; i < kStopSignals.size(); ++i) {
    ::sigaction(kStopSignals[i], &previous[i], nullptr);
  }
  stop_pipe = -1;
}

void StopSignals::drain() {
  char buffer[64];
  // Three signals queued before this runs leave three bytes, yet cause one stop_ call.
  while (::read(read_end_.get(), buffer, sizeof buffer) > 0) {
  }
  stop_();
}

}  // namespace quillmere
