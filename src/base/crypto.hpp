// SHA-256, the secure random source and uuids (OpenSSL).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qb {

std::array<uint8_t, 32> Sha256(std::string_view data);
std::string Sha256Hex(std::string_view data);  // 64 lower-case hex digits
std::string HexLower(const uint8_t* data, size_t n);

// Fills buf from the operating system's cryptographic random source.
Status RandomBytes(void* buf, size_t n);

// A random version-4 uuid, 36 lower-case characters 8-4-4-4-12.
std::string newUUID();

}  // namespace qb
