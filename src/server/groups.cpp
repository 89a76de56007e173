// Projects: the collection (list, create) and one project (rename, delete).
// Thin adapters over the store: one store call per request, every store
// error a 400 with the store's own message, markDirty after a change.
#include <optional>
#include <string>

#include "server/endpoints.hpp"
#include "server/server.hpp"

namespace qb {

namespace {

constexpr std::string_view kGroupPrefix = "/api/groups/";

struct CreateGroupBody {
  std::string name;
  std::optional<int64_t> parentId;
};
constexpr auto jsonFields(const CreateGroupBody*) {
  return std::make_tuple(json::F("name", &CreateGroupBody::name),
                         json::F("parentId", &CreateGroupBody::parentId));
}

struct RenameGroupBody {
  std::string name;
};
constexpr auto jsonFields(const RenameGroupBody*) {
  return std::make_tuple(json::F("name", &RenameGroupBody::name));
}

void collection(Server& s, const http::Request& r, http::Response& w) {
  if (r.method != "POST") return http::writeJSON(w, 200, s.store().Groups());
  CreateGroupBody body;
  if (auto st = http::decode(r, body); !st) return http::fail(w, 400, st.error().message);
  // The copy is taken under the store's lock, so the reply shows the project
  // exactly as it was created.
  auto g = s.store().CreateGroup(body.name, body.parentId);
  if (!g) return http::fail(w, 400, g.error().message);
  s.markDirty();
  http::writeJSON(w, 200, *g);
}

void one(Server& s, const http::Request& r, http::Response& w) {
  auto id = http::pathID(r.path, kGroupPrefix);
  if (!id.ok) return http::fail(w, 400, "bad id");
  Status st;
  if (r.method == "PUT") {
    RenameGroupBody body;
    if (auto d = http::decode(r, body); !d) return http::fail(w, 400, d.error().message);
    st = s.store().RenameGroup(id.id, body.name);
  } else if (r.method == "DELETE") {
    std::string mode = r.Query("mode");
    if (mode.empty()) mode = Store::kMoveCommandsToUngrouped;
    st = s.store().DeleteGroup(id.id, mode);
  } else {
    return http::fail(w, 405, "bad method");
  }
  if (!st) return http::fail(w, 400, st.error().message);
  s.markDirty();
  http::writeOK(w);
}

// Read by the page to show how many commands each project holds.
void counts(Server& s, http::Response& w) { http::writeJSON(w, 200, s.store().GroupCounts()); }

}  // namespace

void registerGroups(Server& s, http::Router& r) {
  r.Handle("/api/groupcounts",
           withAuth(s, [&s](const http::Request&, http::Response& w) { counts(s, w); }));
  r.Handle("/api/groups",
           withAuth(s, [&s](const http::Request& q, http::Response& w) { collection(s, q, w); }));
  r.Handle(std::string(kGroupPrefix),
           withAuth(s, [&s](const http::Request& q, http::Response& w) { one(s, q, w); }));
}

}  // namespace qb
