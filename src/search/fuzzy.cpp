#include "search/fuzzy.hpp"

#include <algorithm>
#include <bit>
#include <vector>

#include "base/text.hpp"
#include "search/fold.hpp"

namespace qb {
namespace {

constexpr double kWinklerScale = 0.1;
constexpr std::size_t kWinklerMaxPrefix = 4;
constexpr double kMinLengthRatio = 0.5;

// Most names are ASCII: those bytes skip the UTF-8 decoder.
char32_t nextRune(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  return DecodeRune(s, i);
}

char32_t nextFolded(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return static_cast<unsigned char>(detail::kAscii.folded[c]);
  }
  return foldRune(DecodeRune(s, i));
}

void decodeInto(std::string_view s, std::u32string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < s.size()) out.push_back(nextRune(s, i));
}

// Per-thread scratch: the measures run for every candidate of a search, so
// once warm they allocate nothing.
struct FuzzyScratch {
  std::vector<char> matchedA, matchedB;
  std::vector<std::size_t> rows;  // three rolling rows of the Damerau table
};
thread_local FuzzyScratch tlsFuzzy;

// The optimal-string-alignment distance is at least the difference in
// length, so this bounds damerauSimilarity from above (exactly, in floating
// point too: both sides divide by the same longer length).
double damerauBound(std::size_t la, std::size_t lb) {
  const std::size_t longer = std::max(la, lb), shorter = std::min(la, lb);
  return 1 - static_cast<double>(longer - shorter) / static_cast<double>(longer);
}

thread_local detail::RuneMasks tlsCandMasks;

uint64_t lowBits(std::size_t n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// Jaro-Winkler from m matched code points (m > 0), t of them out of order:
// the Jaro score raised by Winkler's boost for a common prefix. Both forms
// of the measure, table and bit-parallel, end here.
double winkler(std::u32string_view a, std::u32string_view b, std::size_t m, std::size_t t) {
  const std::size_t la = a.size(), lb = b.size();
  const double md = static_cast<double>(m);
  const double jaro =
      (md / static_cast<double>(la) + md / static_cast<double>(lb) + (md - static_cast<double>(t) / 2) / md) /
      3;
  std::size_t p = 0;
  const std::size_t maxP = std::min({kWinklerMaxPrefix, la, lb});
  while (p < maxP && a[p] == b[p]) ++p;
  return jaro + static_cast<double>(p) * kWinklerScale * (1 - jaro);
}

}  // namespace

namespace detail {

double jaroWinklerMasked(std::u32string_view a, std::u32string_view b) {
  const std::size_t la = a.size(), lb = b.size();
  const std::size_t half = std::max(la, lb) / 2;
  const std::size_t window = half > 0 ? half - 1 : 0;
  RuneMasks& bm = tlsCandMasks;
  bm.Set(b);
  uint64_t matchedA = 0, matchedB = 0;
  std::size_t m = 0;
  for (std::size_t i = 0; i < la; ++i) {
    const std::size_t lo = i > window ? i - window : 0;
    const std::size_t hi = std::min(i + window, lb - 1);
    if (lo > hi) continue;
    // Each b position goes to the first a position that finds it, as in
    // the scan from lo upwards.
    const uint64_t range = lowBits(hi - lo + 1) << lo;
    const uint64_t avail = bm.Of(a[i]) & ~matchedB & range;
    if (avail == 0) continue;
    matchedA |= uint64_t{1} << i;
    matchedB |= avail & (~avail + 1);
    ++m;
  }
  bm.Reset(b);
  if (m == 0) return 0;
  std::size_t t = 0;
  for (uint64_t x = matchedA, y = matchedB; x != 0; x &= x - 1, y &= y - 1)
    if (a[static_cast<std::size_t>(std::countr_zero(x))] != b[static_cast<std::size_t>(std::countr_zero(y))]) ++t;
  return winkler(a, b, m, t);
}

// The optimal-string-alignment distance by the bit-vector method: one
// column of the table per code point of b, its cells as bit differences.
double damerauMasked(const detail::RuneMasks& am, std::size_t la, std::u32string_view b) {
  uint64_t vp = ~uint64_t{0}, vn = 0, d0 = 0, pmBefore = 0;
  const uint64_t last = uint64_t{1} << (la - 1);
  std::size_t dist = la;
  for (char32_t r : b) {
    const uint64_t pm = am.Of(r);
    const uint64_t tr = (((~d0) & pm) << 1) & pmBefore;  // a transposition ends here
    d0 = (((pm & vp) + vp) ^ vp) | pm | vn | tr;
    uint64_t hp = vn | ~(d0 | vp);
    uint64_t hn = d0 & vp;
    if (hp & last) {
      ++dist;
    } else if (hn & last) {
      --dist;
    }
    hp = (hp << 1) | 1;
    hn <<= 1;
    vp = hn | ~(d0 | hp);
    vn = hp & d0;
    pmBefore = pm;
  }
  return 1 - static_cast<double>(dist) / static_cast<double>(std::max(la, b.size()));
}

}  // namespace detail

