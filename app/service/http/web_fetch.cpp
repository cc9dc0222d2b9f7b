/*
 * Fetches JSON through an HttpClient, sorting what goes wrong into the kinds of WebFailure, and
 * runs groups of tasks side by side.
 */
#include "web_fetch.h"

#include <system_error>
#include <thread>

namespace quillmere {

WebOutcome<Json> fetch_json(HttpClient& http, const HttpRequest& request) {
  HttpResponse response = http.send(request);
  if (response.status == 0) {
    return WebFailure::unavailable(std::move(response.error));
  }
  if (response.status < 200 || response.status > 299) {
    return WebFailure::rejected(response.status);
  }
  auto parsed = parse_json(response.body);
  if (!parsed) return WebFailure{WebFailure::Kind::kNotJson, 0, parsed.error()};
  return std::move(parsed).value();
}

void run_together(const std::vector<std::function<void()>>& tasks) {
  // An exception escaping a thread's function would terminate the process.
  auto guarded = [](const std::function<void()>& task) {
    try {
      task();
    } catch (...) {
    }
  };
  // Each jthread joins when the vector is destroyed, so returning waits for the workers and the
  // references into `tasks` stay valid.
  std::vector<std::jthread> workers;
  workers.reserve(tasks.size());
  for (const auto& task : tasks) {
    try {
      workers.emplace_back(guarded, std::cref(task));
    } catch (const std::system_error&) {
      guarded(task);
    }
  }
}

}  // namespace quillmere
