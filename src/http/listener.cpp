// The HTTP/1.1 server behind Listen: one acceptor, one session per
// connection, plain or TLS. Every limit is named here; the handler sees only
// Request and Response.
//
// Invariants:
// - Each session runs on its own strand; its socket, stream, parser and timer
//   are only touched from that strand, except that Close() may shut the
//   socket down from any thread. That shutdown and the session's own close of
//   the descriptor are serialised by fdMu_, so Close() never acts on a
//   descriptor number that has been closed (and possibly reused).
// - A session is registered with its listener before it reads anything and
//   removed when its socket is closed; Close() marks the listener closed under
//   the same lock, so no connection slips past it.
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/text.hpp"
#include "http/internal.hpp"
#include "http/loop.hpp"

namespace qb::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Largest request line plus header block we accept.
constexpr uint32_t kHeaderLimit = 1u << 20;
// After a reply that ends the connection, unread request bytes are drained
// for at most this long so that the peer reads the reply instead of a reset.
constexpr std::chrono::seconds kLingerTime{3};
// Pause before accepting again after a failed accept (for example when out of
// file descriptors), so the loop does not spin.
constexpr std::chrono::milliseconds kAcceptRetryMin{5};
constexpr std::chrono::milliseconds kAcceptRetryMax{1000};

constexpr std::string_view kBodyTooLarge = "http: request body too large";

std::string systemText(const error_code& ec) { return LowerInitial(ec.message()); }

std::string peerText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped())
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

std::string httpDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &now);
#else
  gmtime_r(&now, &tm);
#endif
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

bool validHeaderName(std::string_view name) {
  if (name.empty()) return false;
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kExtra.find(c) != std::string_view::npos;
  });
}

// Line breaks in a header value would let a value start a header of its own.
std::string sanitizeHeaderValue(std::string_view v) {
  std::string out(v);
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

bool bodyAllowed(int status) { return !(status < 200 || status == 204 || status == 304); }

struct Core;

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // Shuts the connection down at once; safe from any thread.
  virtual void ForceClose() = 0;
};

// State shared by the acceptor and every session of one listener.
struct Core : std::enable_shared_from_this<Core> {
  Core(asio::io_context& io, Handler h) : ioc(io), acceptor(io), retry(io), handler(std::move(h)) {}

  asio::io_context& ioc;
  tcp::acceptor acceptor;
  asio::steady_timer retry;
  std::chrono::milliseconds retryDelay{0};
  std::mutex acceptMu;  // guards acceptor and retry against Close()
  Handler handler;
  std::unique_ptr<ssl::context> tls;
  int port = 0;

  std::mutex mu;  // guards closed and sessions
  std::atomic<bool> closed{false};
  std::unordered_map<uint64_t, std::weak_ptr<SessionBase>> sessions;
  uint64_t nextID = 0;

  void startAccept();
  void onAccept(const error_code& ec, tcp::socket sock);

  // Registers a new session; false once the listener is closed.
  bool add(uint64_t& id, const std::shared_ptr<SessionBase>& s) {
    std::lock_guard lock(mu);
    if (closed) return false;
    id = ++nextID;
    sessions.emplace(id, s);
    return true;
  }
  void remove(uint64_t id) {
    std::lock_guard lock(mu);
    sessions.erase(id);
  }

  void close() {
    std::vector<std::shared_ptr<SessionBase>> live;
    {
      std::lock_guard lock(mu);
      if (closed) return;
      closed = true;
      for (auto& [id, weak] : sessions)
        if (auto s = weak.lock()) live.push_back(std::move(s));
      sessions.clear();
    }
    {
      std::lock_guard lock(acceptMu);
      error_code ec;
      acceptor.close(ec);
      retry.cancel();
    }
    for (auto& s : live) s->ForceClose();
  }
};

