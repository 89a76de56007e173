#include <string>
#include <vector>

#include "app/allocator.hpp"
#include "app/app.hpp"
#include "app/flags.hpp"
#include "cli/cli.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // A word first names a subcommand: a terminal client of a server, sharing
  // its -vault rule and skipping everything below. The server itself takes
  // flags only, so a word after them is a mistyped subcommand too.
  if (qb::cli::IsSubcommand(args))
    return qb::cli::Main(args, [](const std::vector<std::string>& flags) {
      auto p = qb::ParseFlags(flags);
      return qb::cli::ServerFlags{p.opts.port, p.opts.vault, p.help, p.error};
    });
  if (auto p = qb::ParseFlags(args); !p.help && p.error.empty() && !p.rest.empty())
    return qb::cli::UnknownCommand(p.rest.front());
  return qb::RunApp(args);
}
