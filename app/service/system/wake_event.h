#pragma once

#include <string_view>

#include "unique_fd.h"

namespace quillmere {

// An eventfd that wakes a thread out of poll(): readable from the first
// signal() until the next clear().
class WakeEvent {
 public:
  // Throws std::system_error, saying it is `whose` wake-up ("the bus
  // thread's"), when the system makes no eventfd.
  explicit WakeEvent(std::string_view whose);

  int fd() const { return fd_.get(); }
  // Makes the descriptor readable; a full counter still leaves it readable,
  // which is all the woken thread needs.
  void signal() const;
  // Makes it unreadable until the next signal().
  void clear() const;

 private:
  UniqueFd fd_;
};

}  // namespace quillmere