template <class Stream>
class Session final : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  static constexpr bool kTLS = !std::is_same_v<Stream, tcp::socket>;

  Session(std::shared_ptr<Core> core, tcp::socket sock)
      : core_(std::move(core)), stream_(makeStream(std::move(sock))), timer_(stream_.get_executor()) {}

  void Start(uint64_t id, std::string peer, PeerAccount account) {
    id_ = id;
    peer_ = std::move(peer);
    account_ = account;
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->run(); });
  }

  void ForceClose() override {
    {
      std::lock_guard lock(fdMu_);
      if (!fdClosed_) {
#ifdef _WIN32
        ::shutdown(lowest().native_handle(), SD_BOTH);
#else
        ::shutdown(lowest().native_handle(), SHUT_RDWR);
#endif
      }
    }
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->closeSocket(); });
  }

 private:
  Stream makeStream(tcp::socket sock) {
    if constexpr (kTLS)
      return Stream(std::move(sock), *core_->tls);
    else
      return sock;
  }

  tcp::socket& lowest() {
    if constexpr (kTLS)
      return stream_.next_layer();
    else
      return stream_;
  }

  void run() {
    armHeaderTimer();  // the first request's time-out also covers the handshake
    if constexpr (kTLS) {
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](const error_code& ec) {
                                if (ec) return self->closeSocket();
                                self->readHeader();
                              });
    } else {
      readHeader();
    }
  }

  // ------------------------------------------------------------ reading ---

  void armHeaderTimer() {
    ++timerGen_;
    timer_.expires_after(kHeaderTimeout);
    timer_.async_wait([self = this->shared_from_this(), gen = timerGen_](const error_code& ec) {
      if (ec || gen != self->timerGen_) return;
      self->closeSocket();
    });
  }

  void disarmHeaderTimer() {
    ++timerGen_;
    timer_.cancel();
  }

  // Between requests an idle connection may wait as long as it likes; the
  // header time-out starts with the first byte of the next request.
  void awaitNextRequest() {
    if (buffer_.size() > 0) {
      armHeaderTimer();
      readHeader();
      return;
    }
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = this->shared_from_this()](const error_code& ec, size_t n) {
                              if (ec) return self->closeSocket();
                              self->buffer_.commit(n);
                              self->armHeaderTimer();
                              self->readHeader();
                            });
  }

  void readHeader() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(boost::none);  // checked by hand so the handler still runs
    bhttp::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](const error_code& ec, size_t) { self->onHeader(ec); });
  }

  bool isParseError(const error_code& ec) const {
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
  }

  void onHeader(const error_code& ec) {
    disarmHeaderTimer();
    if (ec) {
      if (ec == bhttp::error::header_limit) return replyError(431, "Request Header Fields Too Large");
      if (isParseError(ec)) return replyError(400, "Bad Request");
      return closeSocket();
    }
    auto& msg = parser_->get();
    req_ = Request{};
    req_.method = std::string(msg.method_string());
    req_.target = std::string(msg.target());
    req_.peer = peer_;
    req_.tls = kTLS;
    req_.account = account_;
    int hosts = 0;
    for (const auto& f : msg) {
      if (f.name() == bhttp::field::host) ++hosts;
      req_.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    if (hosts > 1 || (hosts == 0 && msg.version() >= 11)) return replyError(400, "Bad Request");
    if (!splitTarget(req_.target)) return replyError(400, "Bad Request");

    closeAfter_ = !msg.keep_alive();
    head_ = msg.method() == bhttp::verb::head;
    http10_ = msg.version() < 11;

    if (parser_->is_done()) return serve();
    auto declared = parser_->content_length();
    if (declared && *declared > kBodyLimit) {
      // The body is not read at all; the connection cannot be reused.
      req_.bodyError = std::string(kBodyTooLarge);
      closeAfter_ = true;
      return serve();
    }
    parser_->body_limit(kBodyLimit);
    auto expect = msg[bhttp::field::expect];
    if (!http10_ && EqualFoldASCII(std::string_view(expect.data(), expect.size()), "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = this->shared_from_this()](const error_code& ec, size_t) {
                          if (ec) return self->closeSocket();
                          self->readBody();
                        });
      return;
    }
    readBody();
  }

  void readBody() {
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = this->shared_from_this()](const error_code& ec, size_t) { self->onBody(ec); });
  }

  void onBody(const error_code& ec) {
    if (ec == bhttp::error::body_limit) {
      req_.bodyError = std::string(kBodyTooLarge);
      closeAfter_ = true;
      return serve();
    }
    if (ec) {
      if (isParseError(ec)) return replyError(400, "Bad Request");
      return closeSocket();
    }
    req_.body = std::move(parser_->get().body());
    serve();
  }

  // Fills path and rawQuery from the target (origin form, or absolute form
  // whose scheme and authority are dropped). False for a malformed target.
  bool splitTarget(std::string_view t) {
    if (t == "*") return false;
    for (std::string_view scheme : {"http://", "https://"}) {
      if (t.size() >= scheme.size() && EqualFoldASCII(t.substr(0, scheme.size()), scheme)) {
        t.remove_prefix(scheme.size());
        size_t slash = t.find_first_of("/?");
        t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
        if (t.front() == '?') return false;
        break;
      }
    }
    if (t.empty() || t.front() != '/') return false;
    size_t q = t.find('?');
    std::string_view rawPath = t.substr(0, q);
    if (q != std::string_view::npos) req_.rawQuery = std::string(t.substr(q + 1));
    auto path = detail::decodePath(rawPath);
    if (!path) return false;
    req_.path = std::move(*path);
    return true;
  }

  // ------------------------------------------------------------ replying ---

  void serve() {
    parser_.reset();
    Response w;
    try {
      if (core_->handler) {
        core_->handler(req_, w);
      } else {
        fail(w, 404, "not found");
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "  http: request %s %s from %s failed: %s\n", req_.method.c_str(),
                   req_.path.c_str(), peer_.c_str(), e.what());
      w = Response{};
      fail(w, 500, "internal server error");
    } catch (...) {
      std::fprintf(stderr, "  http: request %s %s from %s failed\n", req_.method.c_str(), req_.path.c_str(),
                   peer_.c_str());
      w = Response{};
      fail(w, 500, "internal server error");
    }
    req_ = Request{};
    if (w.closeConnection) closeAfter_ = true;
    writeResponse(w);
  }

  void writeResponse(Response& w) {
    int status = w.status;
    if (status < 100 || status > 999) status = 500;
    res_.emplace();
    auto& res = *res_;
    res.version(11);
    res.result(static_cast<unsigned>(status));
    bool hasDate = false, hasType = false;
    for (auto& [name, value] : w.headers) {
      if (!validHeaderName(name)) continue;
      if (EqualFoldASCII(name, "Content-Length") || EqualFoldASCII(name, "Transfer-Encoding"))
        continue;  // framing is ours
      if (EqualFoldASCII(name, "Connection")) {
        if (EqualFoldASCII(value, "close")) closeAfter_ = true;
        continue;
      }
      if (EqualFoldASCII(name, "Date")) hasDate = true;
      if (EqualFoldASCII(name, "Content-Type")) hasType = true;
      res.insert(name, sanitizeHeaderValue(value));
    }
    if (!hasDate) res.set(bhttp::field::date, httpDate());
    if (bodyAllowed(status)) {
      // Without a declared type a client might guess one; plain text is the
      // one guess that can never run script.
      if (!hasType && !w.body.empty()) res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
      res.set(bhttp::field::content_length, std::to_string(w.body.size()));
      if (!head_) res.body() = std::move(w.body);
    }
    if (closeAfter_)
      res.set(bhttp::field::connection, "close");
    else if (http10_)
      res.set(bhttp::field::connection, "keep-alive");

    bhttp::async_write(stream_, res, [self = this->shared_from_this()](const error_code& ec, size_t) {
      self->res_.reset();
      if (ec) return self->closeSocket();
      if (self->closeAfter_) return self->lingerClose();
      self->awaitNextRequest();
    });
  }

  // Replies to a request that could not be parsed and ends the connection.
  void replyError(int status, std::string_view reason) {
    parser_.reset();
    req_ = Request{};
    closeAfter_ = true;
    std::string body = std::to_string(status) + " " + std::string(reason);
    errorReply_ = "HTTP/1.1 " + body + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    asio::async_write(stream_, asio::buffer(errorReply_),
                      [self = this->shared_from_this()](const error_code& ec, size_t) {
                        if (ec) return self->closeSocket();
                        self->lingerClose();
                      });
  }

  // ------------------------------------------------------------ closing ---

  // Ends our side, then reads and drops whatever the peer still sends for a
  // short while, so that unread request bytes do not turn into a reset that
  // destroys the reply before the peer has read it.
  void lingerClose() {
    error_code ec;
    lowest().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return closeSocket();
    ++timerGen_;
    timer_.expires_after(kLingerTime);
    timer_.async_wait([self = this->shared_from_this(), gen = timerGen_](const error_code& ec) {
      if (ec || gen != self->timerGen_) return;
      self->closeSocket();
    });
    drain();
  }

  void drain() {
    lowest().async_read_some(asio::buffer(drainBuf_),
                             [self = this->shared_from_this()](const error_code& ec, size_t) {
                               if (ec) return self->closeSocket();
                               self->drain();
                             });
  }

  void closeSocket() {
    {
      std::lock_guard lock(fdMu_);
      if (fdClosed_) return;
      fdClosed_ = true;
      error_code ec;
      lowest().shutdown(tcp::socket::shutdown_both, ec);
      lowest().close(ec);
    }
    disarmHeaderTimer();
    core_->remove(id_);
  }

  std::shared_ptr<Core> core_;
  Stream stream_;
  asio::steady_timer timer_;
  uint64_t timerGen_ = 0;
  uint64_t id_ = 0;
  std::string peer_;
  PeerAccount account_ = PeerAccount::Unknown;  // asked once, when accepted

  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  Request req_;
  std::optional<bhttp::response<bhttp::string_body>> res_;
  std::string errorReply_;
  std::array<char, 16384> drainBuf_{};
  bool closeAfter_ = false;
  bool head_ = false;
  bool http10_ = false;

  std::mutex fdMu_;
  bool fdClosed_ = false;
};