namespace {

// similarity(query, candidate), except that a result under floor may come
// out lower than the true one (still under floor): the Damerau table is
// skipped when it cannot lift the result to floor or above the
// Jaro-Winkler figure. queryMasks: the query's masks when it has them.
double similarityAbove(std::u32string_view query, std::u32string_view candidate, double floor,
                       const detail::RuneMasks* queryMasks = nullptr) {
  if (query.empty() || candidate.empty()) return 0;
  // Beyond this length only identical texts are alike: bounds the work of
  // both measures (the Damerau table) for pasted or runaway queries.
  if (query.size() > kMaxFuzzyRunes || candidate.size() > 2 * kMaxFuzzyRunes)
    return query == candidate ? 1 : 0;
  const std::size_t shorter = std::min(query.size(), candidate.size());
  const std::size_t longer = std::max(query.size(), candidate.size());
  if (static_cast<double>(shorter) / static_cast<double>(longer) < kMinLengthRatio) return 0;
  const bool masked = queryMasks != nullptr && query.size() <= detail::kMaskRunes &&
                      candidate.size() <= detail::kMaskRunes && query != candidate;
  const double jw = masked ? detail::jaroWinklerMasked(query, candidate) : jaroWinkler(query, candidate);
  const double bound = damerauBound(query.size(), candidate.size());
  if (bound <= jw || bound < floor) return jw;
  return std::max(jw, masked ? detail::damerauMasked(*queryMasks, query.size(), candidate)
                             : damerauSimilarity(query, candidate));
}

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

  return winkler(a, b, m, t);
}

double damerauSimilarity(std::u32string_view a, std::u32string_view b) {
  if (a == b) return 1;
  if (a.empty() || b.empty()) return 0;
  const std::size_t la = a.size(), lb = b.size();

  // Optimal string alignment distance; the transposition step looks two
  // rows back, so three rolling rows give the same table values.
  // Each row is written in full before it is read (the one two back only
  // from the second row on), so the reused space needs no clearing.
  FuzzyScratch& s = tlsFuzzy;
  const std::size_t width = lb + 1;
  if (s.rows.size() < 3 * width) s.rows.resize(3 * width);
  std::size_t* prev2 = s.rows.data();
  std::size_t* prev = prev2 + width;
  std::size_t* cur = prev + width;
  for (std::size_t j = 0; j <= lb; ++j) prev[j] = j;
  for (std::size_t i = 1; i <= la; ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= lb; ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      std::size_t d = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      if (i >= 2 && j >= 2 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d = std::min(d, prev2[j - 2] + 1);
      }
      cur[j] = d;
    }
    std::size_t* spare = prev2;
    prev2 = prev;
    prev = cur;
    cur = spare;
  }
  const double dist = static_cast<double>(prev[lb]);
  return 1 - dist / static_cast<double>(std::max(la, lb));
}

