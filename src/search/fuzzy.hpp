// Similarity of two texts from 0 to 1 (1 for identical texts), tolerant of
// typos and swapped letters: Jaro-Winkler and optimal-string-alignment
// (restricted Damerau-Levenshtein) similarity, compared code point by code
// point. The free functions are pure and thread-safe.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb {

// Texts longer than this (code points) are alike only when identical; the
// measures then do at most kMaxFuzzyRunes x 2 kMaxFuzzyRunes steps.
inline constexpr std::size_t kMaxFuzzyRunes = 128;

double jaroWinkler(std::u32string_view a, std::u32string_view b);
double jaroWinkler(std::string_view a, std::string_view b);

// 1 - (optimal string alignment distance) / (longer length).
double damerauSimilarity(std::u32string_view a, std::u32string_view b);
double damerauSimilarity(std::string_view a, std::string_view b);

// 0 when either text is empty or the shorter is under half the length of
// the longer; else the larger of the two measures above.
double similarity(std::u32string_view query, std::u32string_view candidate);
double similarity(std::string_view query, std::string_view candidate);

namespace detail {
// The positions of each code point in a text of at most kMaskRunes code
// points, one bit per position: lets both measures compare a whole text
// with one code point in a few word operations.
inline constexpr std::size_t kMaskRunes = 64;
struct RuneMasks {
  std::array<uint64_t, 128> ascii{};
  std::vector<std::pair<char32_t, uint64_t>> other;  // code points above ASCII
  // Sets the masks of s (at most kMaskRunes code points).
  void Set(std::u32string_view s);
  // Clears what Set(s) set, cheaper than clearing every entry.
  void Reset(std::u32string_view s);
  uint64_t Of(char32_t r) const {
    if (r < 128) return ascii[r];
    for (const auto& [c, m] : other)
      if (c == r) return m;
    return 0;
  }
};
// Bit-parallel forms of jaroWinkler and damerauSimilarity for texts of at
// most kMaskRunes code points, a != b, neither empty: the same greedy
// matching and the same table, so the same values to the last bit, a
// whole column at a time. am: the masks of a.
double jaroWinklerMasked(std::u32string_view a, std::u32string_view b);
double damerauMasked(const RuneMasks& am, std::size_t la, std::u32string_view b);
}  // namespace detail

// One query compared with many candidates: the query is decoded once and
// scratch space is reused. Not for concurrent use; make one per search.
class FuzzyQuery {
 public:
  // foldedQuery: the whole trimmed, folded query text, spaces included.
  explicit FuzzyQuery(std::string_view foldedQuery);

  // similarity(query, candidate), 0 for an empty candidate. The candidate
  // is compared as given (not folded). A result under floor may come out
  // lower than the true one, still under floor: callers that only keep a
  // result at floor or above skip work for candidates that cannot reach it.
  double Similarity(std::string_view candidate, double floor = 0) const;

  // Similarity with the folded form of candidate, folded into reused
  // space (no allocation once warm).
  double SimilarityFolded(std::string_view candidate) const;

  // The best similarity among the folded title, the first word of the
  // folded command text and its first two words joined by one space.
  // Callers fold in the command's tag names (as stored) with Similarity and
  // keep the maximum.
  double BestOf(std::string_view title, std::string_view commandText) const;

  const std::u32string& runes() const { return query_; }

 private:
  // Decodes candidate (folded or as given) into cand_; false when it is
  // over twice the query's length, where the similarity is 0.
  bool decodeCandidate(std::string_view candidate, bool fold) const;

  const detail::RuneMasks* masks() const;  // null when the query is too long

  std::u32string query_;
  detail::RuneMasks queryMasks_;  // set when the query fits in kMaskRunes
  mutable std::u32string cand_;
  // BestOf's last first word and first two words, with their similarity.
  struct Recent {
    std::u32string text;
    double sim = 0;
    bool valid = false;
  };
  mutable Recent recentFirst_, recentPair_;
};

}  // namespace qb
