// A real listener on a loopback port, spoken to by a small Beast client:
// request filling, concurrency, keep-alive, the body limit, HEAD, malformed
// requests, time-outs, Close(), and the TLS version floor.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include "http/loop.hpp"
#include "support/common.hpp"

namespace qb::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using namespace std::chrono_literals;

// Upper bound for any single client step, so a broken server fails the test
// instead of hanging it. Well above the server's own header time-out.
constexpr auto kWait = 25s;

// A blocking client made of asynchronous steps, so that each step can be given a time limit. It
// owns its io_context and runs it only inside await(), on the calling thread, so two clients can
// work on two threads without sharing anything. Stream is a plain TCP socket or a TLS stream over
// one.
template <class Stream>
class Client {
 public:
  // The extra arguments go to the stream's constructor: nothing for TCP, the ssl::context for TLS.
  // The connect blocks and takes place on the TCP socket; for TLS, handshake() has to follow
  // before any request.
  template <class... Extra>
  explicit Client(int port, Extra&... extra) : stream_(io_, extra...) {
    error_code ec;
    lowest().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
                     ec);
    EXPECT_FALSE(ec) << ec.message();
  }

  // The TCP socket at the bottom, whatever the stream type. The branch has to be "if constexpr",
  // because the one not taken doesn't compile for the other type.
  tcp::socket& lowest() {
    if constexpr (std::is_same_v<Stream, tcp::socket>)
      return stream_;
    else
      return stream_.next_layer();
  }
  Stream& stream() { return stream_; }

  // Runs one asynchronous step to completion or until kWait passes.
  template <class Start>
  error_code await(Start start) {
    // Stays empty until the step's handler has run, which tells a finished step from one that ran
    // out of time.
    std::optional<error_code> result;
    // The trailing pack swallows the byte count that reads and writes pass, so the same handler
    // also fits a handshake, which passes only the error.
    start([&](const error_code& ec, auto&&...) { result = ec; });
    // The context stops when it runs out of work at the end of a step. Without a restart the next
    // run_for() would return at once.
    io_.restart();
    io_.run_for(kWait);
    // The pending operation still refers to result and to the caller's buffers. Closing the socket
    // makes it finish with an error, and run() lets its handler run before these go out of scope.
    if (!result) {
      error_code ignored;
      lowest().close(ignored);
      io_.restart();
      io_.run();
      return asio::error::timed_out;
    }
    return *result;
  }

  error_code handshake() {
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
      return {};
    } else {
      return await([&](auto h) { stream_.async_handshake(ssl::stream_base::client, h); });
    }
  }

  // Sends the bytes as they are, past Beast's serializer, so a test can send requests that Beast
  // wouldn't build. The text isn't copied; it stays valid because await() returns only after the
  // write is over.
  error_code writeRaw(std::string_view raw) {
    return await([&](auto h) { asio::async_write(stream_, asio::buffer(raw.data(), raw.size()), h); });
  }

  error_code send(bhttp::request<bhttp::string_body> req) {
    // Sets Content-Length from the size of the body, so it has to come after the last change to
    // the request.
    req.prepare_payload();
    return await([&](auto h) { bhttp::async_write(stream_, req, h); });
  }

  error_code read(bhttp::response<bhttp::string_body>& res, bool head = false) {
    // A new parser for each reply, while buf_ lives as long as the client: bytes read past the end
    // of one reply are kept for the next.
    bhttp::response_parser<bhttp::string_body> p;
    // Beast limits the size of a body by default; the client shouldn't fail on a limit of its own.
    p.body_limit(boost::none);
    // A reply to HEAD announces a Content-Length but sends no body. Without this the parser would
    // wait for bytes that never come.
    p.skip(head);
    auto ec = await([&](auto h) { bhttp::async_read(stream_, buf_, p, h); });
    if (!ec) {
      sawEOF_ = p.need_eof();  // a body that ends with the connection
      res = p.release();
    }
    return ec;
  }

  bhttp::response<bhttp::string_body> roundTrip(bhttp::request<bhttp::string_body> req) {
    // Read before the request is moved into send().
    bool head = req.method() == bhttp::verb::head;
    EXPECT_FALSE(send(std::move(req)));
    bhttp::response<bhttp::string_body> res;
    auto ec = read(res, head);
    EXPECT_FALSE(ec) << ec.message();
    return res;
  }

  // True when the server ends the connection (EOF or reset) before kWait.
  // (A read after an end of stream was already seen would never complete,
  // so that case is answered from memory.)
  bool closedByPeer() {
    if (sawEOF_) return true;
    // Bytes left over from the last read mean that the server sent more than one reply, which
    // isn't a clean close.
    if (buf_.size() > 0) return false;
    std::array<char, 256> scratch;
    for (;;) {
      size_t got = 0;
      auto ec = await([&](auto h) {
        // Reads the TCP socket even when the client uses TLS, so an arriving TLS record counts as
        // data and not as a close. The handler is wrapped to keep the byte count, which await()
        // throws away.
        lowest().async_read_some(asio::buffer(scratch), [&, h](const error_code& e, size_t n) {
          got = n;
          h(e);
        });
      });
      // Has to come before the general test: a time-out is an error code too, and would otherwise
      // count as a close.
      if (ec == asio::error::timed_out) return false;
      if (ec) return true;
      if (got > 0) return false;  // unexpected data
    }
  }

 private:
  asio::io_context io_;
  Stream stream_;
  beast::flat_buffer buf_;
  bool sawEOF_ = false;
};

