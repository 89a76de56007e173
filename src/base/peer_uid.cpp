// Linux: the socket table is asked for exactly one socket, by its address
// pair, so the answer costs one netlink round trip however many sockets the
// machine holds. The /proc text tables are the slower way where netlink's
// socket diagnostics are not available (a kernel without them, a sandbox
// that refuses the netlink family).
//
// The answer is trusted only when the socket the kernel returns carries the
// very address pair asked for and is a live connection: a lookup for a
// vanished socket must not come back with some listener or a TIME_WAIT
// entry (which the kernel reports with uid 0).
#include "base/peer_uid.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#endif

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace qb {

namespace {

// Kernel TCP states that never carry a request: a listener, a closed
// connection waiting out its time, a half-open request socket.
constexpr uint8_t kStateTimeWait = 6;
constexpr uint8_t kStateListen = 10;
constexpr uint8_t kStateNewSynRecv = 12;
// Longest wait for the kernel's netlink answer; it comes at once in practice.
constexpr int kNetlinkTimeoutMillis = 1000;

struct Addr {
  int family = 0;  // AF_INET or AF_INET6
  std::array<uint8_t, 16> bytes{};
};

bool isV4Mapped(const std::array<uint8_t, 16>& b) {
  static constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(b.data(), kPrefix, sizeof kPrefix) == 0;
}

// Parses a textual address; an IPv4-mapped IPv6 address becomes IPv4, so
// both ends of one connection compare in one form.
bool parseAddr(const std::string& text, Addr& out) {
  out = Addr{};
  if (inet_pton(AF_INET, text.c_str(), out.bytes.data()) == 1) {
    out.family = AF_INET;
    return true;
  }
  if (inet_pton(AF_INET6, text.c_str(), out.bytes.data()) != 1) return false;
  out.family = AF_INET6;
  if (isV4Mapped(out.bytes)) {
    std::array<uint8_t, 16> v4{};
    std::memcpy(v4.data(), out.bytes.data() + 12, 4);
    out.bytes = v4;
    out.family = AF_INET;
  }
  return true;
}

// The 16 bytes of a as the IPv6 table writes it: IPv4 addresses mapped.
std::array<uint8_t, 16> asV6(const Addr& a) {
  if (a.family == AF_INET6) return a.bytes;
  std::array<uint8_t, 16> m{};
  m[10] = m[11] = 0xff;
  std::memcpy(m.data() + 12, a.bytes.data(), 4);
  return m;
}

struct Parsed {
  Addr peer, local;
};

Result<Parsed> parseEnds(const TcpEnds& c) {
  Parsed p;
  if (!parseAddr(c.peerAddr, p.peer)) return Err("peer address " + c.peerAddr + " is not an IP address");
  if (!parseAddr(c.localAddr, p.local)) return Err("local address " + c.localAddr + " is not an IP address");
  if (p.peer.family != p.local.family) return Err("peer and local addresses differ in family");
  return p;
}

std::string reason(int err) { return LowerInitial(std::strerror(err)); }

bool liveState(uint8_t state) {
  return state != kStateTimeWait && state != kStateListen && state != kStateNewSynRecv;
}

#ifdef __linux__

// Closes the descriptor on every way out.
struct FD {
  int fd;
  ~FD() {
    if (fd >= 0) ::close(fd);
  }
};

// One exact lookup in one address family's table. A dual-stack client's
// socket lives in the IPv6 table with mapped addresses, so an IPv4 pair may
// need both families.
Result<uint32_t> netlinkQuery(int family, const Parsed& p, uint16_t peerPort, uint16_t localPort) {
  FD s{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (s.fd < 0) return Err("sock_diag socket: " + reason(errno), errno);
  timeval tv{kNetlinkTimeoutMillis / 1000, (kNetlinkTimeoutMillis % 1000) * 1000};
  ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST;  // one socket, not a dump
  msg.nlh.nlmsg_seq = 1;
  msg.req.sdiag_family = uint8_t(family);
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  // The peer's socket: its own end is the peer's address, its remote end ours.
  msg.req.id.idiag_sport = htons(peerPort);
  msg.req.id.idiag_dport = htons(localPort);
  auto peerBytes = family == AF_INET ? p.peer.bytes : asV6(p.peer);
  auto localBytes = family == AF_INET ? p.local.bytes : asV6(p.local);
  size_t n = family == AF_INET ? 4 : 16;
  std::memcpy(msg.req.id.idiag_src, peerBytes.data(), n);
  std::memcpy(msg.req.id.idiag_dst, localBytes.data(), n);
  msg.req.id.idiag_cookie[0] = msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  while (::sendto(s.fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    if (errno != EINTR) return Err("sock_diag send: " + reason(errno), errno);
  }
  alignas(nlmsghdr) char buf[8192];
  ssize_t got;
  while ((got = ::recv(s.fd, buf, sizeof buf, 0)) < 0) {
    if (errno != EINTR) return Err("sock_diag receive: " + reason(errno), errno);
  }
  int len = int(got);
  for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      auto* e = static_cast<nlmsgerr*>(NLMSG_DATA(h));
      int err = e->error < 0 ? -e->error : EPROTO;
      return Err("sock_diag: " + reason(err), err);
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    auto* m = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
    Addr src, dst;
    src.family = dst.family = m->idiag_family;
    std::memcpy(src.bytes.data(), m->id.idiag_src, m->idiag_family == AF_INET ? 4 : 16);
    std::memcpy(dst.bytes.data(), m->id.idiag_dst, m->idiag_family == AF_INET ? 4 : 16);
    bool same = ntohs(m->id.idiag_sport) == peerPort && ntohs(m->id.idiag_dport) == localPort &&
                asV6(src) == asV6(p.peer) && asV6(dst) == asV6(p.local);
    if (!same || !liveState(m->idiag_state)) return Err("sock_diag: no live socket with that address pair");
    return uint32_t(m->idiag_uid);
  }
  return Err("sock_diag: no answer");
}

#endif

// The address:port column of /proc/net/tcp{,6}: each 32-bit word of the
// address in the machine's byte order, as upper-case hex, then the port.
std::string procColumn(const uint8_t* bytes, size_t n, uint16_t port) {
  std::string out;
  char word[16];
  for (size_t i = 0; i < n; i += 4) {
    uint32_t w;
    std::memcpy(&w, bytes + i, 4);
    std::snprintf(word, sizeof word, "%08X", w);
    out += word;
  }
  std::snprintf(word, sizeof word, ":%04X", port);
  return out + word;
}

// Looks for the line whose own and remote columns are exactly local and rem.
Result<uint32_t> procTable(const std::string& file, const std::string& own, const std::string& rem) {
  auto text = ReadFile(file);
  if (!text) return std::unexpected(text.error());
  std::string_view rest(*text);
  bool header = true;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (header) {
      header = false;
      continue;
    }
    // Columns: sl local rem st queues timer retransmits uid ...
    std::string_view col[8];
    size_t k = 0;
    std::string_view l = line;
    while (k < 8) {
      size_t b = l.find_first_not_of(' ');
      if (b == std::string_view::npos) break;
      l.remove_prefix(b);
      size_t e = l.find(' ');
      col[k++] = l.substr(0, e);
      l = e == std::string_view::npos ? std::string_view() : l.substr(e);
    }
    if (k < 8 || col[1] != own || col[2] != rem) continue;
    unsigned state = 0;
    auto [end, ec] = std::from_chars(col[3].data(), col[3].data() + col[3].size(), state, 16);
    if (ec != std::errc() || end != col[3].data() + col[3].size() || !liveState(uint8_t(state))) continue;
    auto uid = ParseInt64(col[7]);
    if (!uid || *uid < 0 || *uid > int64_t(UINT32_MAX)) continue;
    return uint32_t(*uid);
  }
  return Err("no live socket with that address pair in " + file, ENOENT);
}

}  // namespace

Result<uint32_t> TcpPeerUidNetlink(const TcpEnds& conn) {
#ifdef __linux__
  auto p = parseEnds(conn);
  if (!p) return std::unexpected(p.error());
  auto r = netlinkQuery(p->peer.family, *p, conn.peerPort, conn.localPort);
  if (r || p->peer.family != AF_INET) return r;
  // An IPv4 pair may belong to a dual-stack socket in the IPv6 table.
  if (auto v6 = netlinkQuery(AF_INET6, *p, conn.peerPort, conn.localPort)) return v6;
  return r;
#else
  (void)conn;
  return Err("socket owners cannot be read on this system");
#endif
}

Result<uint32_t> TcpPeerUidProc(const TcpEnds& conn, const std::string& procNet) {
  auto p = parseEnds(conn);
  if (!p) return std::unexpected(p.error());
  if (p->peer.family == AF_INET) {
    auto r = procTable(procNet + "/tcp", procColumn(p->peer.bytes.data(), 4, conn.peerPort),
                       procColumn(p->local.bytes.data(), 4, conn.localPort));
    if (r) return r;
  }
  auto peer6 = asV6(p->peer), local6 = asV6(p->local);
  return procTable(procNet + "/tcp6", procColumn(peer6.data(), 16, conn.peerPort),
                   procColumn(local6.data(), 16, conn.localPort));
}

Result<uint32_t> TcpPeerUid(const TcpEnds& conn) {
  auto r = TcpPeerUidNetlink(conn);
  if (r) return r;
  if (auto fallback = TcpPeerUidProc(conn)) return fallback;
  return r;
}

uint32_t EffectiveUid() { return uint32_t(::geteuid()); }

}  // namespace qb
