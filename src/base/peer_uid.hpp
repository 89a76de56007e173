// Which local account is at the other end of a TCP connection. A peer on a
// loopback address is a process of this machine; the kernel knows which
// account created its socket, and that is what decides whether the peer is
// the vault's owner.
#pragma once
#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace qb {

// One TCP connection as this side sees it. Addresses are textual IPv4 or
// IPv6 (an IPv4-mapped IPv6 address is also accepted).
struct TcpEnds {
  std::string peerAddr;
  uint16_t peerPort = 0;
  std::string localAddr;
  uint16_t localPort = 0;
};

// The uid that owns the peer's socket of the connection (the socket whose
// own address and port are the peer's and whose remote end is ours), asked
// of the kernel's socket table through a sock_diag netlink request, or, where
// that is refused, read from /proc/net/tcp and /proc/net/tcp6. Only a live
// socket with exactly that address pair counts; anything else is an error.
Result<uint32_t> TcpPeerUid(const TcpEnds& conn);

// The same lookups one at a time, for the benchmark and the tests.
Result<uint32_t> TcpPeerUidNetlink(const TcpEnds& conn);
Result<uint32_t> TcpPeerUidProc(const TcpEnds& conn, const std::string& procNet = "/proc/net");

// This process's effective uid.
uint32_t EffectiveUid();

}  // namespace qb
