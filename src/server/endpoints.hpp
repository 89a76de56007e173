// Registration of the endpoint families; one source file each.
#pragma once
#include "http/http.hpp"

namespace qb {

class Server;

void registerLifetime(Server& s, http::Router& r);  // ping, bye, shutdown
void registerCommands(Server& s, http::Router& r);  // bootstrap, commands, trash
void registerSearch(Server& s, http::Router& r);    // ranked search
void registerGroups(Server& s, http::Router& r);    // projects
void registerTransfer(Server& s, http::Router& r);  // export and import
void registerImportPlans(Server& s, http::Router& r);  // other tools' files: detect, preview, import
void registerShare(Server& s, http::Router& r);     // pairing and sharing
void registerLegal(Server& s, http::Router& r);     // documents

// The guard for routes open to paired sessions.
http::Handler withAuth(Server& s, http::Handler h);

}  // namespace qb
