// The loopback HTTP client. Beast lives in this file alone.
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "cli/internal.hpp"

namespace qb::cli {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A server that accepted the request but stays silent this long is taken for
// lost; the largest replies the client asks for are a few hundred kilobytes.
constexpr int kReplyTimeoutSeconds = 15;
constexpr uint64_t kReplyBodyLimit = 64ull << 20;
// Room for a whole search reply, so it arrives in a few reads, not hundreds.
constexpr size_t kReadBuffer = 256 * 1024;

}  // namespace

struct Client::Conn {
  asio::io_context io;
  tcp::socket sock{io};
  beast::flat_buffer buf;
  bool open = false;
};

Client::Client(int64_t port) : port_(port), conn_(std::make_unique<Conn>()) {}
Client::~Client() = default;

Result<Reply> Client::Request(std::string_view method, std::string_view target, std::string_view body) {
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  // A kept connection may have been closed by the server since the last
  // request; that shows only when it is used, so one fresh try follows.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool reused = conn_->open;
    boost::system::error_code ec;
    if (!conn_->open) {
      conn_->sock = tcp::socket(conn_->io);
      conn_->buf.clear();
      conn_->buf.reserve(kReadBuffer);
      conn_->sock.connect(
          tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port_)), ec);
      if (ec)
        return Err("no server answers on port " + std::to_string(port_) + ": " + ec.message(), kNoServer);
      conn_->sock.set_option(tcp::no_delay(true), ec);
      timeval tv{kReplyTimeoutSeconds, 0};
      ::setsockopt(conn_->sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      conn_->open = true;
    }
    bhttp::request<bhttp::string_body> req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    req.set(bhttp::field::host, host);
    req.set(bhttp::field::user_agent, "quillbox-cli");
    req.keep_alive(true);
    if (!body.empty() || method == "POST") {
      req.set(bhttp::field::content_type, "application/json");
      req.body() = std::string(body);
    }
    req.prepare_payload();
    bhttp::write(conn_->sock, req, ec);
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(kReplyBodyLimit);
    if (!ec) bhttp::read(conn_->sock, conn_->buf, parser, ec);
    if (ec) {
      conn_->open = false;
      boost::system::error_code ignored;
      conn_->sock.close(ignored);
      if (reused) continue;
      return Err("lost the connection to the server on port " + std::to_string(port_) + ": " + ec.message());
    }
    auto res = parser.release();
    if (!res.keep_alive()) {
      conn_->open = false;
      boost::system::error_code ignored;
      conn_->sock.close(ignored);
    }
    return Reply{static_cast<int>(res.result_int()), std::move(res.body())};
  }
  return Err("lost the connection to the server on port " + std::to_string(port_));
}

}  // namespace qb::cli
