#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <optional>

namespace quillmere {

// The two ends of one loopback TCP connection, as the accepting side sees
// them.
struct ConnectionEnds {
  sockaddr_in local{};  // our end
  sockaddr_in peer{};   // the client's end
};

// The ends of an accepted connection, or nothing when the socket is not an
// IPv4 one.
std::optional<ConnectionEnds> connection_ends(int fd);

// The user owning the client's socket of a loopback connection: looked up in
// the kernel's socket tables by the connection's addresses (the IPv4 one, then
// the IPv6 one, where a client connected to ::ffff:127.0.0.1 sits), first
// through socket diagnostics (netlink), else through /proc/net/tcp and tcp6.
// Nothing when the socket cannot be found (the client is gone, or it is not on
// this computer).
std::optional<uid_t> loopback_peer_owner(const ConnectionEnds& ends);

// The two ways on their own, for the benchmark and the tests.
std::optional<uid_t> peer_owner_by_netlink(const ConnectionEnds& ends);
std::optional<uid_t> peer_owner_by_proc(const ConnectionEnds& ends);

}  // namespace quillmere
