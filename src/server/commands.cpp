// Bootstrap, commands, per-command actions and the trash: thin adapters from
// HTTP onto one or two store operations each.
#include "store/commands.hpp"
#include "placeholder/placeholder.hpp"
#include "server/endpoints.hpp"
#include "server/server.hpp"

namespace qb {

namespace {

// Turns requests about commands, their actions and the trash into store calls and JSON replies.
// registerCommands puts the handlers on the router behind withAuth; paths with an id go through
// commandRoutes, which splits off the id and picks the handler by what follows it. A handler that
// changes the vault returns early with an error reply when the store refuses, and otherwise calls
// markDirty before it writes its success reply. Nothing is kept here between requests: all lasting
// state sits behind s.store().
constexpr std::string_view kCommandsPrefix = "/api/commands/";

struct FillBody {
  PlaceholderValues Values;
};
// The pointer parameter is never read; it only selects the overload for the body type.
constexpr auto jsonFields(const FillBody*) { return std::make_tuple(F("values", &FillBody::Values)); }

struct UsageBody {
  std::string Type;
  std::string Resolved;
  PlaceholderValues Values;
  std::string Query;  // the search the command was picked from; its words are learned
};
constexpr auto jsonFields(const UsageBody*) {
  return std::make_tuple(F("type", &UsageBody::Type), F("resolved", &UsageBody::Resolved),
                         F("values", &UsageBody::Values), F("query", &UsageBody::Query));
}

struct FavoriteBody {
  bool On = false;
};
constexpr auto jsonFields(const FavoriteBody*) { return std::make_tuple(F("on", &FavoriteBody::On)); }

// The detail reply after a create or update. The command can only vanish in
// between through a concurrent purge, which needs it trashed first.
void replyDetail(Server& s, http::Response& w, int64_t id) {
  auto d = s.store().Detail(id);
  if (!d) return http::fail(w, 404, "not found");
  http::writeJSON(w, 200, *d);
}

void bootstrap(Server& s, const http::Request&, http::Response& w) {
  Store& st = s.store();
  // Four reads one after another; the reply is not one atomic snapshot.
  std::vector<Group> groups = st.Groups();
  std::vector<Tag> tags = st.Tags();
  int64_t revision = st.Revision();
  Counters counts = st.Counts();
  json::Obj o;
  o.Put("groups", groups)
      .Put("tags", tags)
      .Put("revision", revision)
      .Put("shells", AllShells())
      .Put("counts", counts);
  http::writeJSON(w, 200, o);
}

void createCommand(Server& s, const http::Request& r, http::Response& w) {
  if (r.method != "POST") return http::fail(w, 405, "post only");
  CommandDraft d;
  if (auto st = http::decode(r, d); !st) return http::fail(w, 400, st.error().message);
  auto c = s.store().CreateCommand(d);
  if (!c) return http::fail(w, 400, c.error().message);
  // Marked before the reply, so the new command counts as a change even if replyDetail finds it
  // gone and answers 404.
  s.markDirty();
  replyDetail(s, w, c->ID);
}

// An update the store refuses is a 400 whatever the cause, a refused delete a 404. PUT replies
// with the detail read afresh, not with what UpdateCommand returned.
void commandByID(Server& s, const http::Request& r, http::Response& w, int64_t id) {
  Store& st = s.store();
  if (r.method == "GET") {
    auto d = st.Detail(id);
    if (!d) return http::fail(w, 404, "not found");
    return http::writeJSON(w, 200, *d);
  }
  if (r.method == "PUT") {
    CommandDraft d;
    if (auto dec = http::decode(r, d); !dec) return http::fail(w, 400, dec.error().message);
    auto c = st.UpdateCommand(id, d);
    if (!c) return http::fail(w, 400, c.error().message);
    s.markDirty();
    return replyDetail(s, w, id);
  }
  if (r.method == "DELETE") {
    if (auto res = st.SoftDelete(id); !res) return http::fail(w, 404, res.error().message);
    s.markDirty();
    return http::writeOK(w);
  }
  http::fail(w, 405, "bad method");
}

// Only computes the text: the one store call is a read, so nothing is marked dirty. Substitute
// takes the shell too, because whether a value can be inserted depends on it.
void fill(Server& s, const http::Request& r, http::Response& w, int64_t id) {
  FillBody b;
  if (auto dec = http::decode(r, b); !dec) return http::fail(w, 400, dec.error().message);
  auto c = s.store().GetCommand(id);
  if (!c) return http::fail(w, 404, "not found");
  // A value the command's shell cannot be given safely is refused, never
  // inserted as it stands.
  auto resolved = Substitute(c->Text, b.Values, c->Shell);
  if (!resolved) return http::fail(w, 400, resolved.error().message);
  json::Obj o;
  o.Put("resolved", *resolved);
  http::writeJSON(w, 200, o);
}

void usage(Server& s, const http::Request& r, http::Response& w, int64_t id) {
  UsageBody b;
  (void)http::decode(r, b);  // a missing or broken body still counts as a copy
  // Must come before RecordUsage and LearnQuery, which both receive the type: an empty body is
  // recorded as "copy".
  if (b.Type.empty()) b.Type = "copy";
  // Runs first because its result decides whether to go on: after its 404 neither the values nor
  // the query is learned.
  if (auto res = s.store().RecordUsage(id, b.Type, b.Resolved); !res)
    return http::fail(w, 404, res.error().message);
  if (!b.Values.empty()) s.store().RememberValues(id, b.Values);
  if (!b.Query.empty()) s.store().LearnQuery(id, b.Type, b.Query, b.Values);
  s.markDirty();
  http::writeOK(w);
}

// What a command learned from searches: listed, or forgotten with DELETE.
void learned(Server& s, const http::Request& r, http::Response& w, int64_t id) {
  // Neither ForgetLearned nor Learned reports an error here, so an id without a detail has to be
  // turned away first.
  if (!s.store().Detail(id)) return http::fail(w, 404, "not found");
  json::Obj o;
  if (r.method == "DELETE") {
    const int64_t n = s.store().ForgetLearned(id);
    // With n = 0 nothing was forgotten, so there is no change to mark.
    if (n > 0) s.markDirty();
    o.Put("forgot", n);
  } else {
    o.Put("words", s.store().Learned(id));
  }
  http::writeJSON(w, 200, o);
}

void restore(Server& s, const http::Request&, http::Response& w, int64_t id) {
  if (auto res = s.store().Restore(id); !res) return http::fail(w, 404, res.error().message);
  s.markDirty();
  http::writeOK(w);
}

void favorite(Server& s, const http::Request& r, http::Response& w, int64_t id) {
  FavoriteBody b;
  (void)http::decode(r, b);  // absent or unreadable means off
  if (auto res = s.store().SetFavorite(id, b.On); !res) return http::fail(w, 404, res.error().message);
  s.markDirty();
  http::writeOK(w);
}

// For /api/commands/12/fill the id is 12 and rest is "fill"; for /api/commands/12 rest is empty
// and commandByID decides by method. A bad id is a 400, an unknown action a 404.
void commandRoutes(Server& s, const http::Request& r, http::Response& w) {
  http::PathID p = http::pathID(r.path, kCommandsPrefix);
  if (!p.ok) return http::fail(w, 400, "bad id");
  if (p.rest.empty()) return commandByID(s, r, w, p.id);
  // Actions ignore the method.
  if (p.rest == "fill") return fill(s, r, w, p.id);
  if (p.rest == "usage") return usage(s, r, w, p.id);
  if (p.rest == "restore") return restore(s, r, w, p.id);
  if (p.rest == "favorite") return favorite(s, r, w, p.id);
  // The one action that looks at the method itself: DELETE forgets, any other method lists.
  if (p.rest == "learned") return learned(s, r, w, p.id);
  http::fail(w, 404, "not found");
}

void trash(Server& s, const http::Request& r, http::Response& w) {
  if (r.method == "DELETE") {
    int64_t purged = s.store().EmptyTrash();
    s.markDirty();
    json::Obj o;
    o.Put("purged", purged);
    return http::writeJSON(w, 200, o);
  }
  http::writeJSON(w, 200, s.store().Trash());
}

}  // namespace

// The lambdas hold s by reference, so the Server must outlive the handlers registered here.
void registerCommands(Server& s, http::Router& r) {
  r.Handle("/api/bootstrap",
           withAuth(s, [&s](const http::Request& q, http::Response& w) { bootstrap(s, q, w); }));
  r.Handle("/api/commands",
           withAuth(s, [&s](const http::Request& q, http::Response& w) { createCommand(s, q, w); }));
  // Has to stay equal to kCommandsPrefix, which commandRoutes hands to pathID to find the id.
  r.Handle("/api/commands/",
           withAuth(s, [&s](const http::Request& q, http::Response& w) { commandRoutes(s, q, w); }));
  r.Handle("/api/trash", withAuth(s, [&s](const http::Request& q, http::Response& w) { trash(s, q, w); }));
}

}  // namespace qb
