#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>
#include <utility>

#include "deadline.h"
#include "peer_owner.h"
#include "static_files.h"

namespace quillmere {
namespace {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

// A browser never sends more header than this to us; beyond it is abuse.
constexpr size_t kHeaderLimit = 16 * 1024;
// A client that has not sent its whole request head by then loses its
// connection, so idle connections cannot hold the service's descriptors and
// threads for long.
constexpr auto kHeadLimit = std::chrono::seconds(10);
// A trickling body or a reader that stops reading loses its connection after
// this.
constexpr auto kIoLimit = std::chrono::seconds(30);
// After the reply, unread request bytes are drained briefly so the client
// sees the reply instead of a reset.
constexpr auto kDrainLimit = std::chrono::milliseconds(200);
constexpr size_t kDrainCap = 8 * 1024 * 1024;
// Beyond this many open connections new ones are refused at once, so a flood
// cannot exhaust threads.
constexpr int kMaxConnections = 1024;

std::atomic<int> g_open_connections{0};

// Reads whatever is there, waiting until `deadline`. 0 means the peer closed,
// -1 a failure or time-out.
ssize_t read_some(int fd, char* buf, size_t size, Clock::time_point deadline) {
  while (true) {
    pollfd p{fd, POLLIN, 0};
    int left = ms_until_truncated(deadline);
    if (left == 0) return -1;
    int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    ssize_t n = ::recv(fd, buf, size, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n;
  }
}

bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    ssize_t n =
        ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd, POLLOUT, 0};
    int left = ms_until_truncated(deadline);
    if (left == 0) return false;
    if (::poll(&p, 1, left) < 0 && errno != EINTR) return false;
  }
  return true;
}

std::string status_line(int status) {
  auto reason = http::obsolete_reason(static_cast<http::status>(status));
  return "HTTP/1.0 " + std::to_string(status) + " " + std::string(reason) +
         "\r\n";
}

// The status line and the headers every reply starts with.
std::string head_start(const Reply& reply) {
  std::string out = status_line(reply.status);
  out += "Server: Quillmere\r\n";
  out += "Date: " + http_date(std::time(nullptr)) + "\r\n";
  if (!reply.content_type.empty()) {
    out += "Content-Type: " + reply.content_type + "\r\n";
  }
  return out;
}

