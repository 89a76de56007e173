// Pairing and sharing through the real server: the PIN endpoint, guards for
// guests, the sharing switch and the HTTPS listener.
//
// Guests are clients in a network namespace of their own, joined to this one
// by a veth pair, so the server sees a non-loopback peer address.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "api/harness.hpp"
#include "app/startup.hpp"
#include "share/share.hpp"
#include "unit/share/client.hpp"

namespace qb::testing {
namespace {

namespace fs = std::filesystem;
using sharetest::ConnectTCP;
using sharetest::ParseReply;
using sharetest::PlainExchange;
using sharetest::RequestText;
using sharetest::TlsConn;

// The banner test spells these digits out in its expected text, and the near misses in the
// trimming test are built from them, so a change here has to be made there too.
constexpr const char* kPIN = "246810";

// A veth pair: our end in this namespace, the guest's end in a namespace of
// its own. Addresses come from the range set aside for network tests
// (198.18.0.0/15), one /30 per process.
class GuestNet {
 public:
  // The namespace is set up on first use and shared by the tests of this process until it exits. A
  // failed set-up is not tried again: ok() stays false and why() keeps the reason.
  static GuestNet& Get() {
    static GuestNet g;
    return g;
  }
  bool ok() const { return nsFD_ >= 0; }
  const std::string& why() const { return why_; }

  // A TCP socket made inside the guest's namespace (it stays there).
  int Socket() const {
    int fd = -1;
    // setns moves just the calling thread, so a short-lived thread makes the switch and the test
    // thread stays in its own namespace. Joining before the return makes `fd` ready to read; it is
    // still -1 if either call failed.
    std::thread([&] {
      if (::setns(nsFD_, CLONE_NEWNET) == 0) fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }).join();
    return fd;
  }
  int Connect(int port) const { return ConnectTCP(hostAddr, port, Socket()); }

  std::string hostAddr, guestAddr;

 private:
  GuestNet() {
    if (::geteuid() != 0) {
      why_ = "guests need a network namespace, which needs root";
      return;
    }
    int pid = ::getpid();
    ns_ = "qbguest" + std::to_string(pid);
    // Linux allows 15 characters in an interface name, so the prefixes are kept short to leave
    // room for the pid.
    hostIf_ = "qbh" + std::to_string(pid);
    std::string guestIf = "qbg" + std::to_string(pid);
    // The /15 holds 32768 blocks of four addresses, and the pid picks one. Pid 1000 gives offset
    // 4000 from the start of the range, so the host end takes 4001 and the guest end 4002; the
    // first and last of the four are the network and broadcast addresses. Pids that differ by a
    // multiple of 32768 share a block.
    uint32_t base = (198u << 24) | (18u << 16) | (static_cast<uint32_t>(pid % 32768) << 2);
    auto dotted = [](uint32_t a) {
      return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." +
             std::to_string(a >> 8 & 255) + "." + std::to_string(a & 255);
    };
    hostAddr = dotted(base + 1);
    guestAddr = dotted(base + 2);
    // Clears away what an earlier process with the same pid may have left by ending without its
    // destructor. Normally there is nothing to delete, and the failure is ignored.
    cleanup();
    // The order matters: the namespace must exist before the guest end can move into it, and that
    // end gets its address after the move, because moving an interface drops its addresses. From
    // then on it can be reached just through `ip -n`.
    const std::string cmds[] = {
        "ip netns add " + ns_,
        "ip link add " + hostIf_ + " type veth peer name " + guestIf,
        "ip link set " + guestIf + " netns " + ns_,
        "ip addr add " + hostAddr + "/30 dev " + hostIf_,
        "ip link set " + hostIf_ + " up",
        "ip -n " + ns_ + " addr add " + guestAddr + "/30 dev " + guestIf,
        "ip -n " + ns_ + " link set " + guestIf + " up",
    };
    for (const auto& c : cmds) {
      // The first command that fails ends the set-up. Its text goes into the skip message, the
      // pieces made so far are removed, and nsFD_ stays -1.
      if (std::system((c + " >/dev/null 2>&1").c_str()) != 0) {
        why_ = "could not set up a guest network namespace (" + c + ")";
        cleanup();
        return;
      }
    }
    // This descriptor is what Socket passes to setns, and having it is also what ok() tests, so it
    // is opened last, when the network is complete.
    nsFD_ = ::open(("/var/run/netns/" + ns_).c_str(), O_RDONLY | O_CLOEXEC);
    if (nsFD_ < 0) {
      why_ = "could not open the guest network namespace";
      cleanup();
    }
  }
  ~GuestNet() {
    // Closed before the deletion, since an open descriptor would keep the namespace alive after
    // its name is gone.
    if (nsFD_ >= 0) ::close(nsFD_);
    cleanup();
  }
  void cleanup() {
    // Deleting the namespace removes the veth pair with it.
    std::system(("ip netns del " + ns_ + " >/dev/null 2>&1").c_str());
    // Needed when set-up stopped before the guest end was moved: the pair is then still in this
    // namespace and does not go away with the other one.
    std::system(("ip link del " + hostIf_ + " >/dev/null 2>&1").c_str());
  }

