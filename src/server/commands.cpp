#include "server/endpoints.hpp"
#include "server/server.hpp"

namespace qb {

void registerCommands(Server&, http::Router&) {}

}  // namespace qb