// The reply's own headers and the end of the head.
std::string head_end(const Reply& reply) {
  std::string out;
  for (const auto& [name, value] : reply.headers) {
    out += name + ": " + value + "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  return out;
}

// The head of an event stream: no length, the body runs until either side
// closes.
std::string stream_head(const Reply& reply) {
  return head_start(reply) + head_end(reply);
}

std::string serialize(const Reply& reply) {
  std::string out = head_start(reply);
  if (reply.status != 304) {
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  }
  out += head_end(reply);
  if (!reply.omit_body && reply.status != 304) out += reply.body;
  return out;
}

void drain(int fd) {
  ::shutdown(fd, SHUT_WR);
  auto deadline = Clock::now() + kDrainLimit;
  char buf[16384];
  size_t total = 0;
  while (total < kDrainCap) {
    ssize_t n = read_some(fd, buf, sizeof buf, deadline);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
}

void reply_and_close(int fd, const Reply& reply) {
  if (write_all(fd, serialize(reply), Clock::now() + kIoLimit)) drain(fd);
}

// Sends a whole short reply without waiting for anything and closes. Used
// where the connection must not cost a thread, a slot or time: the client
// learns at once instead of hanging until a time-out.
void answer_at_once(UniqueFd connection, std::string_view reply) {
  int fd = connection.get();
  // Unread request bytes would turn the close into a reset, which can
  // swallow the reply on the client's side.
  auto read_away = [fd] {
    char buf[4096];
    for (int i = 0; i < 16; ++i) {
      if (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) break;
    }
  };
  read_away();
  (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  read_away();
}

// A connection the service has no room for.
void refuse_at_once(UniqueFd connection) {
  static constexpr std::string_view kBusy =
      "HTTP/1.0 503 Service Unavailable\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 29\r\n"
      "Connection: close\r\n\r\n"
      "Too many connections; retry.\n";
  answer_at_once(std::move(connection), kBusy);
}

bool out_of_descriptors(int error) {
  return error == EMFILE || error == ENFILE;
}

// A process serving many idle connections needs more descriptors than the
// usual soft limit of 1024; the hard limit is ours to take.
void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

// Only the person running the service may use it: other accounts on the
// computer would otherwise read and change their library, settings and
// Spotify link, and start programs through the acting routes.
enum class Peer { kOwner, kForeign, kUnknown };

Peer peer_of(uid_t user, int fd) {
  errno = 0;
  auto ends = connection_ends(fd);
  auto owner = ends ? loopback_peer_owner(*ends) : std::nullopt;
  if (owner && *owner == user) return Peer::kOwner;
  // With no descriptor left for the lookup the owner is unknown, not
  // foreign: the client may try again.
  if (out_of_descriptors(errno)) return Peer::kUnknown;
  return Peer::kForeign;
}

// Another account's connection is answered on the accepting thread, at once
// and without waiting for its request: it takes no connection slot and no
// time that the owner's requests need.
void refuse_foreign(UniqueFd connection) {
  answer_at_once(std::move(connection),
                 serialize(error_page(403, "Forbidden",
                                      "This service answers only the user "
                                      "who runs Quillmere.")));
}

using HeadParser = http::request_parser<http::empty_body>;

// Reads the request's head into `parser` within the head's time limit; bytes
// read past it stay in `pending`, the start of the body. False when the
// client went or stayed silent (nothing worth answering), or sent a head that
// was answered with an error here.
[[nodiscard]] bool read_head(int fd, HeadParser& parser, std::string& pending) {
  auto deadline = Clock::now() + kHeadLimit;
  char buf[16384];
  while (!parser.is_header_done()) {
    ssize_t n = read_some(fd, buf, sizeof buf, deadline);
    if (n <= 0) return false;
    pending.append(buf, static_cast<size_t>(n));
    boost::beast::error_code ec;
    // The parser takes whole lines only; feed it until it wants more bytes.
    while (!parser.is_header_done()) {
      size_t used =
          parser.put(boost::asio::buffer(pending.data(), pending.size()), ec);
      pending.erase(0, used);
      if (ec || used == 0) break;
    }
    if (ec == http::error::need_more) continue;
    if (ec == http::error::header_limit) {
      reply_and_close(fd, error_page(431, "Request Header Fields Too Large"));
      return false;
    }
    if (ec) {
      reply_and_close(fd, error_page(400, "Bad Request"));
      return false;
    }
  }
  // Two Host lines may name two servers, and each reader would pick its own
  // (RFC 9112 section 3.2): a malformed request, whatever the lines say.
  if (parser.get().count(http::field::host) > 1) {
    reply_and_close(fd, error_page(400, "Bad Request"));
    return false;
  }
  return true;
}

// The request as the routes see it; its body is read when a route asks for
// it, starting with the bytes that came with the head (`pending`, which must
// outlive the request).
Request request_of(const HeadParser& parser, uint16_t port, int fd,
                   std::string& pending) {
  const auto& head = parser.get();
  Request request;
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  split_target(request.target, request.path, request.query);
  for (const auto& field : head) {
    request.headers.emplace_back(std::string(field.name_string()),
                                 std::string(field.value()));
  }
  request.port = port;
  request.read_body = [fd, &pending](size_t length) -> Result<std::string> {
    std::string body = std::move(pending);
    pending.clear();
    auto body_deadline = Clock::now() + kIoLimit;
    char buf[16384];
    while (body.size() < length) {
      size_t want = std::min(sizeof buf, length - body.size());
      ssize_t n = read_some(fd, buf, want, body_deadline);
      if (n <= 0) return failure("The request body ended early");
      body.append(buf, static_cast<size_t>(n));
    }
    body.resize(length);
    return body;
  };
  return request;
}

// The handler's reply; nothing when it threw, which is written to standard
// error and drops only this connection.
std::optional<Reply> reply_of(const RequestHandler& handler,
                              const Request& request) {
  try {
    return handler(request);
  } catch (const std::exception& e) {
    std::cerr << "quillmere: request " << request.method << " " << request.path
              << " failed: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "quillmere: request " << request.method << " " << request.path
              << " failed" << std::endl;
  }
  return std::nullopt;
}

// Writes the reply, or hands the connection to the stream thread when the
// reply opens the change stream.
void deliver(UniqueFd socket, Reply reply, EventStreams* streams) {
  if (reply.kind == ReplyKind::kEventStream && reply.status == 200) {
    if (streams != nullptr) {
      streams->adopt(std::move(socket), stream_head(reply));
      return;
    }
    reply = error_page(404, "Not Found");
  }
  int fd = socket.get();
  if (write_all(fd, serialize(reply), Clock::now() + kIoLimit)) drain(fd);
}

}  // namespace

void serve_connection(int fd, uint16_t port, const RequestHandler& handler,
                      EventStreams* streams) {
  UniqueFd socket(fd);
  HeadParser parser;
  parser.header_limit(kHeaderLimit);
  // The parser only reads the head; each route reads the body itself and
  // holds Content-Length to its own bounds (a library save may be close to
  // 4 MB). The parser's own default of 1 MiB would refuse those first.
  parser.body_limit(boost::none);
  parser.eager(false);

  std::string pending;
  if (!read_head(fd, parser, pending)) return;
  Request request = request_of(parser, port, fd, pending);
  auto reply = reply_of(handler, request);
  if (!reply) return;
  deliver(std::move(socket), std::move(*reply), streams);
}

namespace {

UniqueFd make_listener(uint16_t port, uint16_t& bound) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return listener;
  int fd = listener.get();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Lets a restarted service take its port back while connections of the
  // previous run linger in TIME-WAIT (the sign-in redirect and the page's
  // storage are tied to the port). Linux still refuses a second listener on
  // the same port, so a second running copy falls back as before.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    int saved = errno;
    listener.reset();
    errno = saved;
    return listener;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  bound = ntohs(addr.sin_port);
  return listener;
}

}  // namespace

Result<std::unique_ptr<HttpServer>> HttpServer::start(uint16_t port,
                                                      RequestHandler handler,
                                                      PortChoice choice,
                                                      StreamSetup setup) {
  raise_open_file_limit();
  uint16_t bound = 0;
  UniqueFd listener = make_listener(port, bound);
  if (!listener && choice == PortChoice::kPreferredOrAny && port != 0) {
    listener = make_listener(0, bound);
  }
  if (!listener)
    return failure(std::string("cannot listen: ") + std::strerror(errno));
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) {
    return failure(std::string("cannot start: ") + std::strerror(errno));
  }
  UniqueFd stop_read(stop[0]);
  UniqueFd stop_write(stop[1]);
  std::shared_ptr<EventStreams> streams;
  if (setup.feed) {
    auto started = EventStreams::start(std::move(setup.feed), setup.rules);
    if (!started) return failure(started.error());
    streams = std::move(started).value();
  }
  std::unique_ptr<HttpServer> server(new HttpServer(
      std::move(listener), std::move(stop_read), std::move(stop_write), bound,
      std::make_shared<const RequestHandler>(std::move(handler)),
      std::move(streams)));
  server->acceptor_ = std::thread([s = server.get()] { s->accept_loop(); });
  return server;
}

