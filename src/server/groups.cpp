#include "server/endpoints.hpp"
#include "server/server.hpp"

namespace qb {

void registerGroups(Server&, http::Router&) {}

}  // namespace qb
