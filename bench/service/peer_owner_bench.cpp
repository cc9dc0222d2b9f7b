// What the own-user check adds to each connection: the lookup of the client
// socket's owner, through socket diagnostics (netlink, the way taken) and
// through /proc/net/tcp (the fallback), next to one whole request to a real
// server on loopback, in alternating rounds.
//
//   bench-peer-owner [ROUNDS]
//
// The last line of output is the figure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "http_probe.h"
#include "peer_owner.h"
#include "server.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start)
      .count();
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1));
  return values[at];
}

// The shared test client's connect, but a benchmark without its socket has
// nothing to measure.
int connect_to(uint16_t port) {
  int fd = quillmere::testing::connect_loopback(port);
  if (fd < 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

// One GET over a fresh connection, read until the server closes it.
void one_request(uint16_t port) {
  int fd = connect_to(port);
  std::string request =
      "GET /x HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
    std::perror("send");
    std::exit(1);
  }
  char buf[4096];
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillmere;
  int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  uid_t me = ::geteuid();

  // A plain listener whose accepted sockets are looked up directly.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 16);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  uint16_t listen_port = ntohs(addr.sin_port);

  // The real server, with the check on every connection.
  auto server = HttpServer::start(
      0,
      [](const Request&) {
        return json_reply({{"ok", true}});
      },
      PortChoice::kExactly);
  if (!server) {
    std::fprintf(stderr, "server: %s\n", server.error().c_str());
    return 1;
  }
  uint16_t server_port = (*server)->port();

  std::vector<double> netlink, proc, request;
  for (int round = -50; round < rounds; ++round) {  // 50 warm-up rounds
    int client = connect_to(listen_port);
    int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    auto ends = connection_ends(accepted);
    if (!ends) return 1;

    bool netlink_first = round % 2 == 0;
    double by_netlink = 0;
    double by_proc = 0;
    for (int pass = 0; pass < 2; ++pass) {
      auto start = Clock::now();
      bool use_netlink = (pass == 0) == netlink_first;
      auto owner = use_netlink ? peer_owner_by_netlink(*ends)
                               : peer_owner_by_proc(*ends);
      double took = ms_since(start);
      if (owner != me) {
        std::fprintf(stderr, "lookup failed\n");
        return 1;
      }
      (use_netlink ? by_netlink : by_proc) = took;
    }
    ::close(accepted);
    ::close(client);

    auto start = Clock::now();
    one_request(server_port);
    double whole = ms_since(start);
    if (round < 0) continue;
    netlink.push_back(by_netlink);
    proc.push_back(by_proc);
    request.push_back(whole);
  }
  (*server)->close();
  ::close(listener);

  std::printf("rounds: %d\n", rounds);
  std::printf("netlink lookup: p50 %.4f ms, p95 %.4f ms\n",
              percentile(netlink, 0.5), percentile(netlink, 0.95));
  std::printf("/proc/net/tcp lookup: p50 %.4f ms, p95 %.4f ms\n",
              percentile(proc, 0.5), percentile(proc, 0.95));
  std::printf("one whole request (with the check): p50 %.4f ms, p95 %.4f ms\n",
              percentile(request, 0.5), percentile(request, 0.95));
  std::printf(
      "added per connection: %.4f ms (p95 %.4f ms), %.1f%% of a request\n",
      percentile(netlink, 0.5), percentile(netlink, 0.95),
      100.0 * percentile(netlink, 0.5) / percentile(request, 0.5));
  return 0;
}
