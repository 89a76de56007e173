// The ranked search: the request filter, the reply records, the ranking
// constants and the pure steps of the pipeline (filter tests, the score
// blend, the orders). The store runs the pipeline over its own records and
// indexes (store/search.cpp); nothing here takes a lock or reads the store.
#pragma once
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "search/bm25.hpp"
#include "store/records.hpp"

namespace qb {

// Text enumerations, kept as the plain strings the client sends. Values
// outside the lists below are accepted and behave as documented per field.

// "and": every selected tag; anything else (normally "or"): at least one.
using TagMatchMode = std::string;
inline constexpr std::string_view kTagModeAnd = "and";
inline constexpr std::string_view kTagModeOr = "or";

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

// Order of the path without a query; unknown values sort as "relevance".
using SortKey = std::string;
inline constexpr std::string_view kSortRelevance = "relevance";
inline constexpr std::string_view kSortRecent = "recent";
inline constexpr std::string_view kSortFrequent = "frequent";
inline constexpr std::string_view kSortAlphabetical = "alphabetical";
inline constexpr std::string_view kSortCreated = "created";
inline constexpr std::string_view kSortUpdated = "updated";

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
};
constexpr auto jsonFields(const SearchFilter*) {
  using S = SearchFilter;
  return std::make_tuple(F("query", &S::Query), F("tagIds", &S::TagIDs), F("tagMode", &S::TagMode),
                         F("groupScope", &S::GroupScope), F("groupId", &S::GroupID),
                         F("includeSubgroups", &S::IncludeSubgroup), F("shells", &S::Shells),
                         F("favoritesOnly", &S::FavoritesOnly), F("danger", &S::Danger), F("sort", &S::Sort),
                         F("limit", &S::Limit));
}

struct SearchHit {
  Command Cmd;
  double Score = 0;
  double BM25Component = 0;      // raw, not normalised
  double FuzzyComponent = 0;
  double FrecencyComponent = 0;  // raw decayed frecency
  std::string GroupName;
  std::vector<std::string> TagNames;
};
constexpr auto jsonFields(const SearchHit*) {
  using H = SearchHit;
  return std::make_tuple(F("command", &H::Cmd), F("score", &H::Score), F("bm25", &H::BM25Component),
                         F("fuzzy", &H::FuzzyComponent), F("frecency", &H::FrecencyComponent),
                         F("groupName", &H::GroupName, Omit::Empty), F("tagNames", &H::TagNames, Omit::Empty));
}

struct SearchResult {
  std::vector<SearchHit> Hits;
  int64_t TotalCandidates = 0;
  bool UsedFallback = false;
  int64_t ElapsedMicro = 0;
  int64_t Seq = 0;
};
constexpr auto jsonFields(const SearchResult*) {
  using R = SearchResult;
  return std::make_tuple(F("hits", &R::Hits), F("totalCandidates", &R::TotalCandidates),
                         F("usedFallback", &R::UsedFallback), F("elapsedMicros", &R::ElapsedMicro),
                         F("seq", &R::Seq));
}

// The ranking constants. The six blend weights sum to 1, so a score of the
// normal path lies between 0 and 1.
struct SearchWeights {
  double Title = 10;
  double CommandText = 8;
  double Description = 3;
  double ExampleUsage = 4;
  double Prerequisites = 1.5;
  double TagsFlat = 6;
  double GroupPath = 2;
  double BM25 = 0.38;
  double Fuzzy = 0.22;
  double Frecency = 0.18;
  double Favorite = 0.04;
  double TitlePrefix = 0.04;
  double Phrase = 0.14;
  int64_t CandidateCap = 120;    // BM25 candidates, and ids per trigram lookup
  double FuzzyCutoff = 0.62;     // least fuzzy score of a hit without BM25 score
  int64_t FallbackScanCap = 300; // live commands the fallback scan examines

  // The first seven weights, in BM25 field order.
  FieldWeights fields() const {
    return {Title, CommandText, Description, ExampleUsage, Prerequisites, TagsFlat, GroupPath};
  }
};
inline constexpr SearchWeights DefaultWeights{};

// Weight of the normalised frecency in the fallback score (not a blend
// weight: the fallback ranks by fuzzy similarity and only breaks near-ties).
inline constexpr double kFallbackFrecencyWeight = 0.02;

// The query with surrounding white space removed is not empty.
bool hasQuery(const SearchFilter& f);
// Any of: tags, a project scope other than "all", shells, favourites only,
// a danger filter other than "any".
bool hasStructuralFilter(const SearchFilter& f);
// The limit in force: f.Limit, or kDefaultSearchLimit when below 1.
int64_t effectiveLimit(const SearchFilter& f);

// v / hi, or 0 when hi is at most 1e-9.
double normScore(double v, double hi);

// What the blend needs to know of one candidate row.
struct BlendInput {
  double bm25 = 0, maxBM25 = 0;        // raw BM25 and the largest among the rows
  double fuzzy = 0;                    // bestFuzzy
  double frecency = 0, maxFrecency = 0;  // decayed frecency and the largest
  bool favorite = false;
  bool titlePrefix = false;  // folded title begins with the folded query
  bool phrase = false;       // folded command text contains the folded query
};
// The blended score, added in a fixed order. With fallback (the index gave
// no candidates) it is fuzzy + 0.02 x normalised frecency alone.
double blendScore(const BlendInput& in, bool fallback, const SearchWeights& w = DefaultWeights);
// Whether a row becomes a hit: some BM25 score, or fuzzy at the cut-off.
bool passesCutoff(double bm25, double fuzzy, const SearchWeights& w = DefaultWeights);

// One live command of the path without a query, with the values its sort
// reads precomputed. `pos` is its place in the vault.
struct SortRow {
  const Command* cmd = nullptr;
  std::size_t pos = 0;
  double frecency = 0;       // decayed at the time of the search ("relevance")
  std::string lowerTitle;    // "alphabetical" only
  std::string foldedTitle;   // "alphabetical" only
};
// Whether the sort key reads frecency or titles (so callers fill only what
// is needed).
bool sortNeedsFrecency(std::string_view key);
bool sortNeedsTitles(std::string_view key);
// Orders rows (given in vault order) by key, as a stable sort would, and
// keeps the first limit. Only the kept rows are fully ordered.
void sortRows(std::vector<SortRow>& rows, std::string_view key, int64_t limit);

// The ids of a that are also in b.
std::unordered_set<int64_t> intersect(const std::unordered_set<int64_t>& a, const std::unordered_set<int64_t>& b);
// Whole microseconds elapsed since start (truncated).
int64_t micros(std::chrono::steady_clock::time_point start);

}  // namespace qb