void Core::startAccept() {
  acceptor.async_accept(asio::make_strand(ioc),
                        [self = shared_from_this()](const error_code& ec, tcp::socket sock) {
                          self->onAccept(ec, std::move(sock));
                        });
}

void Core::onAccept(const error_code& ec, tcp::socket sock) {
  if (closed || ec == asio::error::operation_aborted) return;
  if (ec) {
    // Usually a temporary shortage (descriptors, memory): wait, then go on.
    retryDelay = retryDelay.count() == 0 ? kAcceptRetryMin : std::min(retryDelay * 2, kAcceptRetryMax);
    std::lock_guard lock(acceptMu);
    if (closed) return;
    retry.expires_after(retryDelay);
    retry.async_wait([self = shared_from_this()](const error_code& ec) {
      if (ec || self->closed) return;
      std::lock_guard lock(self->acceptMu);
      if (!self->closed) self->startAccept();
    });
    return;
  }
  retryDelay = std::chrono::milliseconds{0};

  error_code ignored;
  auto remote = sock.remote_endpoint(ignored);
  if (!ignored) {
    sock.set_option(tcp::no_delay(true), ignored);
    sock.set_option(asio::socket_base::keep_alive(true), ignored);
    std::string peer = peerText(remote);
    // Whose socket this is stays true for the connection's life, so the
    // kernel is asked once here rather than on every request.
    auto local = sock.local_endpoint(ignored);
    PeerAccount account = ignored ? PeerAccount::Unknown
                                  : peerAccount(TcpEnds{remote.address().to_string(), remote.port(),
                                                        local.address().to_string(), local.port()});
    uint64_t id = 0;
    if (tls) {
      auto s = std::make_shared<Session<ssl::stream<tcp::socket>>>(shared_from_this(), std::move(sock));
      if (add(id, s)) s->Start(id, std::move(peer), account);
    } else {
      auto s = std::make_shared<Session<tcp::socket>>(shared_from_this(), std::move(sock));
      if (add(id, s)) s->Start(id, std::move(peer), account);
    }
  }
  std::lock_guard lock(acceptMu);
  if (!closed) startAccept();
}

