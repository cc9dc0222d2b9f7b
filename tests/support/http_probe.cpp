/*
 * Sends HTTP requests over a plain loopback socket and splits the answer into a RawReply.
 * post_json adds its headers and calls http, which writes out the request text and hands it to
 * send_raw; that connects, sends, reads until the server closes, and passes the bytes to parse.
 * Each request has its own connection and nothing is shared between calls. Failures end up in the
 * reply's error text.
 */
#include "http_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

#include "patience.h"

namespace quillmere::testing {
namespace {

// Header names ignore case in HTTP. The sizes are compared first because std::equal would
// otherwise read past the end of a shorter b.
bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

void parse(RawReply& reply, const std::string& raw) {
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) {
    reply.error = "no complete header in reply: " + raw.substr(0, 200);
    return;
  }
  std::istringstream head(raw.substr(0, end));
  std::string line;
  std::getline(head, line);
  // getline splits at the newline only, so the carriage return of each CRLF is still there.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  reply.status_line = line;
  // In "HTTP/1.0 200 OK" the code starts at index 9, and 12 characters are needed to hold its
  // three digits. A shorter line leaves the status at 0.
  if (line.size() >= 12) reply.status = std::atoi(line.c_str() + 9);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    // For a value of only spaces the search gives npos, and the erase then empties it.
    value.erase(0, value.find_first_not_of(' '));
    reply.headers.emplace_back(line.substr(0, colon), value);
  }
  reply.body = raw.substr(end + 4);
}

}  // namespace

RawReply parse_reply(const std::string& raw) {
  RawReply reply;
  parse(reply, raw);
  return reply;
}

// Returns the first match. A missing header and an empty one both give an empty string.
std::string RawReply::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return {};
}

std::string RawReply::describe() const {
  std::string out = error.empty() ? status_line : "error: " + error;
  for (const auto& [k, v] : headers) out += "\n" + k + ": " + v;
  out += "\n\n" + body.substr(0, 2000);
  return out;
}

int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // close may change errno, and send_raw reads it afterwards to say why the connection failed.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

RawReply send_raw(uint16_t port, const std::string& bytes, int timeout_ms) {
  RawReply reply;
  int fd = connect_loopback(port);
  if (fd < 0) {
    reply.error = std::string("connect: ") + std::strerror(errno);
    return reply;
  }
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n =
        ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may refuse early; read what it said
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buf[65536];
  // One deadline covers the whole reply, so a server that trickles bytes cannot extend the wait.
  auto deadline = std::chrono::steady_clock::now() +
                  patience(std::chrono::milliseconds(timeout_ms));
  while (true) {
    int left =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline - std::chrono::steady_clock::now())
                             .count());
    if (left <= 0) {
      reply.error = "timed out waiting for the reply";
      break;
    }
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the check above decides whether time
    // is up.
    if (::poll(&p, 1, left) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (raw.empty()) {
    if (reply.error.empty()) reply.error = "connection closed without a reply";
    return reply;
  }
  // Bytes received before a timeout are still parsed, so a reply can carry both a status and an
  // error.
  parse(reply, raw);
  return reply;
}

RawReply http(uint16_t port, const std::string& method,
              const std::string& target,
              std::vector<std::pair<std::string, std::string>> headers,
              const std::string& body) {
  bool has_host =
      std::any_of(headers.begin(), headers.end(),
                  [](const auto& h) { return iequals(h.first, "Host"); });
  // HTTP/1.0 without keep-alive has the server close after its answer, which is how send_raw knows
  // that the reply is complete.
  std::string req = method + " " + target + " HTTP/1.0\r\n";
  if (!has_host) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  req += "\r\n" + body;
  return send_raw(port, req);
}

RawReply post_json(uint16_t port, const std::string& target,
                   const std::string& body,
                   std::vector<std::pair<std::string, std::string>> headers) {
  headers.emplace_back("Content-Type", "application/json");
  headers.emplace_back("Content-Length", std::to_string(body.size()));
  return http(port, "POST", target, std::move(headers), body);
}

}  // namespace quillmere::testing