using PlainClient = Client<tcp::socket>;
using TlsClient = Client<ssl::stream<tcp::socket>>;

// Builds an HTTP/1.1 request with a Host header, since the listener answers 400 without one.
// Despite the name, the tests also use it for POST and HEAD.
bhttp::request<bhttp::string_body> get(std::string target, bhttp::verb verb = bhttp::verb::get) {
  bhttp::request<bhttp::string_body> req{verb, target, 11};
  req.set(bhttp::field::host, "127.0.0.1");
  return req;
}

struct TestServer {
  explicit TestServer(Handler h, const TlsFiles* tls = nullptr) {
    // Port 0 lets the system choose a free port, so tests can run side by side; Port() tells which
    // one it was. If Listen() fails, listener stays null and port() gives 0, so the client's
    // connect fails as well and nothing dereferences a null pointer.
    auto ln = Listen(loop, "127.0.0.1:0", std::move(h), tls);
    EXPECT_TRUE(ln.has_value()) << (ln ? "" : ln.error().message);
    if (ln) listener = std::move(*ln);
  }
  int port() const { return listener ? listener->Port() : 0; }

  Loop loop{4};
  std::unique_ptr<Listener> listener;  // declared after loop: closed first
};

// Describes the request as the handler saw it.
void echo(const Request& r, Response& w) {
  // One value per line in a fixed order that the tests index: 0 method, 1 target, 2 path, 3 raw
  // query, 4 peer, 5 "tls" or "plain", 6 body size, 7 body error or "-". The headers follow from 8
  // in the order they arrived.
  std::string out = r.method + "\n" + r.target + "\n" + r.path + "\n" + r.rawQuery + "\n" + r.peer + "\n" +
                    (r.tls ? "tls" : "plain") + "\n" + std::to_string(r.body.size()) + "\n" +
                    r.bodyError.value_or("-") + "\n";
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\n";
  w.Set("Content-Type", "text/plain; charset=utf-8");
  // The line break tries to start a second header; FillsRequest checks what reaches the client.
  w.Set("X-Injected", "a\r\nSet-Cookie: evil=1");
  w.body = out;
}

// Splits after each newline. Text behind the last newline is dropped, which loses nothing here
// because echo() ends each line with one.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(s.substr(start, nl - start));
  return out;
}

