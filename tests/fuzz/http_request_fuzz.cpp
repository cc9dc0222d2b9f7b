// Any bytes a client may send: the server answers with a well-formed status
// line or closes the connection, and never crashes or hangs.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_require.h"
#include "http_types.h"
#include "server.h"

namespace {

using quillmere::Reply;
using quillmere::Request;
using quillmere::fuzz::require;

// What a route does with a request: reads the JSON body within bounds, as
// every acting route does, and echoes what it saw.
Reply answer(const Request& request) {
  auto body = quillmere::read_json_body(request, {0, 64 * 1024});
  if (!body) return quillmere::refusal(body.error());
  return quillmere::json_reply({{"path", request.path},
                                {"params", request.query.size()},
                                {"body", *body}});
}

bool is_status_line(std::string_view reply) {
  // "HTTP/1.0 200 ..."
  if (reply.size() < 13 || !reply.starts_with("HTTP/1.")) return false;
  for (size_t i = 9; i < 12; ++i) {
    if (reply[i] < '0' || reply[i] > '9') return false;
  }
  return reply[8] == ' ' && reply[12] == ' ';
}

// Everything the server wrote, up to its close. A server that keeps the
// connection open past this patience has hung.
std::string read_to_close(int fd) {
  std::string out;
  char buf[16384];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    require(::poll(&p, 1, 15000) == 1,
            "the server neither answered nor closed");
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return out;
    require(n > 0, "reading the reply failed");
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int ends[2];
  require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0,
          "socketpair failed");
  const int client = ends[0];
  // The input fits the socket's buffer (-max_len in scripts/fuzz.sh), so it
  // is sent whole before the server reads; the client then stops writing, as
  // one that has said everything does.
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(client, data + sent, size - sent, MSG_NOSIGNAL);
    require(n > 0, "sending the request failed");
    sent += static_cast<size_t>(n);
  }
  ::shutdown(client, SHUT_WR);

  quillmere::serve_connection(ends[1], 38471, answer, nullptr);

  const std::string reply = read_to_close(client);
  ::close(client);
  if (reply.empty()) return 0;  // closed without a word: allowed
  require(is_status_line(reply), "the reply does not start with a status line");
  require(reply.find("\r\n\r\n") != std::string::npos,
          "the reply's head has no end");
  return 0;
}
