#include "search/bm25.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "search/fold.hpp"
#include "search/slots.hpp"

namespace qb {
namespace {

// BM25 with k1 = 1.2 and b = 0.75: kK1Plus1 is k1 + 1, kOneMinusB is 1 - b.
constexpr double kK1 = 1.2;
constexpr double kK1Plus1 = 2.2;
constexpr double kB = 0.75;
constexpr double kOneMinusB = 0.25;

// Queries of up to this many words keep their coverage factors in a table
// indexed by the set of words a document holds.
constexpr std::size_t kCoverageTableWords = 10;

// How far ahead of the posting being scored its successors' records are
// fetched.
constexpr std::size_t kPrefetchPostings = 12;
// Relevance stops taking new documents once it can show they cannot make
// the result: from this many of the documents already reached, and with
// this much room for rounding in the bound.
constexpr std::size_t kBoundSample = 1024;
constexpr double kBoundSlack = 1e-9;
constexpr std::size_t kMaxBoundChecks = 4;
// Below this many documents Relevance reads the words in query order.
constexpr int64_t kRarestFirstDocs = 1000;

// Below this many new or removed terms finalize patches the sorted term
// list in place; above it, it sorts and merges once.
constexpr std::size_t kSmallTermBatch = 64;

// Ranking order of topN: higher score first, then lower id. NaN ranks last
// so the order stays a strict weak ordering.
struct Ranked {
  int64_t id;
  double score;
};
inline double rankKey(double s) { return std::isnan(s) ? -std::numeric_limits<double>::infinity() : s; }
inline bool better(const Ranked& a, const Ranked& b) {
  double x = rankKey(a.score), y = rankKey(b.score);
  return x > y || (x == y && a.id < b.id);
}

// Per-thread scratch for Score, so concurrent searches share nothing and a
// search allocates only its result. Stamps mark entries valid for the
// current call, which avoids clearing the dense arrays. What one document
// needs sits together in one record: a posting list visits documents in
// no order the cache can follow, and one line per document beats six.
struct ScoreScratch {
  struct Doc {
    double acc = 0;          // the document's score so far
    double word = 0;         // Relevance: the current word's whole-term part
    double best = 0;         // Relevance: the current word's best completion
    uint32_t stamp = 0;      // acc and mask are valid when equal to gen
    uint32_t bestStamp = 0;  // word and best are valid when equal to bestGen
    uint32_t mask = 0;       // Relevance: the query words the document holds
  };
  std::vector<Doc> docs;            // by document slot
  std::vector<uint32_t> termStamp;  // by term id
  std::vector<uint32_t> touched;    // slots entered this call
  std::vector<uint32_t> lookup;     // term ids to score
  std::vector<uint32_t> reached;    // Relevance: slots the current word reached
  std::vector<Ranked> ranked;       // Relevance: the documents to select from
  std::vector<std::pair<std::size_t, uint32_t>> completionOrder;  // Relevance: postings, term
  std::vector<double> coverage;     // Relevance: factor per set of words held, -1 until known
  // Relevance: the terms of words whose every whole term has an idf of 0,
  // marked in documents after the other words (see there).
  struct Deferred {
    uint32_t bit;
    uint32_t term;
    bool scored;  // an earlier word had reached the term
  };
  std::vector<Deferred> deferred;
  // Relevance: what one word reads (a range of planTerms), and the bound
  // on what it can add to a document's score.
  struct Plan {
    uint32_t bit = 0;
    std::size_t begin = 0, end = 0;
    std::size_t postings = 0;
    double shared = 0;  // the completions' idf
    bool completions = false;
    double bound = 0;
  };
  struct PlanTerm {
    uint32_t term;
    bool scored;      // an earlier word in the query scores it
    bool completion;  // a completion of the word, not the word itself
  };
  std::vector<Plan> plans;
  std::vector<PlanTerm> planTerms;
  std::vector<std::size_t> planOrder;
  std::vector<double> lowerBounds;
  uint32_t bestGen = 0;
  uint32_t gen = 0;