TEST(Listener, FillsRequest) {
  TestServer srv(echo);
  PlainClient c(srv.port());
  // The path must arrive decoded, with "%20" as a space, while the plus and "%21" in the query
  // stay as sent: decoding the query is left to Request::Query().
  auto req = get("/a%20b/c?q=x+y%21&z");
  req.set("X-First", "1");
  req.insert("X-Second", "2");
  auto res = c.roundTrip(std::move(req));
  EXPECT_EQ(res.result_int(), 200);
  auto l = lines(res.body());
  ASSERT_GE(l.size(), 10u);
  EXPECT_EQ(l[0], "GET");
  EXPECT_EQ(l[1], "/a%20b/c?q=x+y%21&z");
  EXPECT_EQ(l[2], "/a b/c");
  EXPECT_EQ(l[3], "q=x+y%21&z");
  EXPECT_TRUE(l[4].starts_with("127.0.0.1:")) << l[4];
  EXPECT_EQ(l[4], "127.0.0.1:" + std::to_string(c.lowest().local_endpoint().port()));
  EXPECT_EQ(l[5], "plain");
  EXPECT_EQ(l[8], "Host: 127.0.0.1");
  EXPECT_EQ(l[9], "X-First: 1");
  EXPECT_EQ(l[10], "X-Second: 2");
  // A header value cannot smuggle in a header of its own.
  EXPECT_EQ(res[bhttp::field::set_cookie], "");
  // CR and LF each become a space, hence the two spaces, and the value stays on one header line.
  EXPECT_EQ(res["X-Injected"], "a  Set-Cookie: evil=1");
  EXPECT_NE(res[bhttp::field::date], "");
}

