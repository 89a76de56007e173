// A small HTTP client over plain TCP or TLS (OpenSSL directly), for tests of
// the sharing listener. Connections may be opened from another network
// namespace, so tests can be a guest with a non-loopback address.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

#include <cctype>
#include <map>
#include <string>

#include "support/raw_http.hpp"

// OpenSSL writes with plain write(): a peer that has gone away must give an
// error here, not end the test process with SIGPIPE.
inline const bool kIgnoreSigpipe = (std::signal(SIGPIPE, SIG_IGN), true);

namespace qb::sharetest {

using testing::ConnectTCP;
using testing::ParseReply;
using testing::PlainExchange;
using testing::Reply;

// One request with "Connection: close". headers are raw "Name: value\r\n" lines.
inline std::string RequestText(const std::string& method, const std::string& target, const std::string& host,
                               const std::string& body = "", const std::string& headers = "") {
  std::string req =
      method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" + headers;
  if (!body.empty() || method == "POST" || method == "PUT")
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return req + "\r\n" + body;
}

// A TLS client connection over an already connected descriptor (owned).
class TlsConn {
 public:
  // Protocol versions as TLS1_x_VERSION. With caFile the server's certificate
  // must chain to it and name verifyIP.
  TlsConn(int fd, int minVersion, int maxVersion, const std::string& caFile = "",
          const std::string& verifyIP = "")
      : fd_(fd) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_security_level(ctx_, 0);  // let the client offer old versions
    SSL_CTX_set_min_proto_version(ctx_, minVersion);
    SSL_CTX_set_max_proto_version(ctx_, maxVersion);
    if (!caFile.empty()) {
      SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr);
      SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    }
    ssl_ = SSL_new(ctx_);
    if (!verifyIP.empty()) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), verifyIP.c_str());
    if (fd_ >= 0) SSL_set_fd(ssl_, fd_);
  }
  ~TlsConn() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }
  TlsConn(const TlsConn&) = delete;
  TlsConn& operator=(const TlsConn&) = delete;

  // True when the handshake completed; error() says why not.
  bool Handshake() {
    if (fd_ < 0) {
      error_ = "not connected";
      return false;
    }
    if (SSL_connect(ssl_) == 1) return true;
    unsigned long e = ERR_get_error();
    char buf[256] = "handshake failed";
    if (e) ERR_error_string_n(e, buf, sizeof buf);
    error_ = buf;
    lastReason_ = ERR_GET_REASON(e);
    ERR_clear_error();
    return false;
  }
  std::string Version() const { return SSL_get_version(ssl_); }
  const std::string& error() const { return error_; }
  int reason() const { return lastReason_; }

  bool Send(const std::string& data) {
    return SSL_write(ssl_, data.data(), static_cast<int>(data.size())) == static_cast<int>(data.size());
  }
  // Everything until the peer closes.
  std::string ReadAll() {
    std::string raw;
    char buf[16384];
    for (;;) {
      int n = SSL_read(ssl_, buf, sizeof buf);
      if (n <= 0) break;
      raw.append(buf, static_cast<size_t>(n));
    }
    ERR_clear_error();
    return raw;
  }
  Reply Exchange(const std::string& req) {
    if (!Send(req)) return Reply{};
    return ParseReply(ReadAll());
  }

 private:
  int fd_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string error_;
  int lastReason_ = 0;
};

}  // namespace qb::sharetest
