// Importing the files of other tools: the format of a file (from its first
// bytes), a preview of what its import would do, and the import of the
// commands the user ticked. The file is the raw request body each time; the
// readers are pure, so the same bytes and options give the same plan, and the
// ticked commands are named by their index in it.
#include <string>
#include <vector>

#include "base/text.hpp"
#include "readers/readers.hpp"
#include "server/endpoints.hpp"
#include "server/server.hpp"

namespace qb {

namespace {

// from, top, group and skip (the trivial first words, comma-separated; an
// empty value keeps none out) from the query.
Result<ReadOptions> readOptions(const http::Request& r) {
  ReadOptions o;
  o.from = r.Query("from");
  if (!o.from.empty() && !IsReadFormat(o.from)) return Err("unknown format " + Quote(o.from));
  if (std::string top = r.Query("top"); !top.empty()) {
    auto n = ParseInt64(top);
    if (!n || *n < 0) return Err("top must be a whole number of at least 0");
    o.top = *n;
  }
  o.group = r.Query("group");
  if (r.HasQuery("skip")) o.trivial = http::splitCSV(r.Query("skip"));
  return o;
}

Result<ImportPlan> planOf(const http::Request& r, http::Response& w, bool& replied) {
  auto o = readOptions(r);
  if (!o) return std::unexpected(o.error());
  auto body = http::readRaw(r, w);
  if (!body) {
    replied = true;  // readRaw has replied
    return Err("");
  }
  return ReadPlan(*body, *o);
}

void detect(Server&, const http::Request& r, http::Response& w) {
  if (r.method != "POST") return http::fail(w, 405, "post only");
  auto body = http::readRaw(r, w);
  if (!body) return;
  Detected d = DetectFormat(*body);
  json::Obj reply;
  reply.Put("format", d.format).Put("sure", d.sure);
  http::writeJSON(w, 200, reply);
}

void preview(Server& s, const http::Request& r, http::Response& w) {
  if (r.method != "POST") return http::fail(w, 405, "post only");
  bool replied = false;
  auto plan = planOf(r, w, replied);
  if (replied) return;
  if (!plan) return http::fail(w, 400, plan.error().message);
  http::writeJSON(w, 200, PreviewPlan(s.store(), *plan));
}

void importPlan(Server& s, const http::Request& r, http::Response& w) {
  if (r.method != "POST") return http::fail(w, 405, "post only");
  bool replied = false;
  auto plan = planOf(r, w, replied);
  if (replied) return;
  if (!plan) return http::fail(w, 400, plan.error().message);
  if (r.HasQuery("pick")) PickCommands(*plan, http::splitIDs(r.Query("pick")));
  ImportOptions o;
  o.MergeStats = r.Query("stats") != "0";
  ImportReport rep = ImportDoc(s.store(), std::move(plan->doc), o);
  s.markDirty();
  http::writeJSON(w, 200, rep);
}

}  // namespace

void registerImportPlans(Server& s, http::Router& r) {
  auto route = [&](const char* path, void (*fn)(Server&, const http::Request&, http::Response&)) {
    r.Handle(path, withAuth(s, [&s, fn](const http::Request& q, http::Response& w) { fn(s, q, w); }));
  };
  route("/api/import/detect", detect);
  route("/api/import/preview", preview);
  route("/api/import/plan", importPlan);
}

}  // namespace qb
