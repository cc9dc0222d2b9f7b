/*
 * Wraps a non-blocking eventfd: signal() adds one to its counter, clear() reads it back to zero,
 * and both retry when interrupted.
 */
#include "wake_event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

namespace quillmere {

WakeEvent::WakeEvent(std::string_view whose)
    : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot make " + std::string(whose) + " wake-up");
  }
}

void WakeEvent::signal() const {
  std::uint64_t one = 1;
  while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void WakeEvent::clear() const {
  // One read takes the whole count, so three signals need one clear; at zero it fails with EAGAIN.
  std::uint64_t count = 0;
  while (::read(fd_.get(), &count, sizeof count) < 0 && errno == EINTR) {
  }
}

}  // namespace quillmere
