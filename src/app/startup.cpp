#include "app/startup.hpp"

#include <cstdio>

#include "legal/legal.hpp"

namespace qb {

Status legalGate(const Options& o) {
  if (const auto& err = legal::LoadError()) {
    std::fprintf(stderr, "\n  %s\n\n", err->message.c_str());
    return Err(err->message);
  }
  auto left = legal::RemainingPlaceholders();
  if (left.empty()) return {};
  if (o.env == "prod") {
    std::string joined;
    for (size_t i = 0; i < left.size(); ++i) joined += (i ? "\n    " : "") + left[i];
    std::fprintf(stderr, "\n  refusing to start: unfilled legal placeholders\n    %s\n\n", joined.c_str());
    return Err("unfilled legal placeholders");
  }
  std::string joined;
  for (size_t i = 0; i < left.size(); ++i) joined += (i ? " " : "") + left[i];
  std::printf("\n  legal placeholders still unfilled (%zu): %s\n", left.size(), joined.c_str());
  std::fflush(stdout);
  return {};
}

void seedVault(Store&, const Options&) {}

Status setupPIN(const Options&) { return {}; }

void attachSharing(Server&, const http::Handler&, const Options&) {}

void stopSharing() {}

std::string banner(Store& st, const Options& o, const std::string& url) {
  Counters counts = st.Counts();
  int64_t commands = counts["commands"], groups = counts["groups"], tags = counts["tags"];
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
