/*
 * Carries out the separate steps of bringing the program up: the legal check, seeding the vault,
 * fixing the PIN, preparing network sharing and composing the banner. The legal check and the PIN
 * return a Status, so their failure can stop the start. Seeding and sharing only print their
 * problems to stderr and let the start go on. The banner reads the live state of the store, the
 * PIN and the sharer, so it reflects only steps that ran before it.
 */
#include "app/startup.hpp"

#include <cstdio>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "legal/legal.hpp"
#include "portable/portable.hpp"
#include "share/share.hpp"

namespace qb {

Status legalGate(const Options& o) {
  return legalGateFor(legal::LoadError(), legal::RemainingPlaceholders(), o.env);
}

Status legalGateFor(const std::optional<Error>& loadErr, const std::vector<std::string>& left,
                    const std::string& env) {
  // Checked before the environment, so a load error refuses the start in dev as well as in prod.
  if (loadErr) {
    std::fprintf(stderr, "\n  %s\n\n", loadErr->message.c_str());
    return Err(loadErr->message);
  }
  if (left.empty()) return {};
  // Only the exact text "prod" refuses; any other value, "production" included, prints the list
  // and carries on.
  if (env == "prod") {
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

void seedVault(Store& st, const Options& o) {
  // Counts live commands only, so a vault holding just groups or tags is still seeded.
  if (o.seed.empty() || st.Counts()["commands"] > 0) return;
  auto bytes = ReadFile(o.seed);
  if (!bytes) {
    std::fprintf(stderr, "  could not read seed file: %s\n", bytes.error().message.c_str());
    return;
  }
  ImportOptions opts;
  opts.MergeStats = true;
  auto rep = Import(st, *bytes, opts);
  if (!rep) {
    std::fprintf(stderr, "  seed import failed: %s\n", rep.error().message.c_str());
    return;
  }
  std::printf("\n  seeded %lld commands, %lld groups, %lld tags\n",
              static_cast<long long>(rep->CommandsCreated), static_cast<long long>(rep->GroupsCreated),
              static_cast<long long>(rep->TagsCreated));
  std::printf("\n%s\n", wrap(legal::ClauseText("L-12"), 74, "  ").c_str());
  std::fflush(stdout);
  // Saved only after a successful import; a failed save is reported, and nothing imported is
  // undone here.
  if (auto saved = st.Save(); !saved)
    std::fprintf(stderr, "  could not save: %s\n", saved.error().message.c_str());
}

Status setupPIN(const Options& o, Auth& pairing) {
  // Guests' PINs are trimmed before the check, so surrounding blanks in the
  // configured one could never be matched.
  std::string pin = TrimSpace(o.pin);
  // A configured PIN of blanks only is empty after trimming and so gets a random one. If drawing
  // fails, the error is returned and setPIN is not called.
  if (pin.empty()) {
    auto drawn = randomDigits(kPINLength);
    if (!drawn) return std::unexpected(drawn.error());
    pin = std::move(*drawn);
  }
  pairing.setPIN(std::move(pin));
  return {};
}

void attachSharing(Sharer& sharing, Server& s, const http::Handler& handler, const Options& o) {
  // Runs even when sharing is off at start, so the sharer already has its port, directory, handler
  // and loop if it is switched on later.
  sharing.prepare(o.sharePort, DirName(o.vault), handler, s.loop());
  if (!o.share) return;
  // The certificate comes before start(); without one, sharing is not attempted.
  if (auto st = sharing.ensureTLS(); !st) {
    std::fprintf(stderr, "  could not create a certificate: %s\n", st.error().message.c_str());
    std::fflush(stderr);
    return;
  }
  if (auto st = sharing.start(); !st) {
    std::fprintf(stderr, "  could not start sharing: %s\n", st.error().message.c_str());
    std::fflush(stderr);
  }
}

std::string banner(Store& st, const Options& o, const std::string& url, Auth& pairing, Sharer& sharing) {
  Counters counts = st.Counts();
  int64_t commands = counts["commands"], groups = counts["groups"], tags = counts["tags"];
  std::string s = "\n  quillbox\n\n";
  s += "    open      " + url + "\n";
  s += "    vault     " + o.vault + "\n";
  s += "    holding   " + std::to_string(commands) + " commands, " + std::to_string(groups) + " groups, " +
       std::to_string(tags) + " tags\n";
  if (sharing.status()) {
    for (const auto& u : sharing.urls()) s += "    sharing   " + u + "\n";
    s += "    PIN       " + pairing.pin() + "\n";
  } else {
    s += "    sharing   off, switch it on with the Share button\n";
  }
  // A plain text comparison: any other spelling, even a loopback one such as ::1, prints the
  // warning.
  if (o.host != "127.0.0.1" && o.host != "localhost") {
    s += "\n  Bound to " + o.host + ". There is no authentication: anyone who can reach\n";
    s += "  this port can read and edit the vault. Use a loopback bind unless\n";
    s += "  the network is one you control.\n";
  }
  s += "\n";
  return s;
}

}  // namespace qb
