// Pairing: the PIN check with its global lock-out, the session table and the
// random PIN and session identifiers.
//
// Invariants: tries_ never exceeds kLockoutTries (a locked check does not
// count); every entry of sessions_ was created by a successful check since
// the last rotate(); expired entries linger until they are looked up.
#include <openssl/crypto.h>

#include <array>

#include "base/crypto.hpp"
#include "share/share.hpp"

namespace qb {

namespace {

std::mutex randomMu;
std::function<Status(void*, size_t)> randomSource;

Status drawRandom(void* buf, size_t n) {
  std::function<Status(void*, size_t)> src;
  {
    std::lock_guard lk(randomMu);
    src = randomSource;
  }
  if (src) return src(buf, n);
  return RandomBytes(buf, n);
}

// Unpadded Base64 with the URL-safe alphabet.
std::string base64URL(const uint8_t* data, size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((n * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  if (n - i == 1) {
    uint32_t v = uint32_t(data[i]) << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
  } else if (n - i == 2) {
    uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
  }
  return out;
}

}  // namespace

void SetRandomSourceForTest(std::function<Status(void*, size_t)> source) {
  std::lock_guard lk(randomMu);
  randomSource = std::move(source);
}

Result<std::string> randomDigits(size_t n) {
  // Bytes of 250 and above are drawn again, so that every digit is exactly
  // equally likely (250 is the largest multiple of 10 a byte can hold).
  std::string out;
  out.reserve(n);
  std::array<uint8_t, 32> buf{};
  while (out.size() < n) {
    if (auto st = drawRandom(buf.data(), buf.size()); !st) return std::unexpected(st.error());
    for (uint8_t b : buf) {
      if (b >= 250) continue;
      out += static_cast<char>('0' + b % 10);
      if (out.size() == n) break;
    }
  }
  return out;
}

Result<std::string> randomID() {
  std::array<uint8_t, kSessionIDBytes> buf{};
  if (auto st = drawRandom(buf.data(), buf.size()); !st) return std::unexpected(st.error());
  return base64URL(buf.data(), buf.size());
}

CheckResult Auth::check(std::string_view candidate) {
  std::lock_guard lk(mu_);
  CheckResult res;
  if (tries_ >= kLockoutTries) return res;
  ++tries_;
  // Equal lengths are compared in full, so the time taken does not tell how
  // many leading digits were right.
  bool match =
      candidate.size() == pin_.size() && CRYPTO_memcmp(candidate.data(), pin_.data(), pin_.size()) == 0;
  if (!match) return res;
  tries_ = 0;
  auto id = randomID();
  if (!id) {
    res.failure = id.error();
    return res;
  }
  sessions_[*id] = Now().Add(kSessionLifetime);
  res.ok = true;
  res.session = std::move(*id);
  return res;
}

bool Auth::valid(std::string_view id) {
  if (id.empty()) return false;
  std::lock_guard lk(mu_);
  auto it = sessions_.find(std::string(id));
  if (it == sessions_.end()) return false;
  if (Now() > it->second) {
    sessions_.erase(it);
    return false;
  }
  return true;
}

void Auth::rotate() {
  std::lock_guard lk(mu_);
  sessions_ = {};
  tries_ = 0;
}

bool Auth::locked() {
  std::lock_guard lk(mu_);
  return tries_ >= kLockoutTries;
}

void Auth::resetTries() {
  std::lock_guard lk(mu_);
  tries_ = 0;
}

size_t Auth::sessionCount() {
  std::lock_guard lk(mu_);
  return sessions_.size();
}

bool authed(const http::Request& r, Auth& a) {
  if (http::isHost(r)) return true;
  auto cookie = r.Cookie(kSessionCookie);
  return cookie && a.valid(*cookie);
}

std::string sessionCookie(const std::string& id, bool secure) {
  std::string c = std::string(kSessionCookie) + "=" + id +
                  "; Path=/; Max-Age=" + std::to_string(kSessionMaxAgeSeconds) + "; HttpOnly";
  if (secure) c += "; Secure";
  c += "; SameSite=Lax";
  return c;
}

}  // namespace qb
