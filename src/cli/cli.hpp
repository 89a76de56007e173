// The terminal client: `find` (an interactive picker that prints the chosen,
// filled command), `search` (ranked results for scripts) and `shell-init`
// (the key binding that puts the picker's choice on the prompt line). It
// speaks the JSON API of a running server over loopback, starting one in the
// background when none answers, and never touches the vault file itself.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::cli {

// What the server's own command-line rules make of the flags it shares with
// the client (-port, -vault), environment defaults included.
struct ServerFlags {
  int64_t port = 0;
  std::string vault;
  bool help = false;
  std::string error;  // malformed: print it with the usage, exit 2
};
using ServerFlagParser = std::function<ServerFlags(const std::vector<std::string>&)>;

// Whether the first argument names a subcommand rather than a server flag.
bool IsSubcommand(const std::vector<std::string>& args);

// For a server about to serve vault on port: takes the lock beside the vault
// when no other server holds it and names the port in it, for as long as the
// process lives. Clients find the server through it whatever port they were
// given. Failures are ignored: the server runs as it would without it.
void AdvertiseServer(const std::string& vault, int64_t port);

// Runs the subcommand in args[0]; returns the exit status: 0 done, 1 a failure
// (server error, lost connection, server could not start), 2 a malformed
// command line or no terminal, 130 cancelled.
int Main(const std::vector<std::string>& args, const ServerFlagParser& serverFlags);

// `import`, with the arguments after the subcommand's name (import.cpp).
int RunImport(const std::vector<std::string>& args, const ServerFlagParser& serverFlags);

}  // namespace qb::cli
