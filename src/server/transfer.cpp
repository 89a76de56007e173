#include "server/endpoints.hpp"
#include "server/server.hpp"

namespace qb {

void registerTransfer(Server&, http::Router&) {}

}  // namespace qb
