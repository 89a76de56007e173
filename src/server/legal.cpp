// The information documents: a summary and each document as JSON or text.
#include "legal/legal.hpp"
#include "server/endpoints.hpp"
#include "server/server.hpp"

namespace qb {

void registerLegal(Server& s, http::Router& r) {
  r.Handle("/api/legal", [&s](const http::Request&, http::Response& w) {
    http::writeJSONRaw(w, 200, legal::SummaryJSON(s.vaultPath()));
  });
  r.Handle("/api/legal/", [](const http::Request& req, http::Response& w) {
    auto doc = legal::DocumentFor(req.path);
    if (!doc) return http::fail(w, 404, legal::kNoSuchDocument);
    if (!doc->plain) return http::writeJSONRaw(w, 200, std::move(doc->body));
    w.status = 200;
    w.Set("Content-Type", std::string(legal::kPlainContentType));
    w.body = std::move(doc->body);
  });
}

}  // namespace qb