class ListenerImpl final : public Listener {
 public:
  explicit ListenerImpl(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  ~ListenerImpl() override { core_->close(); }
  void Close() override { core_->close(); }
  int Port() const override { return core_->port; }

 private:
  std::shared_ptr<Core> core_;
};

// ECDSA first (the sharing certificate is P-256), then RSA for other keys;
// within each, AES-256-GCM, ChaCha20-Poly1305, AES-128-GCM.
constexpr std::string_view kTls12Ciphers =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256";

Result<std::unique_ptr<ssl::context>> makeTLS(const TlsFiles& files) {
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = ctx->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1)
    return Err("tls: could not set the minimum protocol version");
  // TLS 1.3 suites are all AEAD with forward secrecy already; for 1.2 only
  // ECDHE with an AEAD cipher is offered, and our order decides, so a client
  // that lists a weaker suite first cannot pull the connection down to it.
  if (SSL_CTX_set_cipher_list(native, std::string(kTls12Ciphers).c_str()) != 1)
    return Err("tls: could not set the cipher suites");
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  error_code ec;
  ctx->use_certificate_chain_file(files.certFile, ec);
  if (ec) return Err("tls: could not load certificate " + files.certFile + ": " + systemText(ec));
  ctx->use_private_key_file(files.keyFile, ssl::context::pem, ec);
  if (ec) return Err("tls: could not load key " + files.keyFile + ": " + systemText(ec));
  if (SSL_CTX_check_private_key(native) != 1) return Err("tls: private key does not match the certificate");
  return ctx;
}