  uint32_t begin(std::size_t slots, std::size_t terms) {
    if (docs.size() < slots) docs.resize(slots);
    if (termStamp.size() < terms) termStamp.resize(terms, 0);
    if (++gen == 0) {  // wrapped: old stamps could collide
      for (Doc& d : docs) d.stamp = 0;
      std::fill(termStamp.begin(), termStamp.end(), 0);
      gen = 1;
    }
    touched.clear();
    lookup.clear();
    deferred.clear();
    return gen;
  }
  // A new word of Relevance: every document's word and best start at 0.
  void nextWord() {
    if (++bestGen == 0) {
      for (Doc& d : docs) d.bestStamp = 0;
      bestGen = 1;
    }
    reached.clear();
  }
};
thread_local ScoreScratch tlsScratch;

}  // namespace

ScoreMap topN(const ScoreMap& scores, int64_t n) {
  ScoreMap out;
  if (n <= 0 || scores.empty()) return out;
  std::vector<Ranked> kv;
  kv.reserve(scores.size());
  for (const auto& [id, s] : scores) kv.push_back({id, s});
  std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(n), kv.size());
  if (keep < kv.size()) {
    std::nth_element(kv.begin(), kv.begin() + static_cast<std::ptrdiff_t>(keep), kv.end(), better);
  }
  out.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) out.emplace(kv[i].id, kv[i].score);
  return out;
}

uint32_t BM25Index::lookup(std::string_view text) const {
  return dict_.find(std::hash<std::string_view>{}(text),
                    [&](uint32_t t) { return std::string_view(terms_[t].text) == text; });
}

void BM25Index::reserve(std::size_t n) {
  slotOf_.reserve(n);
  ids_.reserve(n);
  lengths_.reserve(n);
  docTerms_.reserve(n);
}

uint32_t BM25Index::internTerm(std::string_view text) {
  const uint64_t hash = std::hash<std::string_view>{}(text);
  if (uint32_t t = dict_.find(hash, [&](uint32_t t) { return std::string_view(terms_[t].text) == text; });
      t != detail::IdTable::kNone)
    return t;
  uint32_t t;
  if (!freeTerms_.empty()) {
    t = freeTerms_.back();
    freeTerms_.pop_back();
  } else {
    t = static_cast<uint32_t>(terms_.size());
    terms_.emplace_back();
  }
  Term& term = terms_[t];
  term.text.assign(text);
  term.hash = hash;
  term.live = true;
  dict_.insert(hash, t);
  pendingTerms_.push_back(t);
  return t;
}

// A term with no documents left leaves the dictionary at once; its id (and
// text, needed to keep sortedTerms_ searchable) is recycled after finalize.
void BM25Index::retireTerm(uint32_t t) {
  Term& term = terms_[t];
  dict_.erase(term.hash, t);
  term.live = false;
  std::vector<Posting>().swap(term.postings);
  retiredTerms_.push_back(t);
}

BM25Index::Counts BM25Index::countsOf(uint32_t term, const Posting& p) const {
  if (p.packed & kOverflow) return overflow_.at(overflowKey(term, p.slot));
  Counts c{};
  for (int f = 0; f < kNumFields; ++f) c[f] = (p.packed >> (4 * f)) & 0xF;
  return c;
}

void BM25Index::Add(const BM25Doc& doc) {
  if (contains(doc.id)) Remove(doc.id);
  normValid_ = false;

  uint32_t slot;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    slot = static_cast<uint32_t>(ids_.size());
    ids_.push_back(0);
    lengths_.emplace_back();
    docTerms_.emplace_back();
  }
  ids_[slot] = doc.id;
  Counts& len = lengths_[slot];
  len = {};

  // Count every token per field, collecting the distinct terms in order of
  // first appearance.
  std::vector<std::pair<uint32_t, Counts>>& entries = addEntries_;
  entries.clear();
  for (int f = 0; f < kNumFields; ++f) {
    ForEachToken(doc.fields[f], [&](std::string_view tok) {
      uint32_t t = internTerm(tok);
      if (t >= addPos_.size()) addPos_.resize(terms_.size(), -1);
      int32_t& pos = addPos_[t];
      if (pos < 0) {
        pos = static_cast<int32_t>(entries.size());
        entries.push_back({t, Counts{}});
      }
      ++entries[static_cast<std::size_t>(pos)].second[f];
      ++len[f];
    });
  }

  std::vector<uint32_t>& mine = docTerms_[slot];
  mine.clear();
  mine.reserve(entries.size());
  for (const auto& [t, counts] : entries) {
    addPos_[t] = -1;
    uint32_t packed = 0;
    bool small = true;
    for (int f = 0; f < kNumFields; ++f) {
      if (counts[f] > kNibbleMax) {
        small = false;
        break;
      }
      packed |= counts[f] << (4 * f);
    }
    if (!small) {
      packed = kOverflow;
      overflow_[overflowKey(t, slot)] = counts;
    }
    terms_[t].postings.push_back({slot, packed});
    mine.push_back(t);
  }
  for (int f = 0; f < kNumFields; ++f) lengthSum_[f] += len[f];
  slotOf_.emplace(doc.id, slot);
}

