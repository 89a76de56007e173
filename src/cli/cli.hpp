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

#include "base/error.hpp"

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

// Whether the first argument is a word (a subcommand, known or not) rather
// than a server flag.
bool IsSubcommand(const std::vector<std::string>& args);
// The subcommands with a line each, for the server's own usage text.
std::string CommandsHelp();
// Prints that word is no command (with the nearest one) and the usage to
// standard error; returns 2.
int UnknownCommand(const std::string& word);

// For a server about to read vault and serve it on port: takes the lock
// beside the vault and names the port in it, for as long as the process
// lives (or takes over the lock a client that started it handed down).
// Clients find the server through it whatever port they were given. Fails,
// with a message naming the holder's port, when another server holds it; a
// lock that cannot be made at all is no reason not to start.
Status ClaimVault(const std::string& vault, int64_t port);

// Runs the subcommand in args[0]; returns the exit status: 0 done, 1 a failure
// (server error, lost connection, server could not start), 2 a malformed
// command line or no terminal, 130 cancelled.
int Main(const std::vector<std::string>& args, const ServerFlagParser& serverFlags);

}  // namespace qb::cli
