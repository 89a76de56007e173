#include "app/startup.hpp"

#include <cstdio>

namespace qb {

Status legalGate(const Options&) { return {}; }

void seedVault(Store&, const Options&) {}

Status setupPIN(const Options&) { return {}; }

void attachSharing(Server&, const Options&) {}

void stopSharing() {}

std::string banner(Store& st, const Options& o, const std::string& url) {
  int64_t commands = 0, groups = 0, tags = 0;
  std::string s = "\n  quillbox\n\n";
  s += "    open      " + url + "\n";
  s += "    vault     " + o.vault + "\n";
  s += "    holding   " + std::to_string(commands) + " commands, " + std::to_string(groups) + " groups, " +
       std::to_string(tags) + " tags\n";
  s += "    sharing   off, switch it on with the Share button\n";
  if (o.host != "127.0.0.1" && o.host != "localhost") {
    s += "\n  Bound to " + o.host + ". There is no authentication: anyone who can reach\n";
    s += "  this port can read and edit the vault. Use a loopback bind unless\n";
    s += "  the network is one you control.\n";
  }
  s += "\n";
  return s;
}

}  // namespace qb