// The host and port of "host:port", "[v6]:port" or ":port" (all interfaces).
struct ListenAddress {
  std::string host;
  std::string portText;
  unsigned short port = 0;
};

Result<ListenAddress> parseAddress(const std::string& address) {
  std::string_view host, portText;
  if (!detail::splitHostPort(address, host, portText))
    return Err("address " + address + ": missing port in address");
  unsigned long portNum = 0;
  if (portText.empty() || portText.size() > 5 ||
      !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      (portNum = std::stoul(std::string(portText))) > 65535)
    return Err("address " + address + ": invalid port");
  return ListenAddress{std::string(host), std::string(portText), static_cast<unsigned short>(portNum)};
}

// The endpoints to try in turn. All interfaces: one dual-stack socket where
// IPv6 exists, else IPv4. A name: its first address, IPv4 preferred, as a
// name like localhost usually means 127.0.0.1 to users.
Result<std::vector<tcp::endpoint>> candidatesFor(asio::io_context& ioc, const ListenAddress& a) {
  std::vector<tcp::endpoint> candidates;
  error_code ec;
  if (a.host.empty()) {
    candidates.emplace_back(asio::ip::address_v6::any(), a.port);
    candidates.emplace_back(asio::ip::address_v4::any(), a.port);
    return candidates;
  }
  if (auto addr = asio::ip::make_address(a.host, ec); !ec) {
    candidates.emplace_back(addr, a.port);
    return candidates;
  }
  tcp::resolver resolver(ioc);
  auto results = resolver.resolve(a.host, a.portText, ec);
  if (ec) return Err("lookup " + a.host + ": " + systemText(ec));
  for (const auto& r : results)
    if (r.endpoint().address().is_v4()) candidates.push_back(r.endpoint());
  for (const auto& r : results)
    if (r.endpoint().address().is_v6()) candidates.push_back(r.endpoint());
  if (candidates.empty()) return Err("lookup " + a.host + ": no such host");
  candidates.resize(1);
  return candidates;
}

// Opens, binds and starts listening on the first candidate whose address
// family exists; any other failure ends the attempt. The acceptor is left
// closed on failure.
Status bindFirst(tcp::acceptor& acc, const std::vector<tcp::endpoint>& candidates) {
  std::string lastError;
  error_code ec;
  for (const auto& ep : candidates) {
    if (acc.is_open()) acc.close(ec);
    acc.open(ep.protocol(), ec);
    if (ec) {
      // Only a missing address family moves on to the next candidate.
      lastError = "socket: " + systemText(ec);
      continue;
    }
    if (ep.address().is_v6() && ep.address().is_unspecified()) acc.set_option(asio::ip::v6_only(false), ec);
#ifndef _WIN32
    // On Windows this option would let another process bind the same port.
    acc.set_option(asio::socket_base::reuse_address(true), ec);
    if (ec) {
      lastError = "setsockopt: " + systemText(ec);
      break;
    }
#endif
    acc.bind(ep, ec);
    if (ec) {
      lastError = "bind: " + systemText(ec);
      break;
    }
    acc.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      lastError = "listen: " + systemText(ec);
      break;
    }
    return {};
  }
  error_code ignored;
  acc.close(ignored);
  return Err(lastError);
}

}  // namespace

Result<std::unique_ptr<Listener>> Listen(Loop& loop, const std::string& address, Handler h,
                                         const TlsFiles* tls) {
  auto& ioc = *static_cast<asio::io_context*>(loop.Native());
  auto where = parseAddress(address);
  if (!where) return std::unexpected(where.error());

  auto core = std::make_shared<Core>(ioc, std::move(h));
  if (tls) {
    auto ctx = makeTLS(*tls);
    if (!ctx) return std::unexpected(ctx.error());
    core->tls = std::move(*ctx);
  }

  auto candidates = candidatesFor(ioc, *where);
  if (!candidates) return std::unexpected(candidates.error());
  if (auto bound = bindFirst(core->acceptor, *candidates); !bound) return std::unexpected(bound.error());

  error_code ec;
  core->port = core->acceptor.local_endpoint(ec).port();
  {
    std::lock_guard lock(core->acceptMu);
    core->startAccept();
  }
  return std::unique_ptr<Listener>(std::make_unique<ListenerImpl>(core));
}

}  // namespace qb::http
