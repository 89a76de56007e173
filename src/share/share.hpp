// Network sharing: the pairing PIN and guest sessions (`Auth`), the HTTPS
// sharing listener (`Sharer`) and its self-signed certificate kept beside the
// vault. Start-up makes one `Auth` and one `Sharer` and hands them to the
// server; nothing here is process-wide.
//
// Locks: `Auth` has one mutex for its counter and session table; `Sharer` has
// one for its state and a second one held only around certificate
// preparation. The Sharer never holds its state lock while it calls into
// `Auth` or prepares the certificate, so no two of these locks are ever held
// together except certificate-lock-then-state-lock, in that order.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"
#include "http/http.hpp"
#include "http/loop.hpp"

namespace qb {

// ---------------------------------------------------------------- pairing ---

// Length of a PIN drawn at start-up.
constexpr size_t kPINLength = 6;
// Counted failed PIN checks after which pairing is refused for everybody.
constexpr int kLockoutTries = 10;
// How long a paired guest stays admitted, on the server and in the cookie.
constexpr std::chrono::hours kSessionLifetime{12};
constexpr int64_t kSessionMaxAgeSeconds = 43200;
// Random bytes in a session identifier (32 characters once encoded).
constexpr size_t kSessionIDBytes = 24;
constexpr std::string_view kSessionCookie = "qb_session";

// The outcome of one PIN check. `failure` is set only when the PIN matched
// but no session identifier could be drawn; no session exists then.
struct CheckResult {
  bool ok = false;
  std::string session;
  std::optional<Error> failure;
};

class Auth {
 public:
  // Set once before any listener serves; read without the lock afterwards.
  void setPIN(std::string pin) { pin_ = std::move(pin); }
  const std::string& pin() const { return pin_; }

  // Compares candidate with the PIN and opens a session on a match. Once ten
  // failures are counted every check fails without comparing.
  CheckResult check(std::string_view candidate);
  // Whether id names a live session; an expired one is dropped on the way.
  bool valid(std::string_view id);
  // Ends every session and clears the lock-out; the PIN stays.
  void rotate();
  bool locked();
  void resetTries();

  // The number of entries in the session table, expired ones included.
  size_t sessionCount();

 private:
  std::mutex mu_;
  std::string pin_;
  int tries_ = 0;
  std::unordered_map<std::string, Timestamp> sessions_;
};

// n decimal digits, each uniform over 0-9, from the secure random source.
Result<std::string> randomDigits(size_t n);
// A new session identifier: 24 random bytes as unpadded URL-safe Base64.
Result<std::string> randomID();

// The host (http::isHost: the peer is a loopback address), or a guest whose first "qb_session" cookie names a
// live session.
bool authed(const http::Request& r, Auth& a);

// The Set-Cookie value for a new session; Secure exactly over TLS.
std::string sessionCookie(const std::string& id, bool secure);

// Tests make the random source fail with this; nullptr restores the real one.
void SetRandomSourceForTest(std::function<Status(void*, size_t)> source);

// ------------------------------------------------------------ certificate ---

constexpr std::string_view kCertFile = "share-cert.pem";
constexpr std::string_view kKeyFile = "share-key.pem";
// A stored certificate is replaced this long before it expires.
constexpr std::chrono::hours kCertRenewBefore{24};
// Validity of a new certificate around the moment it is made.
constexpr std::chrono::hours kCertBackdate{1};
constexpr int kCertValidDays = 825;
constexpr std::string_view kCertCommonName = "quillbox";

// This machine's non-loopback IPv4 addresses, dotted, sorted as texts.
std::vector<std::string> localIPs();
// The same, from a given list of interface addresses (text, v4 or v6).
std::vector<std::string> localIPsFrom(const std::vector<std::string>& addresses);

struct CertNames {
  std::vector<std::string> dns;  // "localhost", then host name and host name + ".local"
  std::vector<std::string> ips;  // "127.0.0.1", then localIPs()
};
CertNames certSubjects();

// Whether a Host header's host part names this machine as the certificate
// does (case-insensitive for names).
bool isOwnHost(std::string_view host);

// Whether a stored certificate (DER) may be used again now.
bool stillValid(std::string_view der);

// Loads the pair in dir when it is still valid, else makes a new one.
Result<http::TlsFiles> ensureCert(const std::string& dir);
// Makes a new key and self-signed certificate and writes both files (0600).
Result<http::TlsFiles> generateCert(const std::string& certPath, const std::string& keyPath);

// Tests supply the interface addresses with this; nullptr restores the real list.
void SetAddressSourceForTest(std::function<std::vector<std::string>()> source);

// ---------------------------------------------------------------- sharing ---

class Sharer {
 public:
  explicit Sharer(Auth& a) : auth_(a) {}
  Sharer(const Sharer&) = delete;
  Sharer& operator=(const Sharer&) = delete;

  // Port, certificate directory, the handler to serve and the loop to serve
  // it on. Called by start-up before anything else touches the Sharer.
  void prepare(int64_t port, std::string dir, http::Handler handler, http::Loop& loop);
  // Loads or makes the certificate, once per process.
  Status ensureTLS();
  // Opens the TLS listener on all interfaces; nothing to do when already on.
  Status start();
  // Closes the listener and every connection at once, then ends all sessions.
  void stop();

  bool status();
  int64_t port();
  // "https://<address>:<port>" for every local IPv4 address.
  std::vector<std::string> urls();
  // The port actually bound while on (differs from port() only for port 0).
  int boundPort();

 private:
  std::mutex mu_;
  bool on_ = false;
  std::unique_ptr<http::Listener> srv_;
  int64_t port_ = 0;
  http::Handler handler_;
  std::optional<http::TlsFiles> tlsCfg_;
  std::string certDir_;
  http::Loop* loop_ = nullptr;

  std::mutex certMu_;  // only around ensureCert: one writer of the files at a time
  Auth& auth_;
};

}  // namespace qb
