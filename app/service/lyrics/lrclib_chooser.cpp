/*
 * Serves a person's search from LRCLIB and keeps a copy of the rows, which a later pick by id is
 * looked up in before the network is asked. Requests run under one mutex and the kept rows under
 * another, so picking a kept row does not wait for a search still on the network.
 */
#include "lrclib_chooser.h"

#include "text.h"

namespace quillmere {
namespace {

Error failure_of(const HttpResponse& response) {
  return failure(
      std::string(response.timed_out ? kLrclibTooSlow : kLrclibUnreachable));
}

}  // namespace

HttpResponse LrclibChooser::send(const HttpRequest& request) {
  std::lock_guard guard(one_at_a_time_);
  return http_.send(request);
}

Result<std::vector<LrclibRecord>> LrclibChooser::search(
    std::string_view query) {
  const std::string asked = trim_whitespace(query);
  if (!is_valid_utf8(asked) ||
      utf8_prefix(asked, kMaxLyricsQueryChars).size() != asked.size()) {
    return failure("Invalid query");
  }
  if (asked.empty()) return std::vector<LrclibRecord>{};
  HttpResponse response = send(lrclib_query_request(base_, asked));
  auto rows = read_lrclib_rows(response);
  if (!rows) return failure_of(response);
  std::lock_guard guard(rows_lock_);
  latest_rows_ = *rows;
  return std::move(*rows);
}

Result<LrclibRecord> LrclibChooser::record(long long id) {
  {
    std::lock_guard guard(rows_lock_);
    for (const LrclibRecord& row : latest_rows_) {
      if (row.id == id) return row;
    }
  }
  HttpResponse response = send(lrclib_record_request(base_, id));
  if (response.status == 404) return failure("LRCLIB has no such lyrics");
  auto found = read_lrclib_record(response);
  // A record with another id counts as no answer, so the caller gets the lyrics it asked for or an
  // error.
  if (!found || found->id != id) return failure_of(response);
  return std::move(*found);
}

}  // namespace quillmere
