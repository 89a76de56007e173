// The pure parts of the ranked search: the ranking constants, the score
// blend, the cut-off and the orders of the path without a query. The store
// owns the request and reply records (store/search_types.hpp) and runs the
// pipeline over its own records and indexes (store/search.cpp); nothing here
// knows the store's records, takes a lock or reads the store.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/time.hpp"
#include "search/bm25.hpp"

namespace qb {

// Order of the path without a query; unknown values sort as "relevance".
using SortKey = std::string;
inline constexpr std::string_view kSortRelevance = "relevance";
inline constexpr std::string_view kSortRecent = "recent";
inline constexpr std::string_view kSortFrequent = "frequent";
inline constexpr std::string_view kSortAlphabetical = "alphabetical";
inline constexpr std::string_view kSortCreated = "created";
inline constexpr std::string_view kSortUpdated = "updated";

// The ranking constants. The six blend weights sum to 1; the tool-name
// bonus (kToolNameWeight) comes on top, so a score of the normal path lies
// between 0 and 1 + kToolNameWeight.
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
  int64_t CandidateCap = 120;     // BM25 candidates, and ids per trigram lookup
  double FuzzyCutoff = 0.62;      // least fuzzy score of a hit without BM25 score
  int64_t FallbackScanCap = 300;  // live commands the fallback scan examines

  // The first seven weights, in BM25 field order.
  FieldWeights fields() const {
    return {Title, CommandText, Description, ExampleUsage, Prerequisites, TagsFlat, GroupPath};
  }
};
inline constexpr SearchWeights DefaultWeights{};

// Weight of the normalised frecency in the fallback score (not a blend
// weight: the fallback ranks by fuzzy similarity and only breaks near-ties).
inline constexpr double kFallbackFrecencyWeight = 0.02;

// v / hi, or 0 when hi is at most 1e-9.
double normScore(double v, double hi);

// Weight of the tool-name bonus (see ToolWords), added after the blend.
inline constexpr double kToolNameWeight = 0.26;
// Least bytes of a query word that may stand for the start of a
// longer name part (`key` for `keygen`); shorter words must match whole.
inline constexpr std::size_t kToolPrefixMinBytes = 3;

// The words of a query as they may name a tool: a command's tag such as
// `docker-container` is named by `docker containers`, `git` by `git`, and,
// in part, `systemctl` by `syste`. Words compare after lightStem, so a
// plural or an -ing form names the same part.
class ToolWords {
 public:
  // words: the folded query words; names: tag names the query's aliases
  // stand for (they name their tag whole).
  ToolWords(std::span<const std::string> words, std::span<const std::string> names);
  // How fully the query names this tag, 0 to 1: 1 when the tag is a query
  // word or an alias target, else the share of the tag's hyphen-separated
  // parts the query words name, where a word that only begins a part
  // names the share of it that it spells.
  double Match(std::string_view tag) const;
  bool empty() const { return words_.empty() && names_.empty(); }

 private:
  double partMatch(std::string_view part) const;
  std::vector<std::string> words_;  // stemmed, distinct
  std::vector<std::string> names_;
};

// A word without a plain English plural or -ing ending (`containers` ->
// `container`, `processes` -> `process`, `copies` -> `copy`, `listing` ->
// `list`); short words and -ss endings stay as they are.
std::string lightStem(std::string_view word);

// What the blend needs to know of one candidate row.
struct BlendInput {
  double bm25 = 0, maxBM25 = 0;          // raw BM25 and the largest among the rows
  double fuzzy = 0;                      // bestFuzzy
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
// reads. `pos` is its place in the vault; the time fields point into the
// caller's record and must outlive the sort.
struct SortRow {
  std::size_t pos = 0;
  int64_t id = 0;
  bool favorite = false;
  int64_t useCount = 0;
  const std::optional<Timestamp>* lastUsed = nullptr;  // "recent" only
  const Timestamp* created = nullptr;                  // "created" only
  const Timestamp* updated = nullptr;                  // "updated" only
  double frecency = 0;                                 // decayed at the time of the search ("relevance")
  std::string lowerTitle;                              // "alphabetical" only
  std::string foldedTitle;                             // "alphabetical" only
};
// Whether the sort key reads frecency or titles (so callers fill only what
// is needed).
bool sortNeedsFrecency(std::string_view key);
bool sortNeedsTitles(std::string_view key);
// Orders rows (given in vault order) by key, as a stable sort would, and
// keeps the first limit. Only the kept rows are fully ordered.
void sortRows(std::vector<SortRow>& rows, std::string_view key, int64_t limit);

// The ids of a that are also in b.
std::unordered_set<int64_t> intersect(const std::unordered_set<int64_t>& a,
                                      const std::unordered_set<int64_t>& b);
// Whole microseconds elapsed since start (truncated).
int64_t micros(std::chrono::steady_clock::time_point start);

}  // namespace qb