  std::string ns_, hostIf_, why_;
  int nsFD_ = -1;
};

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in, and
// that has to be the test body.
#define REQUIRE_GUESTS()                     \
  do {                                       \
    if (!GuestNet::Get().ok()) {             \
      GTEST_SKIP() << GuestNet::Get().why(); \
    }                                        \
  } while (0)

// The server with pairing and sharing wired in as start-up does it, serving
// on loopback and, for guests, on our end of the veth pair.
class ShareAPI : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = std::make_unique<Harness>();
    handler_ = h_->server->Handler();
    opts_.vault = h_->vault;
    // Port 0 lets the system pick a free port, so runs side by side do not collide; tests read the
    // real one from boundPort().
    opts_.sharePort = 0;
    opts_.pin = kPIN;
    ASSERT_TRUE(setupPIN(opts_, *h_->pairing).has_value());
    attachSharing(*h_->sharing, *h_->server, handler_, opts_);
    h_->pairing->rotate();
    // The fixture listens by itself instead of calling Start, so that requests go through the same
    // handler_ that sharing was given. Storing the listener and port in the harness makes its Get
    // and Post reach this listener.
    auto l = http::Listen(*h_->loop, "127.0.0.1:0", handler_);
    ASSERT_TRUE(l.has_value()) << l.error().message;
    h_->listener = std::move(*l);
    h_->port = h_->listener->Port();
  }
  // Both extra listeners are shut before h_ is destroyed, because they run on its loop or use its
  // server. The clock override is global, so it is cleared here, which also covers a test that a
  // failed ASSERT ended early.
  void TearDown() override {
    h_->sharing->stop();
    SetClockForTest(nullptr);
    if (guestListener_) guestListener_->Close();
    h_.reset();
  }

  // A plain listener on our veth address, for guests.
  int guestPort() {
    // Opened on first use, so tests without guests do not need the veth address and can run
    // without root.
    if (!guestListener_) {
      auto l = http::Listen(*h_->loop, GuestNet::Get().hostAddr + ":0", handler_);
      EXPECT_TRUE(l.has_value()) << l.error().message;
      if (!l) return 0;
      guestListener_ = std::move(*l);
    }
    return guestListener_->Port();
  }
  // One plain request from the guest.
  Reply guest(const std::string& method, const std::string& target, const std::string& body = "",
              const std::string& headers = "") {
    int port = guestPort();
    // The Host header names the address and port being connected to, because the server refuses
    // host names that are not this machine's.
    std::string host = GuestNet::Get().hostAddr + ":" + std::to_string(port);
    auto r = ParseReply(
        PlainExchange(GuestNet::Get().Connect(port), RequestText(method, target, host, body, headers)));
    return Reply{r.status, r.headers, r.body};
  }
  Reply hostSend(const std::string& method, const std::string& target, const std::string& body = "",
                 const std::string& headers = "") {
    return Send(h_->port, method, target, body, headers);
  }
  // The PIN is pasted into the JSON as it is, so a caller that wants a control character must pass
  // its escape sequence.
  Reply pair(const std::string& pin) { return h_->Post("/api/pair", R"({"pin":")" + pin + R"("})"); }

