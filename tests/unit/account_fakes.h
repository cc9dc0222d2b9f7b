// Stand-ins for the account link's side effects: a scripted web client, a
// clock the test moves, and a runner that records detached starts.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "clock.h"
#include "fakes.h"
#include "http_client.h"
#include "http_types.h"
#include "process.h"

namespace quillmere::testing {

// Answers every request through `respond`; records what was asked.
// Safe for the search's parallel workers.
class FakeHttp final : public HttpClient {
 public:
  using Responder = std::function<HttpResponse(const HttpRequest&)>;

  HttpResponse send(const HttpRequest& request) override {
    Responder responder;
    {
      std::lock_guard guard(mutex_);
      requests_.push_back(request);
      responder = respond_;
    }
    if (!responder) return {0, "", "no network in this test"};
    return responder(request);
  }

  void on_request(Responder responder) {
    std::lock_guard guard(mutex_);
    respond_ = std::move(responder);
  }
  std::vector<HttpRequest> requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
  }
  // Requests whose address contains `part`.
  std::vector<HttpRequest> requests_to(const std::string& part) const {
    std::vector<HttpRequest> found;
    for (const auto& r : requests()) {
      if (r.url.find(part) != std::string::npos) found.push_back(r);
    }
    return found;
  }
  void clear() {
    std::lock_guard guard(mutex_);
    requests_.clear();
  }

 private:
  mutable std::mutex mutex_;
  Responder respond_;
  std::vector<HttpRequest> requests_;
};

class FakeRunner final : public CommandRunner {
 public:
  RunOutput run(const std::vector<std::string>&,
                std::chrono::milliseconds) override {
    return {};
  }
  Status start_detached(const std::vector<std::string>& args) override {
    std::lock_guard guard(mutex_);
    started.push_back(args);
    if (fail_starts) return failure("xdg-open: not found");
    return success();
  }

  std::mutex mutex_;
  std::vector<std::vector<std::string>> started;
  bool fail_starts = false;
};

// A request as the server would hand it to a route.
inline Request make_request(
    std::string method, std::string target, std::string body = "",
    std::vector<std::pair<std::string, std::string>> headers = {},
    uint16_t port = 38471) {
  Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  split_target(request.target, request.path, request.query);
  request.port = port;
  bool has_length = false;
  for (const auto& [name, value] : headers) {
    if (name == "Content-Length") has_length = true;
  }
  if (!has_length && !body.empty()) {
    headers.emplace_back("Content-Length", std::to_string(body.size()));
  }
  request.headers = std::move(headers);
  request.read_body = [body](size_t length) -> Result<std::string> {
    if (body.size() < length) return failure("The request body ended early");
    return body.substr(0, length);
  };
  return request;
}

}  // namespace quillmere::testing
