// The route table and the page. Every endpoint family registers here.
#include <string_view>
#include <utility>
#include <vector>

#include "server/endpoints.hpp"
#include "server/server.hpp"
#include "share/share.hpp"

namespace qb {

const std::vector<std::pair<std::string_view, std::string_view>>& embeddedPage();
const std::vector<std::pair<std::string_view, std::string_view>>& embeddedExamples();

namespace {

std::string_view pageBytes() {
  const auto& files = embeddedPage();
  return files.empty() ? std::string_view() : files.front().second;
}

void servePage(const http::Request& r, http::Response& w) {
  if (r.path == "/" || r.path == "/index.html") {
    w.status = 200;
    w.Set("Content-Type", "text/html; charset=utf-8");
    w.Set("Cache-Control", "no-store");
    w.Set("X-Content-Type-Options", "nosniff");
    w.body = std::string(pageBytes());
    return;
  }
  http::fail(w, 404, "not found");
}

// The example set, a portable export file built into the program; the page
// offers it to an empty vault and imports it through the import endpoint.
void serveExamples(const http::Request&, http::Response& w) {
  const auto& files = embeddedExamples();
  w.status = 200;
  w.Set("Content-Type", "application/json");
  w.Set("X-Content-Type-Options", "nosniff");
  w.body = files.empty() ? std::string() : std::string(files.front().second);
}

}  // namespace

void Server::routes(http::Router& r) {
  r.Handle("/", servePage);
  r.Handle("/api/examples", withAuth(*this, serveExamples));
  registerLifetime(*this, r);
  registerCommands(*this, r);
  registerSearch(*this, r);
  registerGroups(*this, r);
  registerTransfer(*this, r);
  registerShare(*this, r);
  registerLegal(*this, r);
}

http::Handler Server::Handler() {
  http::Router r;
  routes(r);
  http::Handler router = r.Build();
  http::Handler counted = [this, router](const http::Request& req, http::Response& w) {
    const std::string& p = req.path;
    if (p.size() >= 5 && p.compare(0, 5, "/api/") == 0 && p != "/api/bye") touchSeen();
    router(req, w);
  };
  return http::safetyWrap(std::move(counted), [](std::string_view host) { return isOwnHost(host); });
}

}  // namespace qb