void BM25Index::Remove(int64_t id) {
  auto it = slotOf_.find(id);
  if (it == slotOf_.end()) return;
  normValid_ = false;
  uint32_t slot = it->second;
  for (uint32_t t : docTerms_[slot]) {
    std::vector<Posting>& ps = terms_[t].postings;
    auto p = std::find_if(ps.begin(), ps.end(), [slot](const Posting& x) { return x.slot == slot; });
    if (p != ps.end()) {
      if (p->packed & kOverflow) overflow_.erase(overflowKey(t, slot));
      *p = ps.back();
      ps.pop_back();
    }
    if (ps.empty()) retireTerm(t);
  }
  docTerms_[slot].clear();
  for (int f = 0; f < kNumFields; ++f) lengthSum_[f] -= lengths_[slot][f];
  lengths_[slot] = {};
  freeSlots_.push_back(slot);
  slotOf_.erase(it);
}

void BM25Index::RemoveMany(std::span<const int64_t> ids) {
  if (ids.size() <= 1) {
    for (int64_t id : ids) Remove(id);
    return;
  }
  auto [gone, slots] = detail::takeSlots(ids, slotOf_, ids_.size());
  if (slots.empty()) return;
  normValid_ = false;

  // Each affected term's postings are filtered once, however many of the
  // removed documents hold it.
  std::vector<char> seen(terms_.size(), 0);
  std::vector<uint32_t> affected;
  for (uint32_t slot : slots) {
    for (uint32_t t : docTerms_[slot]) {
      if (seen[t]) continue;
      seen[t] = 1;
      affected.push_back(t);
    }
  }
  for (uint32_t t : affected) {
    std::vector<Posting>& ps = terms_[t].postings;
    std::erase_if(ps, [&](const Posting& p) {
      if (!gone[p.slot]) return false;
      if (p.packed & kOverflow) overflow_.erase(overflowKey(t, p.slot));
      return true;
    });
    if (ps.empty()) retireTerm(t);
  }
  for (uint32_t slot : slots) {
    docTerms_[slot].clear();
    for (int f = 0; f < kNumFields; ++f) lengthSum_[f] -= lengths_[slot][f];
    lengths_[slot] = {};
    freeSlots_.push_back(slot);
  }
}

void BM25Index::finalize() {
  total_ = static_cast<int64_t>(slotOf_.size());
  if (total_ > 0) {
    for (int f = 0; f < kNumFields; ++f) {
      avgLen_[f] = static_cast<double>(lengthSum_[f]) / static_cast<double>(total_);
    }
  }
  syncSortedTerms();
  if (preparedWeights_) {
    const double avgdl = weightedAvgLen(*preparedWeights_);
    normOf_.resize(lengths_.size());
    for (std::size_t slot = 0; slot < lengths_.size(); ++slot)
      normOf_[slot] = lengthNorm(lengths_[slot], *preparedWeights_, avgdl);
    normValid_ = true;
  }
}

void BM25Index::PrepareWeights(const FieldWeights& weights) {
  preparedWeights_ = weights;
  normValid_ = false;
}

double BM25Index::weightedAvgLen(const FieldWeights& weights) const {
  double avgdl = 0;
  for (int f = 0; f < kNumFields; ++f) avgdl += weights[f] * avgLen_[f];
  return avgdl;
}

double BM25Index::lengthNorm(const Counts& len, const FieldWeights& weights, double avgdl) {
  double dl = 0;
  for (int f = 0; f < kNumFields; ++f) dl += weights[f] * static_cast<double>(len[f]);
  return avgdl > 0 ? kOneMinusB + kB * dl / avgdl : 1.0;
}

void BM25Index::syncSortedTerms() {
  auto byText = [this](uint32_t a, uint32_t b) { return terms_[a].text < terms_[b].text; };

  if (!retiredTerms_.empty()) {
    std::erase_if(sortedTerms_, [this](uint32_t t) { return !terms_[t].live; });
    std::erase_if(pendingTerms_, [this](uint32_t t) { return !terms_[t].live; });
    freeTerms_.insert(freeTerms_.end(), retiredTerms_.begin(), retiredTerms_.end());
    retiredTerms_.clear();
  }
  if (pendingTerms_.empty()) return;

  std::sort(pendingTerms_.begin(), pendingTerms_.end(), byText);
  if (pendingTerms_.size() <= kSmallTermBatch) {
    for (uint32_t t : pendingTerms_) {
      auto at = std::upper_bound(sortedTerms_.begin(), sortedTerms_.end(), t, byText);
      sortedTerms_.insert(at, t);
    }
  } else {
    auto mid = sortedTerms_.insert(sortedTerms_.end(), pendingTerms_.begin(), pendingTerms_.end());
    std::inplace_merge(sortedTerms_.begin(), mid, sortedTerms_.end(), byText);
  }
  pendingTerms_.clear();
}

