#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http_client.h"
#include "http_types.h"

namespace quillmere {

// Why a request to an outside web service brought nothing usable; the
// searches turn it into the reply's `error` text.
struct WebFailure {
  enum class Kind {
    kRejected,     // an HTTP error status
    kNotJson,      // the answer did not parse; `detail` is the parser's text
    kUnavailable,  // no answer, or an answer we cannot use
  };
  Kind kind = Kind::kUnavailable;
  int status = 0;
  std::string detail;

  static WebFailure rejected(int status) {
    return {Kind::kRejected, status, {}};
  }
  static WebFailure unavailable(std::string detail) {
    return {Kind::kUnavailable, 0, std::move(detail)};
  }
};

// A value, or why the request could not get it.
template <typename T>
class [[nodiscard]] WebOutcome {
 public:
  WebOutcome(T value) : value_(std::move(value)) {}
  WebOutcome(WebFailure failure) : failure_(std::move(failure)) {}

  [[nodiscard]] bool ok() const { return value_.has_value(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  const WebFailure& failure() const { return failure_; }

 private:
  std::optional<T> value_;
  WebFailure failure_;
};

// Sends `request` (its own time limit included) and reads a 2xx answer as
// JSON; no answer, any other status or text that does not parse is a
// failure.
WebOutcome<Json> fetch_json(HttpClient& http, const HttpRequest& request);

// Runs every task on a thread of its own and returns when all have finished.
// A task that gets no thread runs on the caller's; one that throws leaves its
// result as it was (a failure).
void run_together(const std::vector<std::function<void()>>& tasks);

}  // namespace quillmere
