#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "share/share.hpp"
#include "support/common.hpp"
#include "unit/share/client.hpp"

namespace qb {
namespace {

namespace fs = std::filesystem;
using sharetest::ConnectTCP;
using sharetest::RequestText;
using sharetest::TlsConn;

// A Sharer over a fresh directory, serving a handler that reports what it saw.
class SharerTest : public ::testing::Test {
 protected:
  void SetUp() override { a_.setPIN("123456"); }
  void TearDown() override {
    s_.stop();
    loop_.Stop();
  }
  void prepare(int64_t port = 0) {
    s_.prepare(
        port, dir_.string(),
        [](const http::Request& r, http::Response& w) {
          w.body = std::string(r.tls ? "tls " : "plain ") + r.path;
        },
        loop_);
  }
  std::string certFile() const { return (dir_ / "share-cert.pem").string(); }

  Auth a_;
  Sharer s_{a_};
  http::Loop loop_{2};
  testing::TempDir root_{"qb-sharer"};
  fs::path dir_ = root_.Path() / "share";  // not there until a test makes it
};

TEST_F(SharerTest, StartWithoutCertificateFails) {
  prepare();
  auto st = s_.start();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message, "no certificate available");
  EXPECT_FALSE(s_.status());
}

TEST_F(SharerTest, ServesTheHandlerOverTLSWithTheWrittenCertificate) {
  prepare();
  ASSERT_TRUE(s_.ensureTLS().has_value());
  ASSERT_TRUE(s_.start().has_value());
  EXPECT_TRUE(s_.status());
  ASSERT_TRUE(s_.start().has_value());  // already on: nothing happens
  int port = s_.boundPort();
  ASSERT_GT(port, 0);

  // The client trusts only the written certificate and checks that it names 127.0.0.1.
  TlsConn c(ConnectTCP("127.0.0.1", port), TLS1_2_VERSION, TLS1_3_VERSION, certFile(), "127.0.0.1");
  ASSERT_TRUE(c.Handshake()) << c.error();
  auto r = c.Exchange(RequestText("GET", "/hello", "127.0.0.1"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "tls /hello");
}

TEST_F(SharerTest, TLS11ClientIsRefused) {
  prepare();
  ASSERT_TRUE(s_.ensureTLS().has_value());
  ASSERT_TRUE(s_.start().has_value());
  TlsConn c(ConnectTCP("127.0.0.1", s_.boundPort()), TLS1_VERSION, TLS1_1_VERSION);
  EXPECT_FALSE(c.Handshake());
  EXPECT_EQ(c.reason(), SSL_R_TLSV1_ALERT_PROTOCOL_VERSION) << c.error();
}

// The TLS 1.2 suite `openssl s_client` settles on when it offers ciphers (in
// its own order of preference), or "" when the handshake fails. The client's
// security level is lowered so that only the server can refuse a suite.
std::string NegotiatedSuite(int port, const std::string& ciphers) {
  std::string cmd = "timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                    " -tls1_2 -brief -cipher '" + ciphers + ":@SECLEVEL=0' </dev/null 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  std::string out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  constexpr std::string_view kLabel = "Ciphersuite: ";
  size_t at = out.find(kLabel);
  if (at == std::string::npos) return "";
  at += kLabel.size();
  return out.substr(at, out.find('\n', at) - at);
}

TEST_F(SharerTest, TLS12OffersOnlyForwardSecretAEADSuitesInTheServersOrder) {
  prepare();
  ASSERT_TRUE(s_.ensureTLS().has_value());
  ASSERT_TRUE(s_.start().has_value());
  int port = s_.boundPort();

  // Suites without an AEAD cipher that the certificate's key could serve.
  for (const char* weak : {"ECDHE-ECDSA-AES128-SHA", "ECDHE-ECDSA-AES256-SHA384", "ECDHE-ECDSA-AES128-SHA256",
                           "ECDHE-ECDSA-NULL-SHA"})
    EXPECT_EQ(NegotiatedSuite(port, weak), "") << weak << " was accepted";

  for (const char* strong :
       {"ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-ECDSA-AES128-GCM-SHA256"})
    EXPECT_EQ(NegotiatedSuite(port, strong), strong);

  // The client ranks a CBC suite and the weakest AEAD suite first; the
  // server's first choice still wins.
  EXPECT_EQ(NegotiatedSuite(port,
                            "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES128-GCM-SHA256:"
                            "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES256-GCM-SHA384"),
            "ECDHE-ECDSA-AES256-GCM-SHA384");
  EXPECT_EQ(NegotiatedSuite(port, "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305"),
            "ECDHE-ECDSA-CHACHA20-POLY1305");
}

// Suites without forward secrecy need an RSA key, so the listener is given one.
TEST_F(SharerTest, TLS12RefusesSuitesWithoutForwardSecrecyForAnRSAKey) {
  fs::create_directories(dir_);
  std::string cert = (dir_ / "rsa-cert.pem").string(), key = (dir_ / "rsa-key.pem").string();
  std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout " + key +
                     " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  http::TlsFiles files{cert, key};
  auto l = http::Listen(
      loop_, "127.0.0.1:0", [](const http::Request&, http::Response&) {}, &files);
  ASSERT_TRUE(l.has_value()) << l.error().message;
  int port = (*l)->Port();

  for (const char* weak : {"AES128-GCM-SHA256", "AES256-GCM-SHA384", "AES128-SHA", "ECDHE-RSA-AES128-SHA256",
                           "ECDHE-RSA-AES256-SHA"})
    EXPECT_EQ(NegotiatedSuite(port, weak), "") << weak << " was accepted";
  EXPECT_EQ(
      NegotiatedSuite(port, "AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384"),
      "ECDHE-RSA-AES256-GCM-SHA384");
  (*l)->Close();
}

TEST_F(SharerTest, StopClosesOpenConnectionsAndEndsSessions) {
  prepare();
  ASSERT_TRUE(s_.ensureTLS().has_value());
  ASSERT_TRUE(s_.start().has_value());
  int port = s_.boundPort();
  auto paired = a_.check("123456");
  ASSERT_TRUE(paired.ok);
  for (int i = 0; i < 10; ++i) a_.check("000000");
  ASSERT_TRUE(a_.locked());

  // A connection that has sent only part of a request is still cut at once.
  TlsConn c(ConnectTCP("127.0.0.1", port), TLS1_2_VERSION, TLS1_3_VERSION);
  ASSERT_TRUE(c.Handshake()) << c.error();
  ASSERT_TRUE(c.Send("GET /slow HTTP/1.1\r\nHost: x\r\n"));
  s_.stop();
  EXPECT_EQ(c.ReadAll(), "");
  EXPECT_FALSE(s_.status());
  EXPECT_FALSE(a_.valid(paired.session));
  EXPECT_FALSE(a_.locked());
  EXPECT_EQ(ConnectTCP("127.0.0.1", port), -1);

  // Switching on again reuses the prepared certificate.
  ASSERT_TRUE(s_.start().has_value());
  EXPECT_TRUE(s_.status());
}

TEST_F(SharerTest, BusyPortLeavesSharingOff) {
  // Hold a port on all interfaces the way the sharing listener would.
  http::Loop other(1);
  auto holder = http::Listen(other, ":0", [](const http::Request&, http::Response&) {});
  ASSERT_TRUE(holder.has_value()) << holder.error().message;
  int busy = (*holder)->Port();
  prepare(busy);
  ASSERT_TRUE(s_.ensureTLS().has_value());
  auto st = s_.start();
  EXPECT_FALSE(st.has_value());
  EXPECT_FALSE(s_.status());
  (*holder)->Close();
  other.Stop();
}

TEST_F(SharerTest, URLsNameEveryLocalAddressWithTheConfiguredPort) {
  SetAddressSourceForTest([] {
    return std::vector<std::string>{"127.0.0.1", "192.168.1.20", "10.0.0.5", "fe80::2"};
  });
  prepare(7718);
  EXPECT_EQ(s_.urls(), (std::vector<std::string>{"https://10.0.0.5:7718", "https://192.168.1.20:7718"}));
  SetAddressSourceForTest([] { return std::vector<std::string>{"::1", "2001:db8::1"}; });
  EXPECT_TRUE(s_.urls().empty());
  SetAddressSourceForTest(nullptr);
}

TEST_F(SharerTest, CertificateFailureIsReportedAndRetriedNextTime) {
  fs::create_directories(dir_.parent_path());
  std::ofstream(dir_.string()) << "a file where the directory should be";
  prepare();
  EXPECT_FALSE(s_.ensureTLS().has_value());
  fs::remove(dir_);
  EXPECT_TRUE(s_.ensureTLS().has_value());
  EXPECT_TRUE(fs::exists(certFile()));
}

}  // namespace
}  // namespace qb
