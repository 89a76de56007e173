#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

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
  // A large vault touches hundreds of megabytes at load; backing the heap
  // with transparent huge pages cuts the page-fault cost of that roughly in
  // half. The allocator reads this setting only at process start, so the
  // program re-executes itself once with it when the user has not chosen
  // allocator settings of their own.
  if (std::getenv("QUILLBOX_REEXECED")) {
    // Children (the browser opener) get the user's environment back.
    unsetenv("QUILLBOX_REEXECED");
    unsetenv("GLIBC_TUNABLES");
  } else if (!std::getenv("GLIBC_TUNABLES")) {
    setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1", 1);
    setenv("QUILLBOX_REEXECED", "1", 1);
    execv("/proc/self/exe", argv);
    // Carry on without it if that fails.
    unsetenv("QUILLBOX_REEXECED");
    unsetenv("GLIBC_TUNABLES");
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto p = qb::ParseFlags(args); !p.help && p.error.empty()) qb::cli::AdvertiseServer(p.opts.vault, p.opts.port);
  return qb::RunApp(args);
}
