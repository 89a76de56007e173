// The command line: flag definitions with environment defaults, the parser
// and the usage text.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"

namespace qb {

struct Options {
  int64_t port = 7717;
  std::string host = "127.0.0.1";
  std::string vault;
  std::string seed;
  bool noBrowser = false;
  Duration exitOnIdle{0};
  Duration exitOnClose = std::chrono::seconds(5);
  std::string env = "dev";
  int64_t sharePort = 7718;
  std::string pin;
  bool share = false;
};

// The environment variable as a whole number of at least 1, else fallback.
int64_t envInt(const char* name, int64_t fallback);
// The environment variable when non-empty, else fallback.
std::string orEnv(const char* name, const std::string& fallback);
std::string defaultVaultPath();

struct ParseOutcome {
  Options opts;
  bool help = false;              // -h / -help: print usage, exit 0
  bool version = false;           // -version: print the version, exit 0
  bool buildInfo = false;         // -v: the version and the build's details
  std::string error;              // malformed command line: print error + usage, exit 2
  std::vector<std::string> rest;  // arguments after the flags
};

// Defaults come from the environment; flags given on the command line win.
ParseOutcome ParseFlags(const std::vector<std::string>& args);
std::string UsageText(const Options& defaults);

// Re-flows text into lines of at most width bytes, each starting with indent.
std::string wrap(std::string_view text, size_t width, std::string_view indent);

}  // namespace qb
