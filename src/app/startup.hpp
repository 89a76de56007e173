// The start-up steps that call into other subsystems, kept apart from the
// control flow in app.cpp.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/flags.hpp"
#include "base/error.hpp"
#include "server/server.hpp"
#include "store/store.hpp"

namespace qb {

// Steps 2-3: refuses to start (after printing why) when the documents failed
// to assemble, or have unfilled placeholders in "prod".
Status legalGate(const Options& o);
// The same decision for a given load error and list of unfilled placeholders.
Status legalGateFor(const std::optional<Error>& loadErr, const std::vector<std::string>& left,
                    const std::string& env);
// Step 5: imports the seed file into a vault without live commands.
void seedVault(Store& st, const Options& o);
// Step 6: fixes the pairing PIN.
Status setupPIN(const Options& o);
// Step 10: hands the sharer the handler and starts sharing when asked.
void attachSharing(Server& s, const http::Handler& handler, const Options& o);
void stopSharing();
// Step 13: the banner text.
std::string banner(Store& st, const Options& o, const std::string& url);

}  // namespace qb
