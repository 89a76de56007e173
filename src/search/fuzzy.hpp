// Similarity of two texts from 0 to 1 (1 for identical texts), tolerant of
// typos and swapped letters: Jaro-Winkler and optimal-string-alignment
// (restricted Damerau-Levenshtein) similarity, compared code point by code
// point. The free functions are pure and thread-safe.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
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

  std::u32string query_;
  mutable std::u32string cand_;
};

}  // namespace qb