  // The cookie pair "qb_session=..." from a Set-Cookie value.
  static std::string cookieOf(const std::string& setCookie) {
    // Cuts the attributes off at the first semicolon; without one, find returns npos and the whole
    // value is kept.
    return setCookie.substr(0, setCookie.find(';'));
  }

  std::unique_ptr<Harness> h_;
  http::Handler handler_;
  Options opts_;
  std::unique_ptr<http::Listener> guestListener_;
};

TEST_F(ShareAPI, PinChecksLockAfterTenFailuresUntilTheHostUnlocks) {
  EXPECT_EQ(h_->Get("/api/pair").body, R"({"error":"post only"})");
  EXPECT_EQ(h_->Get("/api/pair").status, 405);
  // Nine failures are allowed to answer 401. If the malformed body sent after the fifth were
  // counted, the ninth wrong PIN would be the tenth failure and answer 429 instead.
  for (int i = 1; i <= 9; ++i) {
    auto r = pair("000000");
    EXPECT_EQ(r.status, 401) << "try " << i;
    EXPECT_EQ(r.body, R"({"error":"wrong PIN"})");
    // A body that is not JSON is refused without counting as a try.
    if (i == 5) {
      EXPECT_EQ(h_->Post("/api/pair", "{not json").status, 400);
    }
  }
  auto tenth = pair("000000");
  EXPECT_EQ(tenth.status, 429);
  EXPECT_EQ(tenth.body, R"({"error":"too many attempts, ask the host to reset"})");
  // While locked, even the right PIN is refused; it works again after the unlock below.
  EXPECT_EQ(pair(kPIN).status, 429);
  EXPECT_NE(h_->Get("/api/share").body.find(R"("locked":true)"), std::string::npos);

  auto unlock = h_->Get("/api/unlock");
  EXPECT_EQ(unlock.status, 200);
  EXPECT_EQ(unlock.body, R"({"ok":true})");
  EXPECT_EQ(pair(kPIN).status, 200);
}

TEST_F(ShareAPI, RightPINAsTenthTryPairs) {
  // One failure short of the lock. If the success that follows did not clear the count, the last
  // wrong PIN would be the tenth failure and answer 429.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(pair("999999").status, 401);
  EXPECT_EQ(pair(kPIN).status, 200);
  EXPECT_EQ(pair("999999").status, 401);  // the count started again
}

TEST_F(ShareAPI, PINIsTrimmedButNotOtherwiseBent) {
  // The first case holds backslash escapes, not real control characters: the server's JSON decoder
  // turns them into a newline and a tab, which are then trimmed along with the leading spaces.
  // Inner spaces, a missing digit and an extra digit are not forgiven.
  struct Case {
    std::string pin;
    int status;
  } cases[] = {
      {std::string("  ") + kPIN + "\\n\\t", 200},
      {"246 810", 401},
      {"24681", 401},
      {"2468100", 401},
  };
  for (const auto& c : cases) EXPECT_EQ(pair(c.pin).status, c.status) << c.pin;
}

TEST_F(ShareAPI, PairingOverPlainHTTPSetsACookieWithoutSecure) {
  auto r = pair(kPIN);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
  std::string c = r.header("set-cookie");
  ASSERT_EQ(c.rfind("qb_session=", 0), 0u) << c;
  // 11 is the length of "qb_session=", so this leaves the bare session id.
  std::string id = cookieOf(c).substr(11);
  EXPECT_EQ(id.size(), 32u);
  // Max-Age is 12 hours in seconds, the same lifetime the expiry test checks on the server. Secure
  // is absent because a browser would not send such a cookie back over plain HTTP.
  EXPECT_EQ(c, "qb_session=" + id + "; Path=/; Max-Age=43200; HttpOnly; SameSite=Lax");
  EXPECT_TRUE(h_->pairing->valid(id));
}

