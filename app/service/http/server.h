#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "http_types.h"
#include "result.h"
#include "unique_fd.h"

namespace quillmere {

using RequestHandler = std::function<Reply(const Request&)>;

inline constexpr uint16_t kPreferredPort = 38471;

enum class PortChoice { kPreferredOrAny, kExactly };

// The loopback HTTP server: one accepting thread and a detached thread per
// connection; HTTP/1.0, one request per connection. A connection from a
// socket that another user owns is answered 403 at once on the accepting
// thread and closed, so it takes nothing the owner's requests need.
class HttpServer {
 public:
  // Binds 127.0.0.1:port; with kPreferredOrAny a port that cannot be bound
  // falls back to one the system assigns. Raises the process's open-file soft
  // limit to its hard limit first. A request head must arrive within 10 s; a
  // connection the service has no descriptor or thread for is answered 503
  // at once.
  [[nodiscard]] static Result<std::unique_ptr<HttpServer>> start(
      uint16_t port, RequestHandler handler,
      PortChoice choice = PortChoice::kPreferredOrAny);

  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>/"
  std::string address() const;

  // Stops accepting and joins the accepting thread. Connections already
  // accepted finish on their own threads.
  void close();

 private:
  HttpServer(UniqueFd listen_fd, UniqueFd stop_read, UniqueFd stop_write,
             uint16_t port, std::shared_ptr<const RequestHandler> handler);
  void accept_loop();

  UniqueFd listen_fd_;
  UniqueFd stop_read_;
  UniqueFd stop_write_;
  uint16_t port_;
  uid_t user_;  // the only user whose connections are served
  std::shared_ptr<const RequestHandler> handler_;
  std::thread acceptor_;
  std::atomic<bool> closed_{false};
};

}  // namespace quillmere