void BM25Index::collectTerms(std::string_view term, bool prefix, std::vector<uint32_t>& out) const {
  if (!prefix) {
    if (uint32_t t = lookup(term); t != detail::IdTable::kNone) out.push_back(t);
    return;
  }
  const std::size_t start = out.size();
  auto first = std::lower_bound(
      sortedTerms_.begin(), sortedTerms_.end(), term,
      [this](uint32_t t, std::string_view v) { return std::string_view(terms_[t].text) < v; });
  for (auto it = first; it != sortedTerms_.end(); ++it) {
    const Term& x = terms_[*it];
    if (!x.text.starts_with(term)) break;
    if (x.live) out.push_back(*it);
  }
  // Terms added since the last finalize are not sorted in yet; keep the
  // expansion in byte order all the same.
  const std::size_t sortedEnd = out.size();
  for (uint32_t t : pendingTerms_) {
    const Term& x = terms_[t];
    if (x.live && x.text.starts_with(term)) out.push_back(t);
  }
  if (out.size() != sortedEnd) {
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
              [this](uint32_t a, uint32_t b) { return terms_[a].text < terms_[b].text; });
  }
}

std::vector<std::string> BM25Index::termsFor(std::string_view term, bool prefix) const {
  std::vector<uint32_t> ids;
  collectTerms(term, prefix, ids);
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (uint32_t t : ids) out.push_back(terms_[t].text);
  return out;
}

std::optional<ScoreMap> BM25Index::Score(std::span<const std::string> terms,
                                         std::span<const std::string> aliases, const FieldWeights& weights,
                                         int64_t limit) const {
  if (total_ == 0 || (terms.empty() && aliases.empty())) return std::nullopt;

  ScoreScratch& s = tlsScratch;
  const uint32_t gen = s.begin(ids_.size(), terms_.size());

  // Only the last query word is taken as a prefix: it is the one still
  // being typed.
  for (std::size_t i = 0; i < terms.size(); ++i) {
    collectTerms(terms[i], i + 1 == terms.size(), s.lookup);
  }
  for (const std::string& a : aliases) collectTerms(a, false, s.lookup);
  if (s.lookup.empty()) return std::nullopt;

  const double avgdl = weightedAvgLen(weights);
  const bool cached = normValid_ && preparedWeights_ && *preparedWeights_ == weights;
  const double N = static_cast<double>(total_);

  for (uint32_t t : s.lookup) {
    if (s.termStamp[t] == gen) continue;  // each distinct term counts once
    s.termStamp[t] = gen;

    const std::vector<Posting>& ps = terms_[t].postings;
    const double n = static_cast<double>(ps.size());
    double idf = std::log((N - n + 0.5) / (n + 0.5));
    // Negative idf is raised to 0. NaN (only possible if Score runs before
    // finalize, with more postings than documents counted) is treated alike
    // so no NaN ever reaches a reply.
    if (!(idf > 0)) idf = 0;

    for (const Posting& p : ps) {
      double tf = 0;
      if (p.packed & kOverflow) {
        const Counts& c = overflow_.at(overflowKey(t, p.slot));
        for (int f = 0; f < kNumFields; ++f) {
          if (c[f] != 0) tf += weights[f] * static_cast<double>(c[f]);
        }
      } else {
        for (int f = 0; f < kNumFields; ++f) {
          uint32_t c = (p.packed >> (4 * f)) & 0xF;
          if (c != 0) tf += weights[f] * static_cast<double>(c);
        }
      }
      if (tf == 0) continue;

      const double K = cached ? normOf_[p.slot] : lengthNorm(lengths_[p.slot], weights, avgdl);
      double inc = kK1Plus1 * tf * idf / (kK1 * K + tf);

      ScoreScratch::Doc& d = s.docs[p.slot];
      if (d.stamp != gen) {
        d.stamp = gen;
        d.acc = 0;
        s.touched.push_back(p.slot);
      }
      d.acc += inc;
    }
  }

  std::size_t keep = s.touched.size();
  if (limit > 0 && s.touched.size() > static_cast<std::size_t>(limit)) {
    keep = static_cast<std::size_t>(limit);
    std::nth_element(s.touched.begin(), s.touched.begin() + static_cast<std::ptrdiff_t>(keep),
                     s.touched.end(), [&](uint32_t a, uint32_t b) {
                       return better({ids_[a], s.docs[a].acc}, {ids_[b], s.docs[b].acc});
                     });
  }
  ScoreMap out;
  out.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) {
    uint32_t slot = s.touched[i];
    out.emplace(ids_[slot], s.docs[slot].acc);
  }
  return out;
}

