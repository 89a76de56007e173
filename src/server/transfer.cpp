// Export and import: the export choice travels in the query string (so the
// page can start a download by navigating to the URL), the import file as the
// raw request body with the import choice in the query string.
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "portable/portable.hpp"
#include "server/endpoints.hpp"
#include "server/server.hpp"

namespace qb {

namespace {

// One piece of a raw query value, percent-decoded by the same rules as every
// other query value ('+' is a space).
std::string decodePiece(std::string_view piece) {
  http::Request one;
  one.rawQuery = "v=" + std::string(piece);
  return one.Query("v");
}

// The import choice names tags and projects exactly as the file spells them,
// and a tag name may itself hold a comma. The page encodes each name, so only
// the literal commas of the raw value separate entries; each piece is decoded
// on its own afterwards.
std::vector<std::string> splitEncodedList(const http::Request& r, std::string_view key) {
  std::string_view raw = r.rawQuery;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    http::Request one;
    one.rawQuery = std::string(pair);
    if (!one.HasQuery(key)) continue;  // another key, or a malformed escape
    size_t eq = pair.find('=');
    std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    std::vector<std::string> out;
    for (const auto& piece : http::splitCSV(value)) {
      std::string name = TrimSpace(decodePiece(piece));
      if (!name.empty()) out.push_back(std::move(name));
    }
    return out;  // the first value counts, as for every other parameter
  }
  return {};
}

std::string modeOrOr(const http::Request& r) {
  std::string m = r.Query("tagMode");
  return IsBlank(m) ? std::string(kTagModeOr) : m;
}
bool unlessZero(const http::Request& r, std::string_view key) { return r.Query(key) != "0"; }

ExportOptions exportOptions(const http::Request& r) {
  ExportOptions o;
  o.TagMode = modeOrOr(r);
  o.IncludeSubgroups = unlessZero(r, "subgroups");
  o.FavoritesOnly = r.Query("favorites") == "1";
  o.IncludeStats = unlessZero(r, "stats");
  o.TagIDs = http::splitIDs(r.Query("tags"));
  o.GroupIDs = http::splitIDs(r.Query("groups"));
  return o;
}

ImportOptions importOptions(const http::Request& r) {
  ImportOptions o;
  o.OnlyTags = splitEncodedList(r, "tags");
  o.OnlyGroups = splitEncodedList(r, "groups");
  o.TagMode = modeOrOr(r);
  o.IncludeSubgroups = unlessZero(r, "subgroups");
  o.MergeStats = unlessZero(r, "stats");
  return o;
}

// The local calendar date, YYYY-MM-DD, for download names.
std::string localDate() {
  Timestamp now = Now();
  std::time_t secs = static_cast<std::time_t>(now.UnixMillis() / 1000);
  std::tm tm{};
  if (localtime_r(&secs, &tm)) now.offsetSeconds = static_cast<int32_t>(tm.tm_gmtoff);
  return FormatDate(now);
}

void preview(Server& s, const http::Request& r, http::Response& w) {
  ExportOptions o = exportOptions(r);
  int64_t selected = ExportPreview(s.store(), o);
  int64_t total = s.store().Counts()["commands"];
  http::writeJSON(w, 200, std::map<std::string, int64_t>{{"selected", selected}, {"total", total}});
}

void exportFile(Server& s, const http::Request& r, http::Response& w) {
  ExportOptions o = exportOptions(r);
  auto bytes = Export(s.store(), o);
  if (!bytes) return http::fail(w, 500, bytes.error().message);
  std::string name = (o.filtering() ? "quillbox-partial-" : "quillbox-") + localDate() + ".json";
  // A download: no Cache-Control, unlike the JSON replies.
  w.status = 200;
  w.Set("Content-Type", "application/json; charset=utf-8");
  w.Set("Content-Disposition", "attachment; filename=\"" + name + "\"");
  w.Set("X-Content-Type-Options", "nosniff");
  w.body = std::move(*bytes);
}

void summary(Server&, const http::Request& r, http::Response& w) {
  if (r.method != "POST") return http::fail(w, 405, "post only");
  auto body = http::readRaw(r, w);
  if (!body) return;  // readRaw has replied
  auto sum = Summarize(*body);
  if (!sum) return http::fail(w, 400, sum.error().message);
  http::writeJSON(w, 200, *sum);
}

void importFile(Server& s, const http::Request& r, http::Response& w) {
  if (r.method != "POST") return http::fail(w, 405, "post only");
  auto body = http::readRaw(r, w);
  if (!body) return;
  auto rep = Import(s.store(), *body, importOptions(r));
  if (!rep) return http::fail(w, 400, rep.error().message);
  s.markDirty();
  http::writeJSON(w, 200, *rep);
}

}  // namespace

void registerTransfer(Server& s, http::Router& r) {
  auto route = [&](const char* path, void (*fn)(Server&, const http::Request&, http::Response&)) {
    r.Handle(path, withAuth(s, [&s, fn](const http::Request& q, http::Response& w) { fn(s, q, w); }));
  };
  route("/api/export/preview", preview);
  route("/api/export", exportFile);
  route("/api/import/summary", summary);
  route("/api/import", importFile);
  registerImportPlans(s, r);
}

}  // namespace qb