TEST_F(ShareAPI, GuestNeedsASessionForGuardedRoutesAndNeverGetsHostRoutes) {
  REQUIRE_GUESTS();
  // Two kinds of refusal are told apart here: guarded routes answer 401 until the guest pairs,
  // while host routes answer 403 with or without a session.
  auto refused = guest("GET", "/api/bootstrap");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"error":"pair first"})");
  EXPECT_EQ(guest("POST", "/api/unlock").body, R"({"error":"host only"})");
  EXPECT_EQ(guest("POST", "/api/share", R"({"on":true})").status, 403);
  // The refusal must also have had no effect, so the state is read directly from the sharing
  // object.
  EXPECT_FALSE(h_->sharing->status());

  // Exactly five members for a guest: no PIN, no addresses, no port.
  auto st = guest("GET", "/api/share");
  EXPECT_EQ(st.status, 200);
  EXPECT_EQ(st.body, R"({"authed":false,"available":true,"host":false,"locked":false,"sharing":false})");

  auto paired = guest("POST", "/api/pair", std::string(R"({"pin":")") + kPIN + R"("})");
  ASSERT_EQ(paired.status, 200);
  std::string cookie = "Cookie: " + cookieOf(paired.header("set-cookie")) + "\r\n";
  EXPECT_EQ(guest("GET", "/api/bootstrap", "", cookie).status, 200);
  EXPECT_EQ(guest("GET", "/api/share", "", cookie).body,
            R"({"authed":true,"available":true,"host":false,"locked":false,"sharing":false})");
  auto shutdown = guest("POST", "/api/shutdown", "", cookie);
  EXPECT_EQ(shutdown.status, 403);
  EXPECT_EQ(shutdown.body, R"({"error":"host only"})");
  EXPECT_FALSE(h_->server->QuitFired());
  EXPECT_EQ(guest("POST", "/api/unlock", "", cookie).status, 403);
}

TEST_F(ShareAPI, ExpiredGuestSessionIsRefusedAndForgotten) {
  REQUIRE_GUESTS();
  Timestamp now = Now();
  // The lambda captures `now` by reference, so each assignment below moves the server's clock
  // without any waiting.
  SetClockForTest([&now] { return now; });
  auto paired = guest("POST", "/api/pair", std::string(R"({"pin":")") + kPIN + R"("})");
  ASSERT_EQ(paired.status, 200);
  std::string cookie = "Cookie: " + cookieOf(paired.header("set-cookie")) + "\r\n";
  // One second before the 12 hours are up the session still works, and two seconds later it is one
  // second past them. The request in between would have to fail this test if use extended a
  // session: the lifetime counts from pairing.
  now = now.Add(std::chrono::hours(12) - std::chrono::seconds(1));
  EXPECT_EQ(guest("GET", "/api/bootstrap", "", cookie).status, 200);
  now = now.Add(std::chrono::seconds(2));
  auto r = guest("GET", "/api/bootstrap", "", cookie);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, R"({"error":"pair first"})");
  // The refused session is erased as well, not just reported as expired.
  EXPECT_EQ(h_->pairing->sessionCount(), 0u);
}

TEST_F(ShareAPI, GuestMayNameThisMachineButNoOtherHost) {
  REQUIRE_GUESTS();
  int port = guestPort();
  // The connection goes to the same address and port each time and the Host header alone varies,
  // so a 403 here comes from the check of that header.
  auto as = [&](const std::string& host) {
    return ParseReply(PlainExchange(GuestNet::Get().Connect(port), RequestText("GET", "/api/share", host)));
  };
  EXPECT_EQ(as(GuestNet::Get().hostAddr + ":" + std::to_string(port)).status, 200);
  EXPECT_EQ(as(GuestNet::Get().hostAddr).status, 200);
  auto rebound = as("quillbox.attacker.example:" + std::to_string(port));
  EXPECT_EQ(rebound.status, 403);
  EXPECT_EQ(rebound.body, R"({"error":"host not allowed"})");
  EXPECT_EQ(as(GuestNet::Get().guestAddr).status, 403);  // an address that is not ours
}

