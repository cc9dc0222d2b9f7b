#include "peer_owner.h"

#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace quillmere {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// "0100007F:9637": how /proc/net/tcp prints an IPv4 address (the raw
// network-order word as a number) and a port (in host order).
std::string proc_address(const sockaddr_in& address) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X:%04X", address.sin_addr.s_addr,
                ntohs(address.sin_port));
  return text;
}

}  // namespace

std::optional<ConnectionEnds> connection_ends(int fd) {
  ConnectionEnds ends;
  socklen_t length = sizeof ends.local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ends.local), &length) !=
          0 ||
      ends.local.sin_family != AF_INET) {
    return std::nullopt;
  }
  length = sizeof ends.peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ends.peer), &length) !=
          0 ||
      ends.peer.sin_family != AF_INET) {
    return std::nullopt;
  }
  return ends;
}

std::optional<uid_t> peer_owner_by_netlink(const ConnectionEnds& ends) {
  Descriptor socket(
      ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (socket.fd() < 0) return std::nullopt;
  // The kernel answers while handling the request; this only guards against
  // a kernel that never does.
  timeval limit{1, 0};
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // No dump: one exact lookup by the four addresses.
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  // The client's socket has the client's address as its own end.
  inet_diag_sockid& id = message.request.id;
  id.idiag_sport = ends.peer.sin_port;
  id.idiag_dport = ends.local.sin_port;
  id.idiag_src[0] = ends.peer.sin_addr.s_addr;
  id.idiag_dst[0] = ends.local.sin_addr.s_addr;
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(socket.fd(), &message, sizeof message, 0,
               reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
    return std::nullopt;
  }
  alignas(nlmsghdr) char buffer[8192];
  ssize_t received;
  do {
    received = ::recv(socket.fd(), buffer, sizeof buffer, 0);
  } while (received < 0 && errno == EINTR);
  if (received <= 0) return std::nullopt;

  int left = static_cast<int>(received);
  for (auto* header = reinterpret_cast<nlmsghdr*>(buffer);
       NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      return std::nullopt;
    }
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    if (found->id.idiag_sport != id.idiag_sport ||
        found->id.idiag_dport != id.idiag_dport ||
        found->id.idiag_src[0] != id.idiag_src[0] ||
        found->id.idiag_dst[0] != id.idiag_dst[0]) {
      continue;
    }
    // A socket in TIME-WAIT has no owner any more (it reads as root).
    if (found->idiag_state == TCP_TIME_WAIT) return std::nullopt;
    return static_cast<uid_t>(found->idiag_uid);
  }
  return std::nullopt;
}

std::optional<uid_t> peer_owner_by_proc(const ConnectionEnds& ends) {
  std::FILE* table = std::fopen("/proc/net/tcp", "re");
  if (table == nullptr) return std::nullopt;
  const std::string own_end = proc_address(ends.peer);
  const std::string other_end = proc_address(ends.local);
  char line[512];
  std::optional<uid_t> owner;
  // The first line names the columns.
  if (std::fgets(line, sizeof line, table) == nullptr) {
    std::fclose(table);
    return std::nullopt;
  }
  while (std::fgets(line, sizeof line, table) != nullptr) {
    char local[64];
    char remote[64];
    unsigned state = 0;
    unsigned long uid = 0;
    // sl local rem st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    if (std::sscanf(line, " %*s %63s %63s %x %*s %*s %*s %lu", local, remote,
                    &state, &uid) != 4) {
      continue;
    }
    if (own_end != local || other_end != remote) continue;
    if (state == TCP_TIME_WAIT) break;
    owner = static_cast<uid_t>(uid);
    break;
  }
  std::fclose(table);
  return owner;
}

std::optional<uid_t> loopback_peer_owner(const ConnectionEnds& ends) {
  if (auto owner = peer_owner_by_netlink(ends)) return owner;
  // Kernels without socket diagnostics still list every socket here.
  return peer_owner_by_proc(ends);
}

}  // namespace quillmere
