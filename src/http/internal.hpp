// Helpers shared by the request types and the listener; not for endpoints.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qb::http::detail {

// Percent-decodes a path ('+' stays '+'); nullopt when an escape is malformed.
std::optional<std::string> decodePath(std::string_view raw);

// Lexical clean-up of an absolute path: one slash between segments, "." and
// ".." resolved, a trailing slash kept (except that the root stays "/").
std::string cleanPath(std::string_view p);

// Splits "host:port" or "[v6]:port". False when the text has no port part or
// too many colons.
bool splitHostPort(std::string_view s, std::string_view& host, std::string_view& port);

// True for textual IPv4/IPv6 addresses in the loopback range (127.0.0.0/8,
// its IPv4-mapped IPv6 form, ::1). Names are never loopback here.
bool isLoopbackIP(std::string_view ip);

// ASCII-only case-insensitive comparison, for header names and host names.

}  // namespace qb::http::detail
