/*
 * Gathers names in a mutex-guarded set and signals an eventfd so that a polling reader learns of
 * them. Publishing inserts first and signals second, while taking clears the signal first and
 * empties the set second. Repeated names collapse into one.
 */
#include "change_feed.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace quillmere {

Result<std::shared_ptr<ChangeFeed>> ChangeFeed::create() {
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) {
    return failure(std::string("cannot make the change feed: ") +
                   std::strerror(errno));
  }
  return std::shared_ptr<ChangeFeed>(new ChangeFeed(std::move(wake)));
}

void ChangeFeed::publish(std::string_view what) {
  {
    std::lock_guard lock(mutex_);
    pending_.emplace(what);
  }
  std::uint64_t one = 1;
  // A full counter still leaves the descriptor readable, which is all the
  // reader needs.
  while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

std::vector<std::string> ChangeFeed::take() {
  std::uint64_t count = 0;
  // Cleared before the set is emptied: a name published in between is returned now and at worst
  // causes one empty wake-up, whereas the reverse order could swallow its signal.
  while (::read(wake_.get(), &count, sizeof count) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(mutex_);
  std::vector<std::string> names(pending_.begin(), pending_.end());
  pending_.clear();
  return names;
}

}  // namespace quillmere
