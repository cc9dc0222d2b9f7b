#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "result.h"

namespace quillmere {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds limit{8000};
};

struct HttpResponse {
  int status = 0;  // 0 when no answer arrived
  std::string body;
  std::string error;  // why no answer arrived
  // No answer within the request's limit (status 0): the other side may be
  // there but slow, which a person is told apart from unreachable.
  bool timed_out = false;
};

// One outside HTTP(S) request with a time limit; the seam for every web
// service the application talks to.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual HttpResponse send(const HttpRequest& request) = 0;
};

// Loads libcurl and sets up its global state. Call it once before any thread
// starts (main does); a failure leaves every request failing with the reason.
[[nodiscard]] Status init_http_client();

// libcurl with the system's certificate store.
class CurlHttpClient final : public HttpClient {
 public:
  HttpResponse send(const HttpRequest& request) override;
};

// Percent-encodes everything but unreserved characters.
std::string url_encode(std::string_view text);

// application/x-www-form-urlencoded body from ordered pairs.
std::string form_encode(
    const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace quillmere
