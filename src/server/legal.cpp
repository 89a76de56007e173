#include "server/endpoints.hpp"
#include "server/server.hpp"

namespace qb {

void registerLegal(Server&, http::Router&) {}

}  // namespace qb
