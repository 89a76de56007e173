// What it costs to know that a loopback peer is the owner's: the kernel
// lookup on its own (netlink and the /proc fallback), then whole requests on
// a real listener with the lookup and with it replaced by a constant answer,
// once on a new connection per request (the lookup's cost shows) and once on
// one kept-alive connection (it is asked once, so nothing should show).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/peer_uid.hpp"
#include "http/loop.hpp"
#include "support/raw_http.hpp"

namespace {

using qb::TcpEnds;

// A listening socket and one connection to it, seen from the accepting side.
struct LiveConn {
  int listener = -1, client = -1, accepted = -1;
  TcpEnds ends;
  LiveConn() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    client = qb::testing::ConnectTCP("127.0.0.1", ntohs(a.sin_port));
    accepted = ::accept(listener, nullptr, nullptr);
    sockaddr_in peer{}, local{};
    socklen_t pl = sizeof peer, ll = sizeof local;
    ::getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &pl);
    ::getsockname(accepted, reinterpret_cast<sockaddr*>(&local), &ll);
    char p[INET_ADDRSTRLEN], l[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &peer.sin_addr, p, sizeof p);
    inet_ntop(AF_INET, &local.sin_addr, l, sizeof l);
    ends = TcpEnds{p, ntohs(peer.sin_port), l, ntohs(local.sin_port)};
  }
  ~LiveConn() {
    for (int fd : {listener, client, accepted})
      if (fd >= 0) ::close(fd);
  }
};

void BM_PeerUidNetlink(benchmark::State& state) {
  LiveConn c;
  for (auto _ : state) {
    auto uid = qb::TcpPeerUidNetlink(c.ends);
    if (!uid) state.SkipWithError(uid.error().message.c_str());
    benchmark::DoNotOptimize(uid);
  }
}
BENCHMARK(BM_PeerUidNetlink);

void BM_PeerUidProc(benchmark::State& state) {
  LiveConn c;
  for (auto _ : state) {
    auto uid = qb::TcpPeerUidProc(c.ends);
    if (!uid) state.SkipWithError(uid.error().message.c_str());
    benchmark::DoNotOptimize(uid);
  }
}
BENCHMARK(BM_PeerUidProc);

// A listener whose handler answers only the host, as the real guards do.
struct HostOnlyServer {
  explicit HostOnlyServer(bool kernel) {
    if (!kernel)
      qb::http::SetPeerUidLookupForTest(
          [](const TcpEnds&) -> qb::Result<uint32_t> { return qb::EffectiveUid(); });
    auto l = qb::http::Listen(loop, "127.0.0.1:0", [](const qb::http::Request& r, qb::http::Response& w) {
      if (!qb::http::isHost(r)) return qb::http::fail(w, 403, "refused");
      qb::http::writeOK(w);
    });
    if (l) listener = std::move(*l);
  }
  ~HostOnlyServer() {
    if (listener) listener->Close();
    qb::http::SetPeerUidLookupForTest(nullptr);
  }
  int port() const { return listener ? listener->Port() : 0; }
  qb::http::Loop loop{2};
  std::unique_ptr<qb::http::Listener> listener;
};

void BM_RequestOnNewConnection(benchmark::State& state) {
  HostOnlyServer srv(state.range(0) != 0);
  const std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  for (auto _ : state) {
    auto reply = qb::testing::ParseReply(
        qb::testing::PlainExchange(qb::testing::ConnectTCP("127.0.0.1", srv.port()), req));
    if (reply.status != 200) state.SkipWithError("request refused");
  }
}
BENCHMARK(BM_RequestOnNewConnection)->ArgName("kernel_lookup")->Arg(0)->Arg(1)->UseRealTime();

void BM_RequestOnKeptConnection(benchmark::State& state) {
  HostOnlyServer srv(state.range(0) != 0);
  int fd = qb::testing::ConnectTCP("127.0.0.1", srv.port());
  const std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string_view end = "{\"ok\":true}";
  std::string got;
  char buf[4096];
  for (auto _ : state) {
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size())) {
      state.SkipWithError("send failed");
      break;
    }
    got.clear();
    while (!got.ends_with(end)) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    if (!got.starts_with("HTTP/1.1 200")) {
      state.SkipWithError("request refused");
      break;
    }
  }
  ::close(fd);
}
BENCHMARK(BM_RequestOnKeptConnection)->ArgName("kernel_lookup")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
