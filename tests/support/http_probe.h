#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::testing {

// What came back over the socket, as raw as a client sees it.
struct RawReply {
  int status = 0;  // 0 when no reply arrived (see `error`)
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string error;

  std::string header(const std::string& name) const;
  // For test failure output: the status line, headers and body.
  std::string describe() const;
};

// A reply read as far as `raw` goes: the head parsed, the rest as the body;
// `error` says when the head is not complete.
RawReply parse_reply(const std::string& raw);

// A connected socket to 127.0.0.1:port, or -1. The caller closes it.
int connect_loopback(uint16_t port);

// Sends bytes exactly as given to 127.0.0.1:port and reads until the server
// closes the connection, waiting at most `patience(timeout_ms)`.
RawReply send_raw(uint16_t port, const std::string& bytes,
                  int timeout_ms = 10000);

// A well-formed HTTP/1.0 request; Host is added unless given in `headers`.
RawReply http(uint16_t port, const std::string& method,
              const std::string& target,
              std::vector<std::pair<std::string, std::string>> headers = {},
              const std::string& body = "");

// POST with a JSON body and its Content-Length.
RawReply post_json(
    uint16_t port, const std::string& target, const std::string& body,
    std::vector<std::pair<std::string, std::string>> headers = {});

}  // namespace quillmere::testing
