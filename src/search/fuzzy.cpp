#include "search/fuzzy.hpp"

#include <algorithm>
#include <vector>

#include "base/text.hpp"
#include "search/fold.hpp"

namespace qb {
namespace {

constexpr double kWinklerScale = 0.1;
constexpr std::size_t kWinklerMaxPrefix = 4;
constexpr double kMinLengthRatio = 0.5;

void decodeInto(std::string_view s, std::u32string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < s.size()) out.push_back(DecodeRune(s, i));
}

// Per-thread scratch: the measures run for every candidate of a search.
struct FuzzyScratch {
  std::vector<char> matchedA, matchedB;
  std::vector<std::size_t> rows[3];
  std::u32string a, b;
};
thread_local FuzzyScratch tlsFuzzy;

}  // namespace

double jaroWinkler(std::u32string_view a, std::u32string_view b) {
  if (a == b) return 1;
  if (a.empty() || b.empty()) return 0;
  const std::size_t la = a.size(), lb = b.size();
  const std::size_t half = std::max(la, lb) / 2;
  const std::size_t window = half > 0 ? half - 1 : 0;

  FuzzyScratch& s = tlsFuzzy;
  s.matchedA.assign(la, 0);
  s.matchedB.assign(lb, 0);
  std::size_t m = 0;
  for (std::size_t i = 0; i < la; ++i) {
    std::size_t lo = i > window ? i - window : 0;
    std::size_t hi = std::min(i + window, lb - 1);
    for (std::size_t j = lo; j <= hi; ++j) {
      if (!s.matchedB[j] && a[i] == b[j]) {
        s.matchedA[i] = 1;
        s.matchedB[j] = 1;
        ++m;
        break;
      }
    }
  }
  if (m == 0) return 0;

  // Matched code points of a and b, each in order; count differing pairs.
  std::size_t t = 0, j = 0;
  for (std::size_t i = 0; i < la; ++i) {
    if (!s.matchedA[i]) continue;
    while (!s.matchedB[j]) ++j;
    if (a[i] != b[j]) ++t;
    ++j;
  }

  const double md = static_cast<double>(m);
  const double jaro = (md / static_cast<double>(la) + md / static_cast<double>(lb) +
                       (md - static_cast<double>(t) / 2) / md) / 3;

  std::size_t p = 0;
  const std::size_t maxP = std::min({kWinklerMaxPrefix, la, lb});
  while (p < maxP && a[p] == b[p]) ++p;
  return jaro + static_cast<double>(p) * kWinklerScale * (1 - jaro);
}

double damerauSimilarity(std::u32string_view a, std::u32string_view b) {
  if (a == b) return 1;
  if (a.empty() || b.empty()) return 0;
  const std::size_t la = a.size(), lb = b.size();

  // Optimal string alignment distance; the transposition step looks two
  // rows back, so three rolling rows give the same table values.
  FuzzyScratch& s = tlsFuzzy;
  for (auto& r : s.rows) r.assign(lb + 1, 0);
  std::vector<std::size_t>* prev2 = &s.rows[0];
  std::vector<std::size_t>* prev = &s.rows[1];
  std::vector<std::size_t>* cur = &s.rows[2];
  for (std::size_t j = 0; j <= lb; ++j) (*prev)[j] = j;
  for (std::size_t i = 1; i <= la; ++i) {
    (*cur)[0] = i;
    for (std::size_t j = 1; j <= lb; ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      std::size_t d = std::min({(*prev)[j] + 1, (*cur)[j - 1] + 1, (*prev)[j - 1] + cost});
      if (i >= 2 && j >= 2 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d = std::min(d, (*prev2)[j - 2] + 1);
      }
      (*cur)[j] = d;
    }
    std::vector<std::size_t>* spare = prev2;
    prev2 = prev;
    prev = cur;
    cur = spare;
  }
  const double dist = static_cast<double>((*prev)[lb]);
  return 1 - dist / static_cast<double>(std::max(la, lb));
}

double similarity(std::u32string_view query, std::u32string_view candidate) {
  if (query.empty() || candidate.empty()) return 0;
  // Beyond this length only identical texts are alike: bounds the work of
  // both measures (the Damerau table) for pasted or runaway queries.
  if (query.size() > kMaxFuzzyRunes || candidate.size() > 2 * kMaxFuzzyRunes) return query == candidate ? 1 : 0;
  const std::size_t shorter = std::min(query.size(), candidate.size());
  const std::size_t longer = std::max(query.size(), candidate.size());
  if (static_cast<double>(shorter) / static_cast<double>(longer) < kMinLengthRatio) return 0;
  return std::max(jaroWinkler(query, candidate), damerauSimilarity(query, candidate));
}

double jaroWinkler(std::string_view a, std::string_view b) {
  std::u32string ra, rb;
  decodeInto(a, ra);
  decodeInto(b, rb);
  return jaroWinkler(std::u32string_view(ra), std::u32string_view(rb));
}

double damerauSimilarity(std::string_view a, std::string_view b) {
  std::u32string ra, rb;
  decodeInto(a, ra);
  decodeInto(b, rb);
  return damerauSimilarity(std::u32string_view(ra), std::u32string_view(rb));
}

double similarity(std::string_view query, std::string_view candidate) {
  std::u32string ra, rb;
  decodeInto(query, ra);
  decodeInto(candidate, rb);
  return similarity(std::u32string_view(ra), std::u32string_view(rb));
}

FuzzyQuery::FuzzyQuery(std::string_view foldedQuery) { decodeInto(foldedQuery, query_); }

double FuzzyQuery::Similarity(std::string_view candidate) const {
  if (candidate.empty()) return 0;
  decodeInto(candidate, cand_);
  return similarity(std::u32string_view(query_), std::u32string_view(cand_));
}

double FuzzyQuery::SimilarityFolded(std::string_view candidate) const {
  if (candidate.empty()) return 0;
  cand_.clear();
  std::size_t i = 0;
  while (i < candidate.size()) cand_.push_back(foldRune(DecodeRune(candidate, i)));
  return similarity(std::u32string_view(query_), std::u32string_view(cand_));
}

double FuzzyQuery::BestOf(std::string_view title, std::string_view commandText) const {
  double best = 0;
  auto consider = [&](std::u32string_view candidate) {
    if (candidate.empty()) return;
    best = std::max(best, similarity(std::u32string_view(query_), candidate));
  };
  if (!title.empty()) best = SimilarityFolded(title);

  // The first two white-space separated words of the command text, folded
  // code point by code point into the reused buffer: folding never turns a
  // non-space into a space or back.
  cand_.clear();
  std::size_t found = 0, i = 0, firstEnd = 0;
  bool inWord = false;
  while (i < commandText.size()) {
    const char32_t r = DecodeRune(commandText, i);
    if (IsSpace(r)) {
      if (inWord && ++found == 2) break;
      if (inWord) firstEnd = cand_.size();
      inWord = false;
      continue;
    }
    if (!inWord && found == 1) cand_.push_back(U' ');
    inWord = true;
    cand_.push_back(foldRune(r));
  }
  if (inWord && found < 2) {
    if (found == 0) firstEnd = cand_.size();
    ++found;
  }
  if (found >= 1) {
    consider(std::u32string_view(cand_).substr(0, firstEnd));
    if (found == 2) consider(std::u32string_view(cand_));
  }
  return best;
}

}  // namespace qb
