#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "wake_event.h"

namespace quillmere {

class ChangeReader;

// Names of what changed, handed to every reader alike: each reader gathers
// its own set between two of its readings (a burst reads as one), so no
// reader takes what another has not seen, and one that reads late, or never,
// keeps no other waiting. Any thread may publish, and readers may come and
// go on any thread.
class ChangeFeed : public std::enable_shared_from_this<ChangeFeed> {
 public:
  static std::shared_ptr<ChangeFeed> create();

  ChangeFeed(const ChangeFeed&) = delete;
  ChangeFeed& operator=(const ChangeFeed&) = delete;

  // Adds `what` (one word, e.g. "track") to every reader's set and wakes
  // each.
  void publish(std::string_view what);
  // A reader of everything published from now on; it leaves the feed when
  // it is destroyed.
  [[nodiscard]] Result<std::unique_ptr<ChangeReader>> reader();

 private:
  friend class ChangeReader;
  ChangeFeed() = default;
  void leave(const ChangeReader* reader);

  std::mutex mutex_;
  std::vector<ChangeReader*> readers_;  // under mutex_, as their sets are
};

// One reader's share of a feed, woken through `wake_fd()`.
class ChangeReader {
 public:
  ~ChangeReader();
  ChangeReader(const ChangeReader&) = delete;
  ChangeReader& operator=(const ChangeReader&) = delete;

  // Everything published since this reader's last call, sorted; empties its
  // set and clears its wake-up.
  std::vector<std::string> take();
  // Readable while something waits to be taken.
  int wake_fd() const { return wake_.fd(); }

 private:
  friend class ChangeFeed;
  ChangeReader(std::shared_ptr<ChangeFeed> feed, WakeEvent wake)
      : feed_(std::move(feed)), wake_(std::move(wake)) {}
  void add(std::string_view what);

  std::shared_ptr<ChangeFeed> feed_;
  WakeEvent wake_;
  std::set<std::string> pending_;  // under the feed's mutex
};

}  // namespace quillmere
