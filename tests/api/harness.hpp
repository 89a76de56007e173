// A real server on an ephemeral loopback port, and a small HTTP client for
// talking to it from API tests.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "http/loop.hpp"
#include "server/server.hpp"
#include "share/share.hpp"
#include "store/store.hpp"
#include "support/common.hpp"
#include "support/raw_http.hpp"
#include "support/store_access.hpp"
#include "support/vault_file.hpp"

namespace qb::testing {

// Sends one request on a fresh connection ("Connection: close") and reads
// the whole reply. extraHeaders are raw "Name: value\r\n" lines.
inline Reply Send(int port, const std::string& method, const std::string& target,
                  const std::string& body = "", const std::string& extraHeaders = "",
                  const std::string& bindAddr = "") {
  Reply r;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return r;
  if (!bindAddr.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, bindAddr.c_str(), &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  }
  fd = ConnectTCP("127.0.0.1", port, fd);
  if (fd < 0) return r;
  // extraHeaders starting with a Host line replace the default one.
  std::string host =
      extraHeaders.rfind("Host:", 0) == 0 ? "" : "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::string req = method + " " + target + " HTTP/1.1\r\n" + host + "Connection: close\r\n" + extraHeaders;
  if (!body.empty() || method == "POST" || method == "PUT")
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  r = ParseReply(PlainExchange(fd, req));
  // Chunked replies are decoded so tests see the plain body.
  if (r.header("transfer-encoding") == "chunked") {
    std::string plain, &c = r.body;
    size_t p = 0;
    while (p < c.size()) {
      size_t e = c.find("\r\n", p);
      if (e == std::string::npos) break;
      size_t n = std::stoul(c.substr(p, e - p), nullptr, 16);
      if (n == 0) break;
      plain += c.substr(e + 2, n);
      p = e + 2 + n + 2;
    }
    r.body = plain;
  }
  return r;
}

// A Store in a temporary directory, a loop, a Server and a loopback listener.
class Harness {
 public:
  explicit Harness(const std::string& vaultContent = "") {
    vault = dir_.File("vault.json");
    store = LoadVaultText(dir_, vaultContent);
    loop = std::make_unique<http::Loop>(4);
    pairing = std::make_unique<Auth>();
    sharing = std::make_unique<Sharer>(*pairing);
    server = std::make_unique<Server>(*store, *loop, vault, *pairing, *sharing);
  }
  // Call after setting any server hooks.
  void Start() {
    auto l = http::Listen(*loop, "127.0.0.1:0", server->Handler());
    if (!l) throw std::runtime_error(l.error().message);
    listener = std::move(*l);
    port = listener->Port();
  }
  ~Harness() {
    if (listener) listener->Close();
    sharing->stop();
    loop->Stop();
    server.reset();
  }
  Reply Get(const std::string& target) { return Send(port, "GET", target); }
  Reply Post(const std::string& target, const std::string& body = "") {
    return Send(port, "POST", target, body);
  }
  Reply Put(const std::string& target, const std::string& body) { return Send(port, "PUT", target, body); }
  Reply Delete(const std::string& target) { return Send(port, "DELETE", target); }
  Reply Do(const std::string& method, const std::string& target, const std::string& body = "") {
    return Send(port, method, target, body);
  }

  std::string vault;
  std::unique_ptr<Store> store;
  std::unique_ptr<http::Loop> loop;
  std::unique_ptr<Auth> pairing;
  std::unique_ptr<Sharer> sharing;
  std::unique_ptr<Server> server;
  std::unique_ptr<http::Listener> listener;
  int port = 0;

 private:
  TempDir dir_{"qbapi"};
};

}  // namespace qb::testing
