// The loopback HTTP client: plain non-blocking sockets, every wait bounded by
// a time-out and open to the user's interrupt. Beast parses the replies and
// lives in this file alone.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "cli/internal.hpp"

namespace qb::cli {

namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint64_t kReplyBodyLimit = 64ull << 20;
constexpr size_t kReadChunk = 256 * 1024;

std::string portText(int64_t port) { return "port " + std::to_string(port); }

}  // namespace

// Owns the socket. close may be called repeatedly, since it resets fd to -1 and skips a descriptor
// that is already gone.
struct Client::Conn {
  int fd = -1;
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~Conn() { close(); }
};

// Opens no socket; the first Request does. The interrupt is kept as a bare pointer, so it must
// outlive the client.
Client::Client(int64_t port, const Interrupt* interrupt)
    : port_(port), interrupt_(interrupt), conn_(std::make_unique<Conn>()) {}
// Defined here because destroying the unique_ptr needs the full Conn, which the header only
// declares.
Client::~Client() = default;

// Waits until fd is ready for events, the deadline passes or the user stops
// the wait. 1 ready, 0 timed out, -1 stopped.
int Client::wait(int fd, short events, Clock::time_point deadline) {
  while (true) {
    // Recomputed on each pass, so signals and ignored input cannot extend the deadline. Less than
    // a whole millisecond left rounds to 0 and counts as timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd fds[2] = {{fd, events, 0}, {interrupt_ ? interrupt_->fd : -1, POLLIN, 0}};
    int n = ::poll(fds, interrupt_ && interrupt_->fd >= 0 ? 2 : 1, static_cast<int>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return 1;  // let the socket call report the error
    }
    if (n == 0) return 0;
    // The interrupt is looked at before the socket, so a user's stop wins even when a reply is
    // ready. When stop() says no, the wait goes on.
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && interrupt_->stop()) return -1;
    if (fds[0].revents) return 1;
  }
}

Result<Reply> Client::Request(std::string_view method, std::string_view target, std::string_view body) {
  // A kept connection may have been closed by the server since the last
  // request; that shows only when it is used, so one fresh try follows.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Noted before connecting, because afterwards a kept and a fresh connection look the same.
    const bool reused = conn_->fd >= 0;
    if (!reused) {
      if (auto st = connect(); !st) return std::unexpected(st.error());
    }
    std::string req = std::string(method) + " " + std::string(target) +
                      " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                      "\r\nUser-Agent: quillbox-cli\r\nConnection: keep-alive\r\n";
    // A POST without a body still sends Content-Length: 0, so the server knows that nothing
    // follows.
    if (!body.empty() || method == "POST")
      req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n";
    req += body;
    auto r = exchange(req);
    if (r) return r;
    // Dropped after any failure, time-outs included; otherwise a late reply to this request could
    // be read as the answer to the next one.
    conn_->close();
    // Only a kept connection that failed before any reply byte is retried.
    if (reused && r.error().code == kStale) continue;
    return r;
  }
  return Err("lost the connection to the server on " + portText(port_));
}

Status Client::connect() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Err(std::string("cannot open a socket: ") + std::strerror(errno));
  // Stored at once, so that Conn owns the descriptor on every path from here.
  conn_->fd = fd;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // A non-blocking connect normally reports EINPROGRESS and finishes later; any other error is
    // final. It is copied before close, which may overwrite errno.
    if (errno != EINPROGRESS) {
      int e = errno;
      conn_->close();
      return Err("no server answers on " + portText(port_) + ": " + std::strerror(e), kNoServer);
    }
    int w = wait(fd, POLLOUT, Clock::now() + kConnectTimeout);
    if (w <= 0) {
      conn_->close();
      if (w < 0) return Err("cancelled", kCancelled);
      return Err("no connection to " + portText(port_) + " within " +
                     std::to_string(kConnectTimeout.count()) + " seconds",
                 kTimedOut);
    }
    // Writable only means that the attempt has ended. SO_ERROR tells whether it succeeded or, for
    // example, was refused.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      conn_->close();
      return Err("no server answers on " + portText(port_) + ": " + std::strerror(err), kNoServer);
    }
  }
  return {};
}

Result<Reply> Client::exchange(std::string_view req) {
  const int fd = conn_->fd;
  // One deadline covers sending and receiving together: 2 seconds spent sending leave 3 of the 5
  // for the reply.
  const auto deadline = Clock::now() + kReplyTimeout;
  auto timedOut = [&] {
    return Err("the server on " + portText(port_) + " did not answer within " +
                   std::to_string(kReplyTimeout.count()) + " seconds",
               kTimedOut);
  };
  // An e of 0 stands for an orderly close, which has no system error text to add.
  auto lost = [&](int e, bool stale) {
    return Err("lost the connection to the server on " + portText(port_) +
                   (e ? ": " + std::string(std::strerror(e)) : ""),
               stale ? kStale : 0);
  };
  while (!req.empty()) {
    // send may take only part of the request, so the sent prefix is cut off and the loop goes on.
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
    // program.
    ssize_t n = ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      req.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return lost(errno, true);
    int w = wait(fd, POLLOUT, deadline);
    if (w < 0) return Err("cancelled", kCancelled);
    if (w == 0) return timedOut();
  }
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(kReplyBodyLimit);
  // Without eager the parser may stop after the header; with it, one put goes on into the body
  // bytes already at hand.
  parser.eager(true);
  std::string buf;
  bool any = false;
  while (!parser.is_done()) {
    int w = wait(fd, POLLIN, deadline);
    if (w < 0) return Err("cancelled", kCancelled);
    if (w == 0) return timedOut();
    size_t at = buf.size();
    buf.resize(at + kReadChunk);
    ssize_t n = ::recv(fd, buf.data() + at, kReadChunk, 0);
    if (n < 0) {
      buf.resize(at);
      if (errno == EINTR || errno == EAGAIN) continue;
      // Once a byte of the reply has arrived the failure is not marked stale, so Request does not
      // send the request again.
      return lost(errno, !any);
    }
    buf.resize(at + static_cast<size_t>(n));
    boost::system::error_code ec;
    if (n == 0) {
      // Closed before a reply began: the parser would take that for an
      // empty, complete message.
      if (!any) return lost(0, true);
      // A reply without a stated length ends when the server closes, and put_eof completes it. One
      // cut short of its stated length fails here.
      parser.put_eof(ec);
      if (ec || !parser.is_done()) return lost(0, !any);
      break;
    }
    any = true;
    while (!buf.empty() && !parser.is_done()) {
      size_t used = parser.put(boost::asio::buffer(buf.data(), buf.size()), ec);
      buf.erase(0, used);
      // The parser needs more than buf holds, such as the rest of a header. The unused bytes stay,
      // and the next recv appends to them.
      if (ec == bhttp::error::need_more) break;
      if (ec) return Err("unreadable reply from the server on " + portText(port_) + ": " + ec.message());
      if (used == 0) break;
    }
  }
  auto res = parser.release();
  if (!res.keep_alive()) conn_->close();
  return Reply{static_cast<int>(res.result_int()), std::move(res.body())};
}

}  // namespace qb::cli
