// The socket-owner lookup against real loopback connections: both ways of
// asking the kernel, both address families, dual-stack listeners, another
// account's socket, and pairs that name no live connection.
#include "base/peer_uid.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace qb {
namespace {

constexpr uint32_t kNobody = 65534;

std::string text(const sockaddr_storage& a) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, buf, sizeof buf);
  else
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, buf, sizeof buf);
  return buf;
}

uint16_t port(const sockaddr_storage& a) {
  return ntohs(a.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(a).sin_port
                                      : reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
}

// A listener, one client connected to it, and the accepted socket: the
// connection as the server sees it.
struct Conn {
  int listener = -1, client = -1, accepted = -1;
  TcpEnds ends;
  ~Conn() {
    for (int fd : {listener, client, accepted})
      if (fd >= 0) ::close(fd);
  }
};

// Listens on listenAddr (family lf, dual-stack for "::"), connects a client
// of family cf to connectAddr; makeClient may create the client socket (to
// give it another owner). False when the family is unavailable.
bool connect(Conn& c, int lf, const char* listenAddr, int cf, const char* connectAddr,
             const std::function<int(int)>& makeClient = nullptr) {
  c.listener = ::socket(lf, SOCK_STREAM, 0);
  if (c.listener < 0) return false;
  sockaddr_storage a{};
  socklen_t len;
  if (lf == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(a);
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, listenAddr, &v4.sin_addr);
    len = sizeof v4;
  } else {
    int off = 0;
    ::setsockopt(c.listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
    v6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, listenAddr, &v6.sin6_addr);
    len = sizeof v6;
  }
  if (::bind(c.listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(c.listener, 4) != 0)
    return false;
  sockaddr_storage bound{};
  socklen_t blen = sizeof bound;
  ::getsockname(c.listener, reinterpret_cast<sockaddr*>(&bound), &blen);

  c.client = makeClient ? makeClient(cf) : ::socket(cf, SOCK_STREAM, 0);
  if (c.client < 0) return false;
  sockaddr_storage to{};
  socklen_t tlen;
  if (cf == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(to);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port(bound));
    inet_pton(AF_INET, connectAddr, &v4.sin_addr);
    tlen = sizeof v4;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(to);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port(bound));
    inet_pton(AF_INET6, connectAddr, &v6.sin6_addr);
    tlen = sizeof v6;
  }
  if (::connect(c.client, reinterpret_cast<sockaddr*>(&to), tlen) != 0) return false;
  c.accepted = ::accept(c.listener, nullptr, nullptr);
  if (c.accepted < 0) return false;
  sockaddr_storage peer{}, local{};
  socklen_t pl = sizeof peer, ll = sizeof local;
  ::getpeername(c.accepted, reinterpret_cast<sockaddr*>(&peer), &pl);
  ::getsockname(c.accepted, reinterpret_cast<sockaddr*>(&local), &ll);
  c.ends = TcpEnds{text(peer), port(peer), text(local), port(local)};
  return true;
}

void expectOwner(const TcpEnds& e, uint32_t uid) {
  SCOPED_TRACE(e.peerAddr + " port " + std::to_string(e.peerPort) + " -> " + e.localAddr + " port " +
               std::to_string(e.localPort));
  auto nl = TcpPeerUidNetlink(e);
  ASSERT_TRUE(nl.has_value()) << nl.error().message;
  EXPECT_EQ(*nl, uid);
  auto proc = TcpPeerUidProc(e);
  ASSERT_TRUE(proc.has_value()) << proc.error().message;
  EXPECT_EQ(*proc, uid);
  auto both = TcpPeerUid(e);
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(*both, uid);
}

TEST(PeerUid, OwnConnectionsInEveryAddressForm) {
  struct Case {
    const char* name;
    int lf;
    const char* listenAddr;
    int cf;
    const char* connectAddr;
  } cases[] = {
      {"IPv4", AF_INET, "127.0.0.1", AF_INET, "127.0.0.1"},
      {"IPv4, another loopback address", AF_INET, "0.0.0.0", AF_INET, "127.0.0.2"},
      {"IPv6", AF_INET6, "::1", AF_INET6, "::1"},
      {"IPv4 client, dual-stack listener", AF_INET6, "::", AF_INET, "127.0.0.1"},
      {"mapped IPv6 client, dual-stack listener", AF_INET6, "::", AF_INET6, "::ffff:127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conn conn;
    if (!connect(conn, c.lf, c.listenAddr, c.cf, c.connectAddr)) {
      if (c.lf == AF_INET6) continue;  // no IPv6 loopback on this machine
      FAIL() << "could not connect";
    }
    expectOwner(conn.ends, EffectiveUid());
  }
}

TEST(PeerUid, AnotherAccountsSocketIsReportedAsTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a socket as another account";
  Conn conn;
  // The socket takes its owner from the file-system uid of the thread that
  // creates it.
  ASSERT_TRUE(connect(conn, AF_INET, "127.0.0.1", AF_INET, "127.0.0.1", [](int family) {
    ::setfsuid(kNobody);
    int fd = ::socket(family, SOCK_STREAM, 0);
    ::setfsuid(0);
    return fd;
  }));
  expectOwner(conn.ends, kNobody);
}

TEST(PeerUid, PairsWithoutALiveConnectionAreErrors) {
  Conn conn;
  ASSERT_TRUE(connect(conn, AF_INET, "127.0.0.1", AF_INET, "127.0.0.1"));
  TcpEnds gone = conn.ends;
  // Reset at once: the client's socket leaves the table.
  linger hard{1, 0};
  ::setsockopt(conn.client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(conn.client);
  conn.client = -1;

  sockaddr_storage l{};
  socklen_t ll = sizeof l;
  ::getsockname(conn.listener, reinterpret_cast<sockaddr*>(&l), &ll);
  // Asked for as a peer, the listener's own address and port would match
  // the listening socket by port alone; only an exact live pair counts.
  TcpEnds listener{"127.0.0.1", port(l), "127.0.0.1", 1};
  const std::pair<const char*, TcpEnds> cases[] = {
      {"reset connection", gone},
      {"a listener", listener},
      {"not an address", TcpEnds{"localhost", 1, "127.0.0.1", 2}},
      {"mixed families", TcpEnds{"::1", 1, "127.0.0.1", 2}},
  };
  for (const auto& [name, ends] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(TcpPeerUidNetlink(ends).has_value());
    EXPECT_FALSE(TcpPeerUidProc(ends).has_value());
    EXPECT_FALSE(TcpPeerUid(ends).has_value());
  }
}

}  // namespace
}  // namespace qb
