/*
 * Fans each published name out to the registered readers: publish() adds it to their pending names
 * and signals their wake events, and take() hands the names over. The feed's mutex guards both the
 * list and the pending names. A reader leaves the list in its destructor.
 */
#include "change_feed.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace quillmere {

std::shared_ptr<ChangeFeed> ChangeFeed::create() {
  return std::shared_ptr<ChangeFeed>(new ChangeFeed());
}

Result<std::unique_ptr<ChangeReader>> ChangeFeed::reader() {
  std::unique_ptr<ChangeReader> reader;
  try {
    reader.reset(new ChangeReader(shared_from_this(), WakeEvent("a reader's")));
  } catch (const std::system_error& e) {
    return failure(std::string("cannot read the change feed: ") +
                   e.code().message());
  }
  // Declared after `reader`, so if push_back throws, the mutex is free again before the reader's
  // destructor calls leave().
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
  wake_.signal();
}

std::vector<std::string> ChangeReader::take() {
  std::lock_guard lock(feed_->mutex_);
  // Cleared under the same lock that empties the names, so a later publish signals anew and no
  // name waits without a wake-up.
  wake_.clear();
  std::vector<std::string> names(pending_.begin(), pending_.end());
  pending_.clear();
  return names;
}

}  // namespace quillmere