double similarity(std::u32string_view query, std::u32string_view candidate) {
  return similarityAbove(query, candidate, 0);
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

namespace detail {

void RuneMasks::Set(std::u32string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const uint64_t bit = uint64_t{1} << i;
    if (s[i] < 128) {
      ascii[s[i]] |= bit;
      continue;
    }
    auto it = std::find_if(other.begin(), other.end(), [&](const auto& e) { return e.first == s[i]; });
    if (it == other.end()) {
      other.push_back({s[i], bit});
    } else {
      it->second |= bit;
    }
  }
}

void RuneMasks::Reset(std::u32string_view s) {
  for (char32_t r : s)
    if (r < 128) ascii[r] = 0;
  other.clear();
}

}  // namespace detail

FuzzyQuery::FuzzyQuery(std::string_view foldedQuery) {
  decodeInto(foldedQuery, query_);
  if (query_.size() <= detail::kMaskRunes) queryMasks_.Set(query_);
}

const detail::RuneMasks* FuzzyQuery::masks() const {
  return query_.size() <= detail::kMaskRunes ? &queryMasks_ : nullptr;
}

bool FuzzyQuery::decodeCandidate(std::string_view candidate, bool fold) const {
  // A candidate over twice the query's length scores 0 (and is not the
  // query), so its decoding stops there.
  const std::size_t cap = 2 * query_.size();
  cand_.clear();
  std::size_t i = 0;
  while (i < candidate.size()) {
    cand_.push_back(fold ? nextFolded(candidate, i) : nextRune(candidate, i));
    if (cand_.size() > cap) return false;
  }
  return true;
}

double FuzzyQuery::Similarity(std::string_view candidate, double floor) const {
  if (candidate.empty() || !decodeCandidate(candidate, false)) return 0;
  return similarityAbove(query_, cand_, floor, masks());
}

double FuzzyQuery::SimilarityFolded(std::string_view candidate) const {
  if (candidate.empty() || !decodeCandidate(candidate, true)) return 0;
  return similarityAbove(query_, cand_, 0, masks());
}

double FuzzyQuery::BestOf(std::string_view title, std::string_view commandText) const {
  double best = 0;
  // The exact similarity serves as well as one that only has to be right
  // at best or above, and the commands of one tool, side by side in a list
  // of candidates, share their first words: the last ones are remembered.
  auto consider = [&](std::u32string_view candidate, Recent& recent) {
    if (candidate.empty()) return;
    if (!recent.valid || recent.text != candidate) {
      recent.text.assign(candidate);
      recent.sim = similarityAbove(query_, candidate, 0, masks());
      recent.valid = true;
    }
    best = std::max(best, recent.sim);
  };
  if (!title.empty()) best = SimilarityFolded(title);

  // The first two white-space separated words of the command text, folded
  // code point by code point into the reused buffer: folding never turns a
  // non-space into a space or back. Past twice the query's length both
  // candidates score 0 (the first word alone may not).
  const std::size_t cap = 2 * query_.size();
  cand_.clear();
  std::size_t found = 0, i = 0, firstEnd = 0;
  bool inWord = false;
  while (i < commandText.size()) {
    const char32_t r = nextRune(commandText, i);
    if (detail::isSpaceRune(r)) {
      if (inWord && ++found == 2) break;
      if (inWord) firstEnd = cand_.size();
      inWord = false;
      continue;
    }
    if (!inWord && found == 1) cand_.push_back(U' ');
    inWord = true;
    cand_.push_back(foldRune(r));
    if (cand_.size() > cap) {
      if (found == 1) consider(std::u32string_view(cand_).substr(0, firstEnd), recentFirst_);
      return best;
    }
  }
  if (inWord && found < 2) {
    if (found == 0) firstEnd = cand_.size();
    ++found;
  }
  if (found >= 1) {
    consider(std::u32string_view(cand_).substr(0, firstEnd), recentFirst_);
    if (found == 2) consider(std::u32string_view(cand_), recentPair_);
  }
  return best;
}

}  // namespace qb
