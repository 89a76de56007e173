// "/api/search": the filter from a JSON body (POST) or the `q` parameter,
// the caller's sequence number from the query string, and the ranked result.
#include <limits>

#include "search/search.hpp"
#include "server/endpoints.hpp"
#include "server/server.hpp"

namespace qb {

namespace {

// A signed decimal integer; anything else (absent, empty, signs alone,
// stray characters) is 0, and a number beyond the 64-bit range becomes the
// nearest limit.
int64_t parseSeq(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  for (char ch : s)
    if (ch < '0' || ch > '9') return 0;
  // Accumulate toward the sign so that the most negative value fits.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t v = 0;
  for (char ch : s) {
    const int d = ch - '0';
    if (negative) {
      if (v < (kMin + d) / 10) return kMin;
      v = v * 10 - d;
    } else {
      if (v > (kMax - d) / 10) return kMax;
      v = v * 10 + d;
    }
  }
  return v;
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
