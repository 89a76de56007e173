// The request and reply records of a search, which the store answers
// (Store::Search) and the server reads and writes as JSON. The ranking's
// pure parts, which know nothing of these records, are in search/search.hpp.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "search/search.hpp"
#include "store/records.hpp"

namespace qb {

// Text enumerations, kept as the plain strings the client sends. Values
// outside the lists below are accepted and behave as documented per field.
// The tag modes are with the records (records.hpp); the sort keys with the
// orders that read them (search/search.hpp).

// "all" and unknown values restrict nothing.
using GroupScopeKind = std::string;
inline constexpr std::string_view kScopeAll = "all";
inline constexpr std::string_view kScopeInGroup = "inGroup";
inline constexpr std::string_view kScopeUngrouped = "ungrouped";

// "any" and unknown values restrict nothing.
using DangerFilter = std::string;
inline constexpr std::string_view kDangerAny = "any";
inline constexpr std::string_view kDangerousOnly = "dangerousOnly";
inline constexpr std::string_view kSafeOnly = "safeOnly";

// Hits returned when the filter asks for 0 or fewer.
inline constexpr int64_t kDefaultSearchLimit = 50;

struct SearchFilter {
  std::string Query;
  std::vector<int64_t> TagIDs;
  TagMatchMode TagMode;
  GroupScopeKind GroupScope;
  int64_t GroupID = 0;
  bool IncludeSubgroup = false;
  std::vector<std::string> Shells;
  bool FavoritesOnly = false;
  DangerFilter Danger;
  SortKey Sort;
  int64_t Limit = 0;
  bool Explain = false;  // each hit of a query says why it was found
  // Hits to skip before the first one returned: with the same filter over
  // the same vault, consecutive pages neither overlap nor leave a gap.
  int64_t Offset = 0;
};
constexpr auto jsonFields(const SearchFilter*) {
  using S = SearchFilter;
  return std::make_tuple(F("query", &S::Query), F("tagIds", &S::TagIDs), F("tagMode", &S::TagMode),
                         F("groupScope", &S::GroupScope), F("groupId", &S::GroupID),
                         F("includeSubgroups", &S::IncludeSubgroup), F("shells", &S::Shells),
                         F("favoritesOnly", &S::FavoritesOnly), F("danger", &S::Danger), F("sort", &S::Sort),
                         F("limit", &S::Limit), F("explain", &S::Explain),
                         F("offset", &S::Offset));
}

struct SearchHit {
  Command Cmd;
  double Score = 0;
  double BM25Component = 0;  // raw, not normalised
  double FuzzyComponent = 0;
  double FrecencyComponent = 0;  // raw decayed frecency
  std::string GroupName;
  std::vector<std::string> TagNames;
  std::vector<std::string> Why;  // with explain: the reasons, strongest first
};
constexpr auto jsonFields(const SearchHit*) {
  using H = SearchHit;
  return std::make_tuple(F("command", &H::Cmd), F("score", &H::Score), F("bm25", &H::BM25Component),
                         F("fuzzy", &H::FuzzyComponent), F("frecency", &H::FrecencyComponent),
                         F("groupName", &H::GroupName, Omit::Empty),
                         F("tagNames", &H::TagNames, Omit::Empty), F("why", &H::Why, Omit::Empty));
}

struct SearchResult {
  std::vector<SearchHit> Hits;
  int64_t TotalCandidates = 0;
  bool UsedFallback = false;
  int64_t ElapsedMicro = 0;
  int64_t Seq = 0;
  // Every hit the search found in its scope, before offset and limit.
  int64_t TotalHits = 0;
};
constexpr auto jsonFields(const SearchResult*) {
  using R = SearchResult;
  return std::make_tuple(F("hits", &R::Hits), F("totalCandidates", &R::TotalCandidates),
                         F("usedFallback", &R::UsedFallback), F("elapsedMicros", &R::ElapsedMicro),
                         F("seq", &R::Seq), F("totalHits", &R::TotalHits));
}

// The query with surrounding white space removed is not empty.
bool hasQuery(const SearchFilter& f);
// Any of: tags, a project scope other than "all", shells, favourites only,
// a danger filter other than "any".
bool hasStructuralFilter(const SearchFilter& f);
// The limit in force: f.Limit, or kDefaultSearchLimit when below 1.
int64_t effectiveLimit(const SearchFilter& f);
// The hits to skip: f.Offset, or 0 when below 0.
int64_t effectiveOffset(const SearchFilter& f);

}  // namespace qb
