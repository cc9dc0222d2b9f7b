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

// The same address as /proc/net/tcp6 prints it for an IPv6 socket that
// reaches it through its mapped form ::ffff:a.b.c.d (four raw words).
std::string proc_mapped_address(const sockaddr_in& address) {
  char text[48];
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", 0u, 0u,
                htonl(0xffffu), address.sin_addr.s_addr,
                ntohs(address.sin_port));
  return text;
}

// A client may connect to our IPv4 listener from an IPv4 socket or from an
// IPv6 one through the mapped address; the kernel keeps the two kinds in
// separate tables.
enum class Table { kIpv4, kIpv6 };

// The address words of one end as socket diagnostics expects them.
void put_address(Table table, const sockaddr_in& address, __be32 (&words)[4]) {
  if (table == Table::kIpv4) {
    words[0] = address.sin_addr.s_addr;
    return;
  }
  words[2] = htonl(0xffffu);
  words[3] = address.sin_addr.s_addr;
}

// A request to the kernel's socket diagnostics.
struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

DiagRequest diag_request(Table table, const ConnectionEnds& ends) {
  DiagRequest message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // No dump: one exact lookup by the four addresses.
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = table == Table::kIpv4 ? AF_INET : AF_INET6;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  // The client's socket has the client's address as its own end.
  inet_diag_sockid& id = message.request.id;
  id.idiag_sport = ends.peer.sin_port;
  id.idiag_dport = ends.local.sin_port;
  put_address(table, ends.peer, id.idiag_src);
  put_address(table, ends.local, id.idiag_dst);
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return message;
}

bool same_ends(const inet_diag_sockid& a, const inet_diag_sockid& b) {
  return a.idiag_sport == b.idiag_sport && a.idiag_dport == b.idiag_dport &&
         std::memcmp(a.idiag_src, b.idiag_src, sizeof a.idiag_src) == 0 &&
         std::memcmp(a.idiag_dst, b.idiag_dst, sizeof a.idiag_dst) == 0;
}

// The owner of the socket `id` names in the kernel's answer, when the
// answer holds it and it still has one.
std::optional<uid_t> owner_in_answer(const char* buffer, ssize_t received,
                                     const inet_diag_sockid& id) {
  int left = static_cast<int>(received);
  for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer);
       NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      return std::nullopt;
    }
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    if (!same_ends(found->id, id)) continue;
    // A socket in TIME-WAIT has no owner any more (it reads as root).
    if (found->idiag_state == TCP_TIME_WAIT) return std::nullopt;
    return static_cast<uid_t>(found->idiag_uid);
  }
  return std::nullopt;
}

std::optional<uid_t> netlink_lookup(Table table, const ConnectionEnds& ends) {
  Descriptor socket(
      ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (socket.fd() < 0) return std::nullopt;
  // The kernel answers while handling the request; this only guards against
  // a kernel that never does.
  timeval limit{1, 0};
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const DiagRequest message = diag_request(table, ends);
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
  return owner_in_answer(buffer, received, message.request.id);
}

std::optional<uid_t> proc_lookup(Table table, const ConnectionEnds& ends) {
  std::FILE* file = std::fopen(
      table == Table::kIpv4 ? "/proc/net/tcp" : "/proc/net/tcp6", "re");
  if (file == nullptr) return std::nullopt;
  auto as_printed = table == Table::kIpv4 ? proc_address : proc_mapped_address;
  const std::string own_end = as_printed(ends.peer);
  const std::string other_end = as_printed(ends.local);
  char line[512];
  std::optional<uid_t> owner;
  // The first line names the columns.
  if (std::fgets(line, sizeof line, file) == nullptr) {
    std::fclose(file);
    return std::nullopt;
  }
  while (std::fgets(line, sizeof line, file) != nullptr) {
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
  std::fclose(file);
  return owner;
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
  if (auto owner = netlink_lookup(Table::kIpv4, ends)) return owner;
  return netlink_lookup(Table::kIpv6, ends);
}

std::optional<uid_t> peer_owner_by_proc(const ConnectionEnds& ends) {
  if (auto owner = proc_lookup(Table::kIpv4, ends)) return owner;
  return proc_lookup(Table::kIpv6, ends);
}

std::optional<uid_t> loopback_peer_owner(const ConnectionEnds& ends) {
  if (auto owner = peer_owner_by_netlink(ends)) return owner;
  // Kernels without socket diagnostics still list every socket here.
  return peer_owner_by_proc(ends);
}

}  // namespace quillmere
