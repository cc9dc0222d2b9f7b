#include "change_feed.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace quillmere {

std::shared_ptr<ChangeFeed> ChangeFeed::create() {
  return std::shared_ptr<ChangeFeed>(new ChangeFeed());
}

Result<std::unique_ptr<ChangeReader>> ChangeFeed::reader() {
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) {
    return failure(std::string("cannot read the change feed: ") +
                   std::strerror(errno));
  }
  std::unique_ptr<ChangeReader> reader(
      new ChangeReader(shared_from_this(), std::move(wake)));
  std::lock_guard lock(mutex_);
  readers_.push_back(reader.get());
  return reader;
}

void ChangeFeed::publish(std::string_view what) {
  std::lock_guard lock(mutex_);
  for (ChangeReader* reader : readers_) reader->add(what);
}

void ChangeFeed::leave(const ChangeReader* reader) {
  std::lock_guard lock(mutex_);
  std::erase(readers_, reader);
}

ChangeReader::~ChangeReader() { feed_->leave(this); }

// Under the feed's mutex, so the descriptor is never written once its reader
// has left.
void ChangeReader::add(std::string_view what) {
  pending_.emplace(what);
  std::uint64_t one = 1;
  // A full counter still leaves the descriptor readable, which is all the
  // reader needs.
  while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

std::vector<std::string> ChangeReader::take() {
  std::lock_guard lock(feed_->mutex_);
  std::uint64_t count = 0;
  while (::read(wake_.get(), &count, sizeof count) < 0 && errno == EINTR) {
  }
  std::vector<std::string> names(pending_.begin(), pending_.end());
  pending_.clear();
  return names;
}

}  // namespace quillmere