TEST(Listener, ServesRequestsConcurrently) {
  std::atomic<int> inside{0};
  TestServer srv([&](const Request&, Response& w) {
    // The count never goes down, so the request that leaves first can't make the other one miss
    // it. A server that ran handlers one at a time would keep the first waiting for the full 10 s
    // and then answer "alone", still well within the client's kWait.
    inside++;
    // Wait until the other request is inside too (or give up).
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (inside.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    w.body = inside.load() >= 2 ? "overlap" : "alone";
  });
  std::string a, b;
  // Each thread has its own client, and a and b are read only after both threads have been joined.
  std::thread t1([&] { a = PlainClient(srv.port()).roundTrip(get("/1")).body(); });
  std::thread t2([&] { b = PlainClient(srv.port()).roundTrip(get("/2")).body(); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, "overlap");
  EXPECT_EQ(b, "overlap");
}

TEST(Listener, KeepAliveAndHead) {
  TestServer srv([](const Request& r, Response& w) {
    w.Set("Content-Type", "text/plain");
    w.body = "body of " + r.path + " via " + r.peer;
  });
  PlainClient c(srv.port());
  auto first = c.roundTrip(get("/one"));
  EXPECT_EQ(first.result_int(), 200);
  EXPECT_TRUE(first.keep_alive());

  auto head = c.roundTrip(get("/two", bhttp::verb::head));
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_EQ(head.body(), "");
  // HEAD must announce the length that GET would have sent. That body ends in the peer's address,
  // which is taken from the first reply because the connection, and with it the port, is the same.
  std::string expected = "body of /two via " + first.body().substr(std::string("body of /one via ").size());
  EXPECT_EQ(head[bhttp::field::content_length], std::to_string(expected.size()));

  // Had HEAD sent a body, this reply would be read out of step.
  auto third = c.roundTrip(get("/three"));
  EXPECT_EQ(third.result_int(), 200);
  // Same connection throughout: same peer port.
  EXPECT_EQ(third.body().substr(std::string("body of /three").size()),
            first.body().substr(std::string("body of /one").size()));

  // HTTP/1.0 without keep-alive closes after the reply.
  auto old = get("/four");
  old.version(10);
  auto res = c.roundTrip(std::move(old));
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_TRUE(c.closedByPeer());
}

TEST(Listener, AsksOncePerConnectionWhoOwnsALoopbackPeer) {
  std::atomic<int> lookups{0};
  std::atomic<int> answer{0};  // 0: our uid, 1: another uid, 2: no answer
  std::vector<TcpEnds> asked;
  std::mutex askedMu;
  // The replacement holds references to the locals above, so it has to be removed before the test
  // ends. It answers with our own uid, with that uid plus one, or with an error, which should
  // become Owner, Other and Unknown.
  SetPeerUidLookupForTest([&](const TcpEnds& e) -> Result<uint32_t> {
    ++lookups;
    {
      // The lookup runs on the server's side while the test thread reads the list, so both take
      // the lock.
      std::lock_guard lk(askedMu);
      asked.push_back(e);
    }
    if (answer == 2) return Err("no socket diagnostics here");
    return EffectiveUid() + uint32_t(answer.load());
  });
  TestServer srv([](const Request& r, Response& w) {
    w.body = std::to_string(int(r.account)) + (isHost(r) ? " host" : " not host");
  });
  const std::string owner = std::to_string(int(PeerAccount::Owner)) + " host";
  {
    PlainClient c(srv.port());
    // Three requests on one connection, but a single lookup: the answer is kept for as long as the
    // connection lasts.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.roundTrip(get("/")).body(), owner);
    EXPECT_EQ(lookups.load(), 1);
    std::lock_guard lk(askedMu);
    ASSERT_EQ(asked.size(), 1u);
    // The pair is given as the server sees it: the peer's end first.
    EXPECT_EQ(asked[0].peerAddr, "127.0.0.1");
    EXPECT_EQ(asked[0].peerPort, c.lowest().local_endpoint().port());
    EXPECT_EQ(asked[0].localAddr, "127.0.0.1");
    EXPECT_EQ(asked[0].localPort, srv.port());
  }
  // Takes effect because the next client opens a new connection, which is looked up afresh.
  answer = 1;
  EXPECT_EQ(PlainClient(srv.port()).roundTrip(get("/")).body(),
            std::to_string(int(PeerAccount::Other)) + " not host");
  answer = 2;
  EXPECT_EQ(PlainClient(srv.port()).roundTrip(get("/")).body(),
            std::to_string(int(PeerAccount::Unknown)) + " not host");
  // The kernel's own answer for this test's socket: the owner.
  SetPeerUidLookupForTest(nullptr);
  EXPECT_EQ(PlainClient(srv.port()).roundTrip(get("/")).body(), owner);
}

// Replies with the body size, or the reader's error as the endpoints do.
void bodySize(const Request& r, Response& w) {
  auto body = readRaw(r, w);
  // readRaw() has already written the 400 and asked for the connection to close, so there is
  // nothing to add.
  if (!body) return;
  writeJSONRaw(w, 200, std::to_string(body->size()));
}

TEST(Listener, BodyLimitExactAndOver) {
  TestServer srv(bodySize);
  {
    PlainClient c(srv.port());
    auto req = get("/upload", bhttp::verb::post);
    // Exactly the limit still passes and leaves the connection usable.
    req.body() = std::string(kBodyLimit, 'x');
    auto res = c.roundTrip(std::move(req));
    EXPECT_EQ(res.result_int(), 200);
    EXPECT_EQ(res.body(), std::to_string(kBodyLimit));
    EXPECT_TRUE(res.keep_alive());
  }
  {
    PlainClient c(srv.port());
    auto req = get("/upload", bhttp::verb::post);
    // One byte more is refused, and the connection can't be used again. roundTrip() also expects
    // the whole send to succeed, so the reply has to reach a client that finishes writing first.
    req.body() = std::string(kBodyLimit + 1, 'x');
    auto res = c.roundTrip(std::move(req));
    EXPECT_EQ(res.result_int(), 400);
    EXPECT_EQ(res.body(), R"({"error":"http: request body too large"})");
    EXPECT_FALSE(res.keep_alive());
    EXPECT_TRUE(c.closedByPeer());
  }
}

TEST(Listener, ChunkedBodyOverLimitIsRefusedWhileStreaming) {
  TestServer srv(bodySize);
  PlainClient c(srv.port());
  ASSERT_FALSE(c.writeRaw("POST /up HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
  const std::string chunk(1 << 20, 'y');
  // The size line is hexadecimal: 100000 is 1 << 20, the length of the chunk. The final zero-size
  // chunk is never sent, so the answer has to come from the limit and not from the end of the
  // body.
  const std::string framed = "100000\r\n" + chunk + "\r\n";
  // 33 chunks of 1 MiB: more than the limit. The server may answer and stop
  // reading before the client is done, so write errors are expected.
  for (int i = 0; i < 33; ++i)
    if (c.writeRaw(framed)) break;
  bhttp::response<bhttp::string_body> res;
  ASSERT_FALSE(c.read(res));
  EXPECT_EQ(res.result_int(), 400);
  EXPECT_EQ(res.body(), R"({"error":"http: request body too large"})");
}

TEST(Listener, HandlerExceptionBecomes500) {
  TestServer srv([](const Request& r, Response& w) {
    if (r.path == "/throw") throw std::runtime_error("broken");
    writeOK(w);
  });
  PlainClient c(srv.port());
  auto res = c.roundTrip(get("/throw"));
  EXPECT_EQ(res.result_int(), 500);
  EXPECT_EQ(res[bhttp::field::content_type], "application/json; charset=utf-8");
  EXPECT_EQ(res.body(), R"({"error":"internal server error"})");
  // The exception costs only its own request; the same connection must go on serving.
  EXPECT_EQ(c.roundTrip(get("/fine")).body(), R"({"ok":true})");
}

TEST(Listener, MalformedRequestsGet400AndClose) {
  TestServer srv(echo);
  // The listener has to refuse these itself, since echo() would answer 200. "*" isn't a valid
  // target for GET, and the last case gives two conflicting ways to find the end of the body.
  const std::string bad[] = {
      "GARBAGE\r\n\r\n",
      "GET /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",  // two Host headers
      "GET /x HTTP/1.1\r\n\r\n",                        // no Host
      "GET /%zz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",   // bad escape
      "GET * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
  };
  for (const auto& raw : bad) {
    // A new connection for each case, because the server closes it after the 400.
    PlainClient c(srv.port());
    ASSERT_FALSE(c.writeRaw(raw));
    bhttp::response<bhttp::string_body> res;
    ASSERT_FALSE(c.read(res)) << raw;
    EXPECT_EQ(res.result_int(), 400) << raw;
    EXPECT_TRUE(c.closedByPeer()) << raw;
  }
}

TEST(Listener, AbsoluteFormTarget) {
  TestServer srv(echo);
  PlainClient c(srv.port());
  // The scheme and host of an absolute target don't become part of the path. "%2F" is decoded like
  // other escapes, so the path gets a real slash.
  auto res = c.roundTrip(get("http://127.0.0.1/p%2Fq?x=1"));
  auto l = lines(res.body());
  ASSERT_GE(l.size(), 4u);
  EXPECT_EQ(l[2], "/p/q");
  EXPECT_EQ(l[3], "x=1");
}

TEST(Listener, IncompleteHeadersTimeOut) {
  TestServer srv(echo);
  PlainClient c(srv.port());
  // The empty line that ends the headers is missing, so the server has to go on waiting.
  // closedByPeer() also demands that it closes without sending anything first.
  ASSERT_FALSE(c.writeRaw("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  EXPECT_TRUE(c.closedByPeer());  // after kHeaderTimeout, within kWait
}

TEST(Listener, CloseDropsIdleConnectionsAndStopsAccepting) {
  TestServer srv(echo);
  int port = srv.port();
  PlainClient c(port);
  // A full exchange makes sure that the server has accepted the connection and that it now sits
  // idle. A connect alone may succeed before the server has taken it up.
  EXPECT_EQ(c.roundTrip(get("/")).result_int(), 200);
  srv.listener->Close();
  EXPECT_TRUE(c.closedByPeer());
  asio::io_context io;
  tcp::socket s(io);
  error_code ec;
  // The same port must refuse a new connection, which shows that the listening socket itself is
  // gone.
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
  EXPECT_TRUE(ec);
  srv.listener->Close();  // twice is harmless
}

TEST(Listen, Errors) {
  Loop loop(1);
  auto first = Listen(loop, "127.0.0.1:0", echo);
  ASSERT_TRUE(first.has_value());
  int port = (*first)->Port();
  EXPECT_GT(port, 0);
  // The first listener still holds the port, so the second must fail rather than share it.
  auto busy = Listen(loop, "127.0.0.1:" + std::to_string(port), echo);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().message, "bind: address already in use");
  EXPECT_FALSE(Listen(loop, "127.0.0.1", echo).has_value());
  // Ports end at 65535. The number has to be rejected, not cut down to 16 bits.
  EXPECT_FALSE(Listen(loop, "127.0.0.1:99999", echo).has_value());
  // Names are resolved; IPv6 literals take brackets.
  auto named = Listen(loop, "localhost:0", echo);
  EXPECT_TRUE(named.has_value()) << (named ? "" : named.error().message);
  TlsFiles missing{"/nonexistent/cert.pem", "/nonexistent/key.pem"};
  // Unreadable certificate files must make Listen() itself fail, not the first handshake later on.
  EXPECT_FALSE(Listen(loop, "127.0.0.1:0", echo, &missing).has_value());
  (*first)->Close();
}

// ------------------------------------------------------------------- TLS ---

class TlsListener : public ::testing::Test {
 protected:
  void SetUp() override {
    files_.certFile = dir_.File("cert.pem");
    files_.keyFile = dir_.File("key.pem");
    // Makes a self-signed certificate that is valid for one day. "-nodes" leaves the key
    // unencrypted, so loading it needs no passphrase, and the quotes keep paths with spaces in one
    // piece.
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
        "-subj /CN=localhost -keyout '" +
        files_.keyFile + "' -out '" + files_.certFile + "' >/dev/null 2>&1";
    // Skipping in SetUp() also keeps the test body from running. Any failure of the command
    // counts, not just a missing program.
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "openssl command not available";
  }

  // A minimum of 0 means the oldest version the library supports, so maxVersion alone decides the
  // newest version the client offers.
  static ssl::context clientContext(int maxVersion) {
    ssl::context ctx(ssl::context::tls_client);
    ctx.set_verify_mode(ssl::verify_none);               // throw-away self-signed certificate
    SSL_CTX_set_security_level(ctx.native_handle(), 0);  // let the client offer old versions
    SSL_CTX_set_min_proto_version(ctx.native_handle(), 0);
    SSL_CTX_set_max_proto_version(ctx.native_handle(), maxVersion);
    return ctx;
  }

  qb::testing::TempDir dir_{"qb-http-tls"};
  TlsFiles files_;
};

TEST_F(TlsListener, Tls12WorksAndRequestIsMarked) {
  TestServer srv(echo, &files_);
  auto ctx = clientContext(TLS1_2_VERSION);
  TlsClient c(srv.port(), ctx);
  auto ec = c.handshake();
  ASSERT_FALSE(ec) << ec.message();
  // Makes sure that the exchange below really runs over the oldest version the server is meant to
  // accept.
  EXPECT_STREQ(SSL_get_version(c.stream().native_handle()), "TLSv1.2");
  auto res = c.roundTrip(get("/secure"));
  auto l = lines(res.body());
  ASSERT_GE(l.size(), 6u);
  EXPECT_EQ(l[2], "/secure");
  EXPECT_EQ(l[5], "tls");
}

TEST_F(TlsListener, Tls11IsRefusedByTheServer) {
  TestServer srv(echo, &files_);
  auto ctx = clientContext(TLS1_1_VERSION);
  TlsClient c(srv.port(), ctx);
  auto ec = c.handshake();
  ASSERT_TRUE(ec);
  // The server's protocol-version alert, not a client that refused to try.
  EXPECT_EQ(ec.category(), asio::error::get_ssl_category()) << ec.message();
  // The error value packs the library and the reason into one number. The reason alone tells which
  // alert the server sent.
  EXPECT_EQ(ERR_GET_REASON(static_cast<unsigned long>(ec.value())), SSL_R_TLSV1_ALERT_PROTOCOL_VERSION)
      << ec.message();
}

TEST_F(TlsListener, CloseDropsTlsConnections) {
  TestServer srv(echo, &files_);
  auto ctx = clientContext(TLS1_3_VERSION);
  TlsClient c(srv.port(), ctx);
  ASSERT_FALSE(c.handshake());
  // Besides leaving the connection idle, the exchange reads any session tickets that TLS 1.3 sends
  // after the handshake. Left on the socket, they would count as unexpected data in
  // closedByPeer().
  EXPECT_EQ(c.roundTrip(get("/")).result_int(), 200);
  srv.listener->Close();
  EXPECT_TRUE(c.closedByPeer());
}

}  // namespace
}  // namespace qb::http
