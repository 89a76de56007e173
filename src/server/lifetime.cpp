// ping, bye and shutdown: the page's side of presence and quitting.
#include "server/endpoints.hpp"
#include "server/server.hpp"
#include "share/share.hpp"

namespace qb {

// Supplies the pairing check that other endpoint families wrap their handlers in, and answers the
// page's presence and quit requests.
http::Handler withAuth(Server& s, http::Handler h) {
  return http::requireAuth(std::move(h), [&s](const http::Request& r) { return authed(r, s.pairing()); });
}

void registerLifetime(Server& s, http::Router& r) {
  r.Handle("/api/ping", [&s](const http::Request&, http::Response& w) {
    json::Obj o;
    o.Put("ok", true).Put("revision", s.store().Revision());
    http::writeJSON(w, 200, o);
  });
  // Server::Handler leaves this path out of touchSeen, so a goodbye does not count as presence.
  r.Handle("/api/bye", [&s](const http::Request&, http::Response& w) {
    w.status = 204;
    s.armCloseQuit();
  });
  r.Handle("/api/shutdown", http::requireHost([&s](const http::Request& req, http::Response& w) {
             if (req.method != "POST") return http::fail(w, 405, "post only");
             s.Flush();
             // A failed save returns before the quit is scheduled, so the program keeps running;
             // the quit itself waits until after the reply is written.
             if (auto st = s.store().Save(); !st) return http::fail(w, 500, st.error().message);
             json::Obj o;
             o.Put("ok", true).Put("saved", true);
             http::writeJSON(w, 200, o);
             s.loop().After(kShutdownDelay, [&s] { s.RequestQuit(); });
           }));
}

}  // namespace qb