inline double BM25Index::weightedTF(uint32_t term, const Posting& p, const FieldWeights& weights) const {
  double tf = 0;
  if (p.packed & kOverflow) {
    const Counts& c = overflow_.at(overflowKey(term, p.slot));
    for (int f = 0; f < kNumFields; ++f)
      if (c[f] != 0) tf += weights[f] * static_cast<double>(c[f]);
  } else {
    for (int f = 0; f < kNumFields; ++f) {
      uint32_t c = (p.packed >> (4 * f)) & 0xF;
      if (c != 0) tf += weights[f] * static_cast<double>(c);
    }
  }
  return tf;
}

std::optional<ScoreMap> BM25Index::Relevance(std::span<const QueryWord> words, const FieldWeights& weights,
                                             int64_t limit) const {
  if (total_ == 0 || words.empty()) return std::nullopt;
  ScoreScratch& s = tlsScratch;
  const uint32_t gen = s.begin(ids_.size(), terms_.size());
  const double avgdl = weightedAvgLen(weights);
  const bool cached = normValid_ && preparedWeights_ && *preparedWeights_ == weights;
  const double N = static_cast<double>(total_);
  auto idfOf = [&](uint32_t t) {
    const double n = static_cast<double>(terms_[t].postings.size());
    const double idf = std::log((N - n + 0.5) / (n + 0.5));
    return idf > 0 ? idf : 0.0;
  };
  auto enter = [&](uint32_t slot) -> ScoreScratch::Doc& {
    ScoreScratch::Doc& d = s.docs[slot];
    if (d.stamp != gen) {
      d.stamp = gen;
      d.acc = 0;
      d.mask = 0;
      s.touched.push_back(slot);
    }
    return d;
  };
  // A posting list visits documents in no order the cache can follow:
  // their scratch records and length norms are fetched a few postings
  // ahead.
  auto prefetchAhead = [&](const std::vector<Posting>& ps, std::size_t i) {
    if (i + kPrefetchPostings >= ps.size()) return;
    const uint32_t slot = ps[i + kPrefetchPostings].slot;
    __builtin_prefetch(&s.docs[slot]);
    if (cached) __builtin_prefetch(&normOf_[slot]);
  };
  auto increment = [&](uint32_t t, const Posting& p, double idf) {
    const double tf = weightedTF(t, p, weights);
    if (tf == 0) return -1.0;
    const double K = cached ? normOf_[p.slot] : lengthNorm(lengths_[p.slot], weights, avgdl);
    return kK1Plus1 * tf * idf / (kK1 * K + tf);
  };

  // First, in query order, what each word reads: its whole terms (the
  // word and its aliases) and its completions within the budget. A term
  // two words reach is scored by the first of them in query order; the
  // other only marks the documents it reaches.
  std::vector<double> wordIdf;  // coverage weight per counted word
  std::vector<std::string_view> seenWords;
  std::vector<uint32_t> completions;
  std::vector<ScoreScratch::Plan>& plans = s.plans;
  std::vector<ScoreScratch::PlanTerm>& planTerms = s.planTerms;
  plans.clear();
  planTerms.clear();
  uint32_t deferredBits = 0;
  bool any = false;
  for (const QueryWord& w : words) {
    if (wordIdf.size() >= kMaxQueryWords) break;
    if (std::find(seenWords.begin(), seenWords.end(), std::string_view(w.text)) != seenWords.end()) continue;
    seenWords.push_back(w.text);
    const uint32_t bit = 1u << wordIdf.size();

    s.lookup.clear();
    collectTerms(w.text, false, s.lookup);
    for (const std::string& a : w.aliases) collectTerms(a, false, s.lookup);
    double idfW = 0;
    for (uint32_t t : s.lookup) idfW = std::max(idfW, idfOf(t));
    // A word in half of the documents or more (`a`, `the` in a large
    // vault) adds 0 to every score and only marks which documents hold
    // it. That mark is set after the other words, and then only in the
    // documents they scored, when those are enough to fill the result:
    // the others would score 0. The word's postings are a large share of
    // a long query's work.
    if (!w.prefix && !s.lookup.empty() && idfW == 0) {
      for (uint32_t t : s.lookup) {
        s.deferred.push_back({bit, t, s.termStamp[t] == gen});
        s.termStamp[t] = gen;
      }
      any = true;
      deferredBits |= bit;
      wordIdf.push_back(kMinCoverageIdf);
      continue;
    }
    ScoreScratch::Plan plan{bit, planTerms.size()};
    double wholeIdf = 0;  // what the word's unscored whole terms can give
    for (uint32_t t : s.lookup) {
      const bool scored = s.termStamp[t] == gen;  // reached by an earlier word
      s.termStamp[t] = gen;
      planTerms.push_back({t, scored, false});
      if (!scored) wholeIdf += idfOf(t);
      plan.postings += terms_[t].postings.size();
      any = true;
    }
    bool counted = !s.lookup.empty();

    // Completions of the word being typed: most common first, within the
    // budget; a document keeps its best one. They share one idf, that of
    // the most common completion, so a completion weighs by how often the
    // document holds it, not by how rare it is in the vault: otherwise the
    // rarest completion (`wget2` for `wge`, `httpflow` for `htt`) wins and
    // fills the candidates ahead of the common word the user is typing.
    if (w.prefix) {
      completions.clear();
      collectTerms(w.text, true, completions);
      std::erase_if(completions, [&](uint32_t t) { return terms_[t].text == w.text; });
      // Most common first, then lower term id, until the budget is spent. A
      // short prefix has thousands of completions, of which the budget reads
      // a few: only the most common ones, whose postings together fill the
      // budget, are kept and ordered. They are picked by the bit width of
      // their sizes, so the kept set may hold more than the reading takes,
      // never less: once they are all read, the budget is spent and the
      // next completion stops the reading.
      std::vector<std::pair<std::size_t, uint32_t>>& order = s.completionOrder;
      order.clear();
      std::array<std::size_t, 65> byWidth{};  // postings per bit width of a size
      std::size_t all = 0;
      for (uint32_t t : completions) {
        const std::size_t n = terms_[t].postings.size();
        order.push_back({n, t});
        byWidth[static_cast<std::size_t>(std::bit_width(n))] += n;
        all += n;
      }
      if (all > kExpansionPostingBudget) {
        std::size_t width = byWidth.size() - 1, above = 0;
        while (width > 0 && above + byWidth[width] < kExpansionPostingBudget) above += byWidth[width--];
        std::erase_if(order, [&](const std::pair<std::size_t, uint32_t>& x) {
          return static_cast<std::size_t>(std::bit_width(x.first)) < width;
        });
      }
      std::sort(order.begin(), order.end(),
                [](const std::pair<std::size_t, uint32_t>& a, const std::pair<std::size_t, uint32_t>& b) {
                  return a.first != b.first ? a.first > b.first : a.second < b.second;
                });
      std::size_t budget = kExpansionPostingBudget;
      for (const auto& [size, t] : order) {
        if (size > budget && budget < kExpansionPostingBudget) break;  // the first is always read
        budget -= std::min(budget, size);
        counted = true;
        any = true;
        const bool scored = s.termStamp[t] == gen;
        s.termStamp[t] = gen;
        planTerms.push_back({t, scored, true});
        plan.postings += size;
      }
      if (!order.empty()) {
        plan.shared = idfOf(order.front().second);
        plan.completions = true;
        if (s.lookup.empty()) idfW = std::max(idfW, plan.shared);
      }
    }
    plan.end = planTerms.size();
    // No posting gives more than k1 + 1 times its idf: the saturated tf
    // stays below 1.
    plan.bound = kK1Plus1 * std::max(wholeIdf, plan.completions ? plan.shared * kExpansionWeight : 0.0);
    plans.push_back(plan);
    // A word the index does not hold at all lowers no document's coverage.
    wordIdf.push_back(counted ? std::max(idfW, kMinCoverageIdf) : 0.0);
  }
  if (!any) return std::nullopt;

  double whole = 0;
  for (double x : wordIdf) whole += x;
  // The coverage factor depends on the set of words a document holds
  // alone: worked out once per set (while the sets fit a small table).
  const bool covered = wordIdf.size() > 1 && whole > 0;
  const bool tabled = wordIdf.size() <= kCoverageTableWords;
  if (covered && tabled) s.coverage.assign(std::size_t{1} << wordIdf.size(), -1.0);
  auto coverage = [&](uint32_t mask) {
    if (!covered) return 1.0;
    auto compute = [&] {
      double held = 0;
      for (std::size_t i = 0; i < wordIdf.size(); ++i)
        if (mask & (1u << i)) held += wordIdf[i];
      return std::pow(held / whole, kCoveragePower);
    };
    if (!tabled) return compute();
    double& f = s.coverage[mask];
    if (f < 0) f = compute();
    return f;
  };

  // Then the words, the rarest (highest bound) first. Once enough
  // documents are sure to score above anything the words still to come
  // could give a document none has reached yet, those words only add to
  // the documents already reached: the common words' long posting lists
  // then cost a check per posting instead of a score and a new entry.
  // A small vault's lists are short whatever the order: its words are
  // read in query order, so each score is summed exactly as the words
  // come.
  std::vector<std::size_t>& byBound = s.planOrder;
  byBound.resize(plans.size());
  for (std::size_t i = 0; i < plans.size(); ++i) byBound[i] = i;
  if (total_ >= kRarestFirstDocs)
    std::sort(byBound.begin(), byBound.end(), [&](std::size_t a, std::size_t b) {
      return plans[a].bound != plans[b].bound ? plans[a].bound > plans[b].bound : a < b;
    });
  // Whether a document none of the words before the k-th has reached can
  // no longer be among the limit best: what the words from the k-th on
  // could give it, at the coverage of all of them, is below the limit-th
  // best of what the documents reached so far already have (they only
  // gain from here). A sample of those documents serves: its limit-th
  // best is no higher than that of all of them.
  auto cannotEnter = [&](std::size_t k) {
    double bound = 0;
    uint32_t mask = deferredBits;
    for (std::size_t j = k; j < byBound.size(); ++j) {
      bound += plans[byBound[j]].bound;
      mask |= plans[byBound[j]].bit;
    }
    bound *= coverage(mask) * (1 + kBoundSlack);
    std::vector<double>& have = s.lowerBounds;
    have.clear();
    const std::size_t n = std::min(s.touched.size(), kBoundSample);
    if (n < static_cast<std::size_t>(limit)) return false;
    for (std::size_t i = 0; i < n; ++i) {
      const ScoreScratch::Doc& d = s.docs[s.touched[i]];
      have.push_back(d.acc * coverage(d.mask));
    }
    const auto nth = have.begin() + (limit - 1);
    std::nth_element(have.begin(), nth, have.end(), std::greater<>());
    return *nth > bound;
  };
  bool closed = false;  // no new documents from here on
  std::size_t checks = 0;
  for (std::size_t k = 0; k < byBound.size(); ++k) {
    const ScoreScratch::Plan& w = plans[byBound[k]];
    // A check reads up to kBoundSample documents: made only where the
    // postings it could spare outnumber them, a few times per search, and
    // not for queries too long for the coverage table (each document's
    // coverage would be worked out anew).
    if (!closed && checks < kMaxBoundChecks && (tabled || !covered) && limit > 0 &&
        s.touched.size() >= static_cast<std::size_t>(limit)) {
      std::size_t rest = 0;
      for (std::size_t j = k; j < byBound.size(); ++j) rest += plans[byBound[j]].postings;
      if (rest > std::min(s.touched.size(), kBoundSample)) {
        closed = cannotEnter(k);
        ++checks;
      }
    }
    s.nextWord();
    auto reach = [&](uint32_t slot) -> ScoreScratch::Doc& {
      ScoreScratch::Doc& d = s.docs[slot];
      if (d.bestStamp != s.bestGen) {
        d.bestStamp = s.bestGen;
        d.best = 0;
        d.word = 0;
        s.reached.push_back(slot);
      }
      return d;
    };
    for (std::size_t e = w.begin; e < w.end; ++e) {
      const ScoreScratch::PlanTerm& pt = planTerms[e];
      const std::vector<Posting>& ps = terms_[pt.term].postings;
      // The whole terms' full BM25; the completions' saturated tf alone,
      // the shared idf is applied below.
      const double idf = pt.completion ? 1.0 : idfOf(pt.term);
      for (std::size_t i = 0; i < ps.size(); ++i) {
        prefetchAhead(ps, i);
        const Posting& p = ps[i];
        if (closed && s.docs[p.slot].stamp != gen) continue;
        const double inc = pt.scored ? 0 : increment(pt.term, p, idf);
        if (inc < 0) continue;
        ScoreScratch::Doc& d = reach(p.slot);
        if (pt.completion) {
          d.best = std::max(d.best, inc);
        } else {
          d.word += inc;
        }
      }
    }
    if (w.completions)
      for (uint32_t slot : s.reached) s.docs[slot].best *= w.shared * kExpansionWeight;
    for (uint32_t slot : s.reached) {
      ScoreScratch::Doc& d = enter(slot);
      d.acc += std::max(d.word, d.best);
      d.mask |= w.bit;
    }
  }
  if (!s.deferred.empty()) {
    std::size_t positive = 0;
    for (uint32_t slot : s.touched) positive += s.docs[slot].acc > 0 ? 1 : 0;
    // Enough documents score above 0 to fill the result: one the other
    // words did not reach can only score 0 and is not entered.
    const bool enough = limit > 0 && positive >= static_cast<std::size_t>(limit);
    for (const ScoreScratch::Deferred& x : s.deferred) {
      const std::vector<Posting>& ps = terms_[x.term].postings;
      for (const Posting& p : ps) {
        if (enough && s.docs[p.slot].stamp != gen) continue;
        // As for a scored word: a posting no weighted field holds reaches
        // nothing, unless an earlier word scored the term.
        if (!x.scored && weightedTF(x.term, p, weights) == 0) continue;
        enter(p.slot).mask |= x.bit;
      }
    }
  }

  // Score and id side by side, so that the selection below reads one
  // array in order instead of two at random.
  std::vector<Ranked>& ranked = s.ranked;
  ranked.clear();
  ranked.reserve(s.touched.size());
  for (std::size_t i = 0; i < s.touched.size(); ++i) {
    // The documents lie in the order the words reached them, which the
    // cache cannot follow.
    if (i + kPrefetchPostings < s.touched.size()) {
      __builtin_prefetch(&s.docs[s.touched[i + kPrefetchPostings]]);
      __builtin_prefetch(&ids_[s.touched[i + kPrefetchPostings]]);
    }
    const uint32_t slot = s.touched[i];
    ScoreScratch::Doc& d = s.docs[slot];
    d.acc *= coverage(d.mask);
    if (d.acc > 0) ranked.push_back({ids_[slot], d.acc});
  }
  // Documents that score 0 (a word in most documents, or an idf of 0)
  // matter only when fewer score above it than the result holds.
  if (limit <= 0 || ranked.size() < static_cast<std::size_t>(limit))
    for (uint32_t slot : s.touched)
      if (const ScoreScratch::Doc& d = s.docs[slot]; !(d.acc > 0)) ranked.push_back({ids_[slot], d.acc});

  // The order is total (ids differ), so the best `limit` are the same
  // whatever the selection's own order. With many more documents than
  // places, one pass against the worst kept so far turns most away with a
  // single comparison.
  std::size_t keep = ranked.size();
  if (limit > 0 && ranked.size() > static_cast<std::size_t>(limit)) {
    keep = static_cast<std::size_t>(limit);
    const auto head = ranked.begin() + static_cast<std::ptrdiff_t>(keep);
    auto before = [](const Ranked& a, const Ranked& b) { return better(a, b); };  // inlined, unlike a pointer
    std::make_heap(ranked.begin(), head, before);  // the worst kept on top
    for (auto it = head; it != ranked.end(); ++it) {
      if (!before(*it, ranked.front())) continue;
      std::pop_heap(ranked.begin(), head, before);
      *(head - 1) = *it;
      std::push_heap(ranked.begin(), head, before);
    }
  }
  ScoreMap out;
  out.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) out.emplace(ranked[i].id, ranked[i].score);
  return out;
}

std::size_t BM25Index::postingSize(std::string_view term) const {
  const uint32_t t = lookup(term);
  return t == detail::IdTable::kNone ? 0 : terms_[t].postings.size();
}

uint32_t BM25Index::frequency(int64_t id, int field, std::string_view term) const {
  auto d = slotOf_.find(id);
  const uint32_t t = lookup(term);
  if (d == slotOf_.end() || t == detail::IdTable::kNone) return 0;
  for (const Posting& p : terms_[t].postings) {
    if (p.slot == d->second) return countsOf(t, p)[field];
  }
  return 0;
}

uint32_t BM25Index::fieldLength(int64_t id, int field) const {
  auto d = slotOf_.find(id);
  return d == slotOf_.end() ? 0 : lengths_[d->second][field];
}

}  // namespace qb
