/*
 * Turns the measures of one row into a score, tells how fully query words name a tag, and orders
 * rows by a sort key. BM25 and frecency are divided by a maximum the caller supplies before they
 * are weighted; fuzzy goes in as it is. Query words and tag parts pass through the same stemmer,
 * so a stem need not be a real word to match. The sort picks a comparison by key and hands it to
 * one shared routine that applies the limit. Nothing outlasts a call except the word lists a
 * ToolWords fills when built.
 */
#include "search/search.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace qb {

namespace {

// Scores at or below this are treated as no score when normalising.
constexpr double kNormEpsilon = 1e-9;

}  // namespace

double normScore(double v, double hi) { return hi <= kNormEpsilon ? 0 : v / hi; }

double blendScore(const BlendInput& in, bool fallback, const SearchWeights& w) {
  const double frec = normScore(in.frecency, in.maxFrecency);
  // The blend weights in w play no part here. Frecency adds at most 0.02 when no row exceeds the
  // maximum: fuzzy 0.70 with full frecency gives 0.72 and passes 0.71 with none.
  if (fallback) return frec * kFallbackFrecencyWeight + in.fuzzy;
  // Added one term at a time, left to right, so the sum is reproducible to
  // the last bit.
  double s = normScore(in.bm25, in.maxBM25) * w.BM25;
  s += in.fuzzy * w.Fuzzy;
  s += frec * w.Frecency;
  s += (in.favorite ? 1.0 : 0.0) * w.Favorite;
  s += (in.titlePrefix ? 1.0 : 0.0) * w.TitlePrefix;
  s += (in.phrase ? 1.0 : 0.0) * w.Phrase;
  return s;
}

std::string lightStem(std::string_view w) {
  std::string s(w);
  // At least three bytes must remain before the ending, so `copies` becomes `copy`, while `ties`
  // misses this rule and loses only its s. The first rule that fits is the only one applied.
  auto ends = [&](std::string_view x) { return s.size() > x.size() + 2 && s.ends_with(x); };
  if (ends("ies")) {
    s.replace(s.size() - 3, 3, "y");
  } else if (ends("sses") || ends("xes") || ends("ches") || ends("shes")) {
    s.resize(s.size() - 2);
  } else if (ends("ing") && s.size() > 5) {
    s.resize(s.size() - 3);
  } else if (ends("s") && !s.ends_with("ss") && !s.ends_with("us") && !s.ends_with("is")) {
    s.pop_back();
  }
  return s;
}

ToolWords::ToolWords(std::span<const std::string> words, std::span<const std::string> names) {
  for (const std::string& w : words) {
    std::string s = lightStem(w);
    // Stemming comes before the duplicate test, so `container containers` leaves one entry.
    if (!s.empty() && std::find(words_.begin(), words_.end(), s) == words_.end())
      words_.push_back(std::move(s));
  }
  names_.assign(names.begin(), names.end());
}

double ToolWords::partMatch(std::string_view part) const {
  if (part.empty()) return 0;
  const std::string stem = lightStem(part);
  double best = 0;
  for (const std::string& w : words_) {
    if (w == stem || w == part) return 1;
    // A prefix is tested against the unstemmed part: `syste` in `systemctl` scores 5/9, about
    // 0.56. The loop goes on, since a later word may match whole.
    if (w.size() >= kToolPrefixMinBytes && part.starts_with(w))
      best = std::max(best, static_cast<double>(w.size()) / static_cast<double>(part.size()));
  }
  return best;
}

double ToolWords::Match(std::string_view tag) const {
  if (tag.empty()) return 0;
  for (const std::string& n : names_)
    if (n == tag) return 1;
  double whole = partMatch(tag);
  // A tag without hyphens is its own single part, so splitting it could add nothing.
  if (whole == 1 || tag.find('-') == std::string_view::npos) return whole;
  double sum = 0;
  size_t parts = 0;
  // The bound is inclusive so that a trailing hyphen yields a last, empty part, which scores 0 but
  // still counts in the average.
  for (size_t at = 0; at <= tag.size();) {
    size_t end = tag.find('-', at);
    if (end == std::string_view::npos) end = tag.size();
    sum += partMatch(tag.substr(at, end - at));
    ++parts;
    at = end + 1;
  }
  // For `docker-container`, the word `docker` gives 6/16 as a prefix of the whole but (1 + 0)/2 by
  // parts, so 0.5 wins. For `docker-` the whole wins, 6/7 against 1/2.
  return std::max(whole, sum / static_cast<double>(parts));
}