TEST_F(ShareAPI, HostStatusHasEightMembers) {
  // Fixed addresses make the reply predictable. Loopback is left out of the URLs, since guests
  // cannot use it, and the other two come back in sorted order, not in the order given.
  SetAddressSourceForTest([] { return std::vector<std::string>{"127.0.0.1", "192.168.7.9", "10.1.1.1"}; });
  auto r = h_->Get("/api/share");
  SetAddressSourceForTest(nullptr);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            std::string(R"({"authed":true,"available":true,"host":true,"locked":false,"pin":")") + kPIN +
                R"(","port":0,"sharing":false,"urls":["https://10.1.1.1:0","https://192.168.7.9:0"]})");
}

TEST_F(ShareAPI, SwitchingOnServesTheSameAPIOverTLSAndOffLogsGuestsOut) {
  auto on = h_->Post("/api/share", R"({"on":true})");
  ASSERT_EQ(on.status, 200) << on.body;
  EXPECT_NE(on.body.find(R"("sharing":true)"), std::string::npos) << on.body;
  EXPECT_TRUE(h_->sharing->status());
  fs::path dir = fs::path(h_->vault).parent_path();
  for (const char* f : {"share-cert.pem", "share-key.pem"}) {
    // Both files must be readable and writable by the owner alone; the key in particular must not
    // be open to other users of the machine.
    struct stat st {};
    ASSERT_EQ(::stat((dir / f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  int port = h_->sharing->boundPort();
  ASSERT_GT(port, 0);
  std::string host = "127.0.0.1:" + std::to_string(port);

  // Switching on again is fine and changes nothing.
  EXPECT_EQ(h_->Post("/api/share", R"({"on":true})").status, 200);
  EXPECT_EQ(h_->sharing->boundPort(), port);

  // A loopback client of the sharing listener is the host there too.
  {
    // The certificate file itself is given as the trusted root, together with the expected name,
    // so the handshake also proves that the certificate covers loopback.
    TlsConn c(ConnectTCP("127.0.0.1", port), TLS1_2_VERSION, TLS1_3_VERSION,
              (dir / "share-cert.pem").string(), "127.0.0.1");
    ASSERT_TRUE(c.Handshake()) << c.error();
    auto r = c.Exchange(RequestText("GET", "/api/share", host));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find(R"("host":true)"), std::string::npos) << r.body;
  }
  // Pairing over TLS sets a Secure cookie.
  std::string cookie;
  {
    TlsConn c(ConnectTCP("127.0.0.1", port), TLS1_2_VERSION, TLS1_3_VERSION);
    ASSERT_TRUE(c.Handshake()) << c.error();
    auto r = c.Exchange(RequestText("POST", "/api/pair", host, std::string(R"({"pin":")") + kPIN + R"("})"));
    ASSERT_EQ(r.status, 200) << r.body;
    std::string set = r.header("set-cookie");
    cookie = cookieOf(set);
    EXPECT_EQ(set, cookie + "; Path=/; Max-Age=43200; HttpOnly; Secure; SameSite=Lax");
  }
  // Checked before switching off, so that the same check failing afterwards shows that the switch
  // ended the session.
  ASSERT_TRUE(h_->pairing->valid(cookie.substr(11)));

  auto off = h_->Post("/api/share", R"({"on":false})");
  EXPECT_EQ(off.status, 200);
  EXPECT_NE(off.body.find(R"("sharing":false)"), std::string::npos);
  EXPECT_FALSE(h_->sharing->status());
  EXPECT_FALSE(h_->pairing->valid(cookie.substr(11)));
  // -1 means that no connection could be made: the listener is closed, not merely refusing
  // requests.
  EXPECT_EQ(ConnectTCP("127.0.0.1", port), -1);

  // The certificate is kept and reused on the next switch-on.
  std::string certBefore;
  // A NUL delimiter makes getline read the whole file, because PEM text contains none.
  std::getline(std::ifstream(dir / "share-cert.pem"), certBefore, '\0');
  ASSERT_EQ(h_->Post("/api/share", R"({"on":true})").status, 200);
  std::string certAfter;
  std::getline(std::ifstream(dir / "share-cert.pem"), certAfter, '\0');
  EXPECT_EQ(certAfter, certBefore);
}

TEST_F(ShareAPI, GuestPairsAndWorksOverTheSharingListener) {
  REQUIRE_GUESTS();
  ASSERT_EQ(h_->Post("/api/share", R"({"on":true})").status, 200);
  int port = h_->sharing->boundPort();
  std::string host = GuestNet::Get().hostAddr + ":" + std::to_string(port);
  std::string ca = (fs::path(h_->vault).parent_path() / "share-cert.pem").string();
  // Opens a new connection for each request and verifies the certificate against the file that
  // switching on wrote.
  auto tls = [&](const std::string& method, const std::string& target, const std::string& body = "",
                 const std::string& headers = "") {
    // The certificate names our address on the guest's network.
    TlsConn c(GuestNet::Get().Connect(port), TLS1_2_VERSION, TLS1_3_VERSION, ca, GuestNet::Get().hostAddr);
    EXPECT_TRUE(c.Handshake()) << c.error();
    return c.Exchange(RequestText(method, target, host, body, headers));
  };
  EXPECT_EQ(tls("GET", "/api/share").body,
            R"({"authed":false,"available":true,"host":false,"locked":false,"sharing":true})");
  EXPECT_EQ(tls("GET", "/api/commands/1").status, 401);
  auto paired = tls("POST", "/api/pair", std::string(R"({"pin":")") + kPIN + R"("})");
  ASSERT_EQ(paired.status, 200);
  EXPECT_NE(paired.header("set-cookie").find("; Secure"), std::string::npos);
  std::string cookie = "Cookie: " + cookieOf(paired.header("set-cookie")) + "\r\n";
  EXPECT_EQ(tls("GET", "/api/bootstrap", "", cookie).status, 200);
  // A paired guest is still not the host and cannot end sharing.
  EXPECT_EQ(tls("POST", "/api/share", R"({"on":false})", cookie).status, 403);
  EXPECT_TRUE(h_->sharing->status());

  // Switching off while already off still logs every guest out, even with a
  // body that does not decode.
  ASSERT_EQ(h_->Post("/api/share", R"({"on":false})").status, 200);
  // The switch-off ended the session made over TLS, so the guest pairs afresh, this time over the
  // plain listener, which stays open.
  auto again = guest("POST", "/api/pair", std::string(R"({"pin":")") + kPIN + R"("})");
  ASSERT_EQ(again.status, 200);
  std::string plainCookie = "Cookie: " + cookieOf(again.header("set-cookie")) + "\r\n";
  ASSERT_EQ(guest("GET", "/api/bootstrap", "", plainCookie).status, 200);
  EXPECT_EQ(h_->Post("/api/share", "{broken").status, 200);
  EXPECT_EQ(guest("GET", "/api/bootstrap", "", plainCookie).status, 401);
  // Neither cookie works now: the TLS session ended at the first switch-off and the plain one at
  // the second.
  EXPECT_EQ(guest("GET", "/api/bootstrap", "", cookie).status, 401);
}

TEST_F(ShareAPI, SwitchingOnWhileThePortIsTakenAnswers409) {
  http::Loop other(1);
  // Binding the port on all addresses makes the later attempt to listen on it fail, and a loop of
  // its own keeps this listener apart from the harness.
  auto holder = http::Listen(other, ":0", [](const http::Request&, http::Response&) {});
  ASSERT_TRUE(holder.has_value()) << holder.error().message;
  int busy = (*holder)->Port();
  opts_.sharePort = busy;
  // Attached again so that sharing uses the changed port; SetUp attached it with port 0.
  attachSharing(*h_->sharing, *h_->server, handler_, opts_);

  auto r = h_->Post("/api/share", R"({"on":true})");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, R"({"error":"port )" + std::to_string(busy) + R"( is busy"})");
  EXPECT_FALSE(h_->sharing->status());
  EXPECT_NE(h_->Get("/api/share").body.find(R"("sharing":false)"), std::string::npos);
  (*holder)->Close();
  other.Stop();
}

TEST_F(ShareAPI, CertificateFailureAnswers409WithTheCause) {
  fs::path blocker = fs::path(h_->vault).parent_path() / "blocker";
  std::ofstream(blocker) << "a file, not a directory";
  // The certificate is kept beside the vault, so a path below a regular file makes creating it
  // fail. This works for root too, whom file permissions would not stop.
  opts_.vault = (blocker / "vault.json").string();
  attachSharing(*h_->sharing, *h_->server, handler_, opts_);
  auto r = h_->Post("/api/share", R"({"on":true})");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body.rfind(R"({"error":"could not create a certificate: )", 0), 0u) << r.body;
  EXPECT_FALSE(h_->sharing->status());
}

TEST_F(ShareAPI, StartUpSwitchOnAndBanner) {
  std::string url = "http://127.0.0.1:7717/";
  EXPECT_NE(banner(*h_->store, opts_, url, *h_->pairing, *h_->sharing)
                .find("    sharing   off, switch it on with the Share button\n"),
            std::string::npos);

  SetAddressSourceForTest([] { return std::vector<std::string>{"127.0.0.1", "192.168.7.9", "10.1.1.1"}; });
  // With this option set, attachSharing switches sharing on by itself, without a request.
  opts_.share = true;
  opts_.sharePort = 0;
  attachSharing(*h_->sharing, *h_->server, handler_, opts_);
  EXPECT_TRUE(h_->sharing->status());
  // Built while the fixed addresses are still in place, because the banner lists one line for
  // each.
  std::string b = banner(*h_->store, opts_, url, *h_->pairing, *h_->sharing);
  SetAddressSourceForTest(nullptr);
  EXPECT_NE(
      b.find("    sharing   https://10.1.1.1:0\n    sharing   https://192.168.7.9:0\n    PIN       246810\n"),
      std::string::npos)
      << b;
  EXPECT_EQ(b.find("off, switch it on"), std::string::npos);
}

TEST_F(ShareAPI, StartUpReportsASharingFailureAndGoesOn) {
  http::Loop other(1);
  auto holder = http::Listen(other, ":0", [](const http::Request&, http::Response&) {});
  ASSERT_TRUE(holder.has_value());
  opts_.share = true;
  opts_.sharePort = (*holder)->Port();
  ::testing::internal::CaptureStderr();
  // Standard error is captured around this one call, so the text checked next comes from the
  // failed start alone.
  attachSharing(*h_->sharing, *h_->server, handler_, opts_);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("  could not start sharing: ", 0), 0u) << err;
  EXPECT_FALSE(h_->sharing->status());
  EXPECT_EQ(h_->Get("/api/ping").status, 200);
  (*holder)->Close();
  other.Stop();
}

TEST(SetupPIN, DrawsSixDigitsUnlessOneIsGiven) {
  // The same Options and Auth serve all the calls, so each successful one also shows that it
  // replaces the PIN set before it.
  Options o;
  Auth a;
  ASSERT_TRUE(setupPIN(o, a).has_value());
  EXPECT_EQ(a.pin().size(), 6u);
  EXPECT_EQ(a.pin().find_first_not_of("0123456789"), std::string::npos);
  o.pin = " 1234 ";
  ASSERT_TRUE(setupPIN(o, a).has_value());
  EXPECT_EQ(a.pin(), "1234");
  // Blanks are trimmed to nothing, which counts as no PIN given, so six digits are drawn again.
  o.pin = "   ";
  ASSERT_TRUE(setupPIN(o, a).has_value());
  EXPECT_EQ(a.pin().size(), 6u);

  // When random bytes cannot be had, setupPIN must fail with that error rather than settle for a
  // weaker PIN.
  SetRandomSourceForTest([](void*, size_t) -> Status { return Err("no entropy"); });
  o.pin = "";
  auto st = setupPIN(o, a);
  // Restored before the ASSERT, which could otherwise leave the test early with the failing source
  // still set for later tests.
  SetRandomSourceForTest(nullptr);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message, "no entropy");
}

}  // namespace
}  // namespace qb::testing
