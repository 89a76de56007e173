// The start-up steps that call into other subsystems, kept apart from the
// control flow in app.cpp.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/flags.hpp"
#include "base/error.hpp"
#include "server/server.hpp"
#include "share/share.hpp"
#include "store/store.hpp"

namespace qb {

// Refuses to start (after printing why) when the documents failed
// to assemble, or have unfilled placeholders in "prod".
Status legalGate(const Options& o);
// The same decision for a given load error and list of unfilled placeholders.
Status legalGateFor(const std::optional<Error>& loadErr, const std::vector<std::string>& left,
                    const std::string& env);
// Imports the seed file into a vault without live commands.
void seedVault(Store& st, const Options& o);
// Fixes the pairing PIN: the configured one, trimmed, else a drawn one.
Status setupPIN(const Options& o, Auth& pairing);
// Hands the Sharer the handler to serve and starts sharing when asked.
void attachSharing(Sharer& sharing, Server& s, const http::Handler& handler, const Options& o);
// The banner text.
std::string banner(Store& st, const Options& o, const std::string& url, Auth& pairing, Sharer& sharing);

}  // namespace qb
