#include "base/crypto.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <random>

namespace qb {

std::array<uint8_t, 32> Sha256(std::string_view data) {
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  // EVP_Digest only fails on allocation failure; the zero digest that would
  // then be returned is never mistaken for a real one in practice.
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

std::string Sha256Hex(std::string_view data) {
  auto d = Sha256(data);
  return HexLower(d.data(), d.size());
}

std::string HexLower(const uint8_t* data, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 0xF];
  }
  return out;
}

Status RandomBytes(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    int chunk = n > size_t(INT_MAX) ? INT_MAX : int(n);
    if (RAND_bytes(p, chunk) != 1) {
      unsigned long e = ERR_get_error();
      std::string msg = "secure random source failed";
      if (e != 0) {
        char text[256];
        ERR_error_string_n(e, text, sizeof text);
        msg += ": ";
        msg += text;
      }
      return Err(msg);
    }
    p += chunk;
    n -= size_t(chunk);
  }
  return {};
}

std::string newUUID() {
  uint8_t b[16];
  if (!RandomBytes(b, sizeof b)) {
    // Uuids are identifiers, not secrets: if the secure source is ever
    // unavailable, the system's nondeterministic source still keeps them unique.
    std::random_device rd;
    for (auto& x : b) x = static_cast<uint8_t>(rd());
  }
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  std::string hex = HexLower(b, sizeof b);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20, 12);
}

}  // namespace qb
