// The interactive picker behind `quillbox find`.
#pragma once
#include <cstdint>
#include <string>

namespace qb::cli {

// Runs the picker against the server for vault (FindServer), starting with
// query. Prints the
// chosen, filled command to standard output and returns 0; returns 130 when
// the user leaves, 2 without a terminal and 1 on a server or connection
// failure, with message set for the terminal. The terminal is restored on
// every return.
int RunFind(const std::string& query, int64_t port, const std::string& vault, std::string& message);

}  // namespace qb::cli