HttpServer::HttpServer(UniqueFd listen_fd, UniqueFd stop_read,
                       UniqueFd stop_write, uint16_t port,
                       std::shared_ptr<const RequestHandler> handler,
                       std::shared_ptr<EventStreams> streams)
    : listen_fd_(std::move(listen_fd)),
      stop_read_(std::move(stop_read)),
      stop_write_(std::move(stop_write)),
      port_(port),
      user_(::geteuid()),
      handler_(std::move(handler)),
      streams_(std::move(streams)) {}

HttpServer::~HttpServer() { close(); }

std::string HttpServer::address() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

void HttpServer::close() {
  if (closed_.exchange(true)) return;
  char byte = 1;
  while (::write(stop_write_.get(), &byte, 1) < 0 && errno == EINTR) {
  }
  if (acceptor_.joinable()) acceptor_.join();
  listen_fd_.reset();
  if (streams_) streams_->stop();
}

size_t HttpServer::open_streams() const {
  return streams_ ? streams_->open_streams() : 0;
}

namespace {

// A descriptor kept for the moment no other is left: closing it makes room
// to accept the waiting client and refuse it at once.
class DescriptorReserve {
 public:
  DescriptorReserve() : fd_(open_null()) {}

  // Called when accepting failed for want of descriptors: refuses the
  // waiting client through the reserve, or, when not even the reserve is
  // left, backs off instead of spinning.
  void refuse_waiting(int listen_fd) {
    if (!fd_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      fd_ = open_null();
      return;
    }
    fd_.reset();
    UniqueFd waiting(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (waiting) refuse_at_once(std::move(waiting));
    fd_ = open_null();
  }

 private:
  static UniqueFd open_null() {
    return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  }

  UniqueFd fd_;
};

}  // namespace

void HttpServer::accept_loop() {
  DescriptorReserve reserve;
  while (true) {
    pollfd fds[2] = {{listen_fd_.get(), POLLIN, 0},
                     {stop_read_.get(), POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    UniqueFd connection(
        ::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection) {
      admit(std::move(connection));
      continue;
    }
    if (out_of_descriptors(errno)) reserve.refuse_waiting(listen_fd_.get());
  }
}

void HttpServer::admit(UniqueFd connection) {
  switch (peer_of(user_, connection.get())) {
    case Peer::kOwner:
      break;
    case Peer::kForeign:
      refuse_foreign(std::move(connection));
      return;
    case Peer::kUnknown:
      refuse_at_once(std::move(connection));
      return;
  }
  if (g_open_connections.load() >= kMaxConnections) {
    refuse_at_once(std::move(connection));
    return;
  }
  int fd = connection.get();
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  g_open_connections.fetch_add(1);
  try {
    std::thread([fd, port = port_, handler = handler_, streams = streams_] {
      try {
        serve_connection(fd, port, *handler, streams.get());
      } catch (...) {
        // Out of memory or the like: only this connection is lost.
      }
      g_open_connections.fetch_sub(1);
    }).detach();
    // The connection's thread owns the descriptor now.
    (void)connection.release();
  } catch (const std::system_error&) {
    g_open_connections.fetch_sub(1);
    refuse_at_once(std::move(connection));
  }
}

}  // namespace quillmere
