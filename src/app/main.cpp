#include <string>
#include <vector>

#include "app/allocator.hpp"
#include "app/app.hpp"
#include "app/flags.hpp"
#include "cli/cli.hpp"

int main(int argc, char** argv) {
  // Subcommands are terminal clients of a server: they share its -port and
  // -vault rules and skip everything below.
  if (std::vector<std::string> sub(argv + 1, argv + argc); qb::cli::IsSubcommand(sub))
    return qb::cli::Main(sub, [](const std::vector<std::string>& flags) {
      auto p = qb::ParseFlags(flags);
      return qb::cli::ServerFlags{p.opts.port, p.opts.vault, p.help, p.error};
    });
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto p = qb::ParseFlags(args); !p.help && !p.version && p.error.empty())
    qb::cli::AdvertiseServer(p.opts.vault, p.opts.port);
  return qb::RunApp(args);
}
