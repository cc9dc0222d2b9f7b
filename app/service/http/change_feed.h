#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "unique_fd.h"

namespace quillmere {

// Names of what changed, gathered between two readings: a burst of changes
// reads as one set. One reader takes them (the server's stream thread),
// woken through `wake_fd()`; any thread may publish.
class ChangeFeed {
 public:
  [[nodiscard]] static Result<std::shared_ptr<ChangeFeed>> create();

  ChangeFeed(const ChangeFeed&) = delete;
  ChangeFeed& operator=(const ChangeFeed&) = delete;

  // Adds `what` (one word, e.g. "track") and wakes the reader.
  void publish(std::string_view what);
  // Everything published since the last call, sorted; empties the set and
  // clears the wake-up.
  std::vector<std::string> take();
  // Readable while something waits to be taken.
  int wake_fd() const { return wake_.get(); }

 private:
  explicit ChangeFeed(UniqueFd wake) : wake_(std::move(wake)) {}

  UniqueFd wake_;
  std::mutex mutex_;
  std::set<std::string> pending_;
};

}  // namespace quillmere
