#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http_client.h"
#include "lrclib.h"
#include "result.h"

namespace quillmere {

// The person types at most this many characters into the search.
inline constexpr size_t kMaxLyricsQueryChars = 200;

// What the person is told when LRCLIB gives no answer.
inline constexpr std::string_view kLrclibUnreachable =
    "LRCLIB could not be reached";
inline constexpr std::string_view kLrclibTooSlow =
    "LRCLIB did not answer in time";

// LRCLIB as the person searches it to choose other lyrics: a free-text
// search, one request at a time (a second waits for the first, whose own
// limit bounds the wait), and the record of a chosen row. The rows of the
// latest search are kept, so choosing one needs no request.
class LrclibChooser {
 public:
  LrclibChooser(HttpClient& http, std::string base)
      : http_(http), base_(std::move(base)) {}

  // Up to kMaxLrclibRows rows for `query` (trimmed; at most
  // kMaxLyricsQueryChars characters), or the message for the person.
  [[nodiscard]] Result<std::vector<LrclibRecord>> search(
      std::string_view query);

  // The record with LRCLIB's `id`: from the latest search, else asked for.
  [[nodiscard]] Result<LrclibRecord> record(long long id);

 private:
  HttpResponse send(const HttpRequest& request);

  HttpClient& http_;
  std::string base_;
  std::mutex one_at_a_time_;
  std::mutex rows_lock_;
  std::vector<LrclibRecord> latest_rows_;
};

}  // namespace quillmere
