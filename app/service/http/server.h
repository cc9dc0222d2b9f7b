#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "change_feed.h"
#include "event_streams.h"
#include "http_types.h"
#include "result.h"
#include "unique_fd.h"

namespace quillmere {

using RequestHandler = std::function<Reply(const Request&)>;

inline constexpr uint16_t kPreferredPort = 38471;

enum class PortChoice { kPreferredOrAny, kExactly };

// Where a server's event streams take their changes from; without a feed a
// reply that asks for a stream is answered 404.
struct StreamSetup {
  std::shared_ptr<ChangeFeed> feed;
  StreamRules rules;
};

// One accepted connection served to its end on the calling thread: the
// request head (within 10 s), the handler's reply, then the close of `fd`,
// which it owns from the call on. A reply that asks for an event stream hands
// the connection to `streams` (404 when null). HttpServer runs it on each
// connection's own thread; the fuzz tests run it over a socket pair.
void serve_connection(int fd, uint16_t port, const RequestHandler& handler,
                      EventStreams* streams);

// The loopback HTTP server: one accepting thread and a detached thread per
// connection; HTTP/1.0, one request per connection. A connection from a
// socket that another user owns is answered 403 at once on the accepting
// thread and closed, so it takes nothing the owner's requests need. A reply
// that asks for an event stream hands its connection, after the same checks
// as every other request, to the server's one stream thread.
class HttpServer {
 public:
  // Binds 127.0.0.1:port; with kPreferredOrAny a port that cannot be bound
  // falls back to one the system assigns. Raises the process's open-file soft
  // limit to its hard limit first. A request head must arrive within 10 s; a
  // connection the service has no descriptor or thread for is answered 503
  // at once.
  [[nodiscard]] static Result<std::unique_ptr<HttpServer>> start(
      uint16_t port, RequestHandler handler,
      PortChoice choice = PortChoice::kPreferredOrAny,
      StreamSetup streams = {});

  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>/"
  std::string address() const;

  // Stops accepting and joins the accepting thread, then closes the event
  // streams and joins their thread. Other connections already accepted
  // finish on their own threads.
  void close();

  // Event streams open now.
  size_t open_streams() const;

 private:
  HttpServer(UniqueFd listen_fd, UniqueFd stop_read, UniqueFd stop_write,
             uint16_t port, std::shared_ptr<const RequestHandler> handler,
             std::shared_ptr<EventStreams> streams);
  void accept_loop();
  // Serves a connection on a thread of its own when its peer is the user
  // and there is room; refuses it otherwise.
  void admit(UniqueFd connection);

  UniqueFd listen_fd_;
  UniqueFd stop_read_;
  UniqueFd stop_write_;
  uint16_t port_;
  uid_t user_;  // the only user whose connections are served
  std::shared_ptr<const RequestHandler> handler_;
  // Shared with the connection threads, which may still hand over a stream
  // after close(); it is closed at once then.
  std::shared_ptr<EventStreams> streams_;
  std::thread acceptor_;
  std::atomic<bool> closed_{false};
};

}  // namespace quillmere