bool passesCutoff(double bm25, double fuzzy, const SearchWeights& w) {
  return bm25 != 0 || fuzzy >= w.FuzzyCutoff;
}

bool sortNeedsFrecency(std::string_view key) {
  // Unknown keys must give true, because sortRows sends them to its last branch, which compares
  // frecency.
  return key != kSortRecent && key != kSortFrequent && key != kSortAlphabetical && key != kSortCreated &&
         key != kSortUpdated;
}

bool sortNeedsTitles(std::string_view key) { return key == kSortAlphabetical; }

void sortRows(std::vector<SortRow>& rows, std::string_view key, int64_t limit) {
  // Each order below decides what the key decides and falls back to the
  // vault position, which makes it total: a partial sort then yields the
  // same first rows as a stable sort of the whole list.
  auto finish = [](const SortRow& a, const SortRow& b) { return a.pos < b.pos; };
  auto run = [&](auto before) {
    auto cmp = [&](const SortRow& a, const SortRow& b) {
      int c = before(a, b);
      return c != 0 ? c < 0 : finish(a, b);
    };
    // A limit of zero or less keeps every row.
    const std::size_t keep =
        limit > 0 ? std::min<std::size_t>(static_cast<std::size_t>(limit), rows.size()) : rows.size();
    if (keep < rows.size()) {
      std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(keep), rows.end(), cmp);
      rows.resize(keep);
    } else {
      std::sort(rows.begin(), rows.end(), cmp);
    }
  };
  // Three-way results: negative when a comes first, positive when b does,
  // 0 when the key leaves them in vault order.
  auto byID = [](const SortRow& a, const SortRow& b) { return a.id < b.id ? -1 : (a.id > b.id ? 1 : 0); };
  if (key == kSortRecent) {
    run([](const SortRow& a, const SortRow& b) {
      const auto& x = *a.lastUsed;
      const auto& y = *b.lastUsed;
      // Rows never used go last; two of them, or two equal times, stay in vault order.
      if (x && (!y || *y < *x)) return -1;
      if (y && (!x || *x < *y)) return 1;
      return 0;
    });
  } else if (key == kSortCreated || key == kSortUpdated) {
    const bool created = key == kSortCreated;
    run([&](const SortRow& a, const SortRow& b) {
      const Timestamp& x = created ? *a.created : *a.updated;
      const Timestamp& y = created ? *b.created : *b.updated;
      if (x != y) return y < x ? -1 : 1;
      return byID(a, b);
    });
  } else if (key == kSortFrequent) {
    run([&](const SortRow& a, const SortRow& b) {
      if (a.useCount != b.useCount) return a.useCount > b.useCount ? -1 : 1;
      return byID(a, b);
    });
  } else if (key == kSortAlphabetical) {
    run([&](const SortRow& a, const SortRow& b) {
      if (a.foldedTitle == b.foldedTitle) return byID(a, b);
      if (a.lowerTitle != b.lowerTitle) return a.lowerTitle < b.lowerTitle ? -1 : 1;
      return 0;
    });
  } else {
    run([&](const SortRow& a, const SortRow& b) {
      if (a.favorite != b.favorite) return a.favorite ? -1 : 1;
      if (a.frecency != b.frecency) return a.frecency > b.frecency ? -1 : 1;
      return byID(a, b);
    });
  }
}

std::unordered_set<int64_t> intersect(const std::unordered_set<int64_t>& a,
                                      const std::unordered_set<int64_t>& b) {
  std::unordered_set<int64_t> out;
  // Walks a and probes b, so passing the smaller set first costs less.
  for (int64_t id : a)
    if (b.contains(id)) out.insert(id);
  return out;
}

int64_t micros(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace qb
