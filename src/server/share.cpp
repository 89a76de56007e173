#include "server/endpoints.hpp"
#include "server/server.hpp"

namespace qb {

void registerShare(Server&, http::Router&) {}

}  // namespace qb
