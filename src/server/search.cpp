// "/api/search": the filter from a JSON body (POST) or the `q` parameter,
// the caller's sequence number from the query string, and the ranked result.
#include <limits>

#include "base/text.hpp"
#include "server/endpoints.hpp"
#include "server/server.hpp"
#include "store/search_types.hpp"

namespace qb {

namespace {

// A signed decimal integer; anything else (absent, empty, signs alone,
// stray characters) is 0, and a number beyond the 64-bit range becomes the
// nearest limit.
int64_t parseSeq(std::string_view s) {
  if (auto v = ParseInt64(s)) return *v;
  // Only a well-formed number beyond the range is left: it saturates.
  bool negative = !s.empty() && s.front() == '-';
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

void fillDefaults(SearchFilter& f) {
  if (f.GroupScope.empty()) f.GroupScope = kScopeAll;
  if (f.TagMode.empty()) f.TagMode = kTagModeOr;
  if (f.Danger.empty()) f.Danger = kDangerAny;
  if (f.Sort.empty()) f.Sort = kSortRelevance;
}

void search(Server& s, const http::Request& r, http::Response& w) {
  SearchFilter f;
  if (r.method == "POST") {
    if (auto st = http::decode(r, f); !st) return http::fail(w, 400, st.error().message);
  } else {
    f.Query = r.Query("q");
  }
  fillDefaults(f);
  http::writeJSON(w, 200, s.store().Search(f, parseSeq(r.Query("seq"))));
}

}  // namespace

void registerSearch(Server& s, http::Router& r) {
  r.Handle("/api/search", withAuth(s, [&s](const http::Request& q, http::Response& w) { search(s, q, w); }));
}

}  // namespace qb
