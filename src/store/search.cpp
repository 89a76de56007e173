// The ranked search over the store: structural scope, candidates from both
// indexes (or the fuzzy fallback scan), the score blend and the orders of
// the path without a query.
#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "base/text.hpp"
#include "search/fold.hpp"
#include "search/fuzzy.hpp"
#include "store/store.hpp"

namespace qb {

namespace {

// The structural tests of a filter, prepared once per search so that each
// command is tested without building a set of every id in scope.
class ScopeTest {
 public:
  ScopeTest(const Store& s, const SearchFilter& f) : s_(s), f_(f), active_(hasStructuralFilter(f)) {
    if (!active_) return;
    shells_.insert(f.Shells.begin(), f.Shells.end());
    tags_.insert(f.TagIDs.begin(), f.TagIDs.end());
    if (f.GroupScope == kScopeInGroup && f.IncludeSubgroup) {
      // An unknown project leaves the widest prefix: every filed command
      // whose project exists.
      const Group* g = s.groupLocked(f.GroupID);
      prefix_ = g ? g->Path : "/";
    }
  }

  // Whether a structural restriction is in force at all.
  bool active() const { return active_; }

  bool admits(const Command& c) const {
    if (!c.Live()) return false;
    if (!active_) return true;
    if (f_.GroupScope == kScopeInGroup) {
      if (!c.GroupID) return false;
      if (f_.IncludeSubgroup) {
        const Group* g = s_.groupLocked(*c.GroupID);
        if (!g || !g->Path.starts_with(prefix_)) return false;
      } else if (*c.GroupID != f_.GroupID) {
        return false;
      }
    } else if (f_.GroupScope == kScopeUngrouped && c.GroupID) {
      return false;
    }
    if (!shells_.empty() && !shells_.contains(c.Shell)) return false;
    if (f_.FavoritesOnly && !c.IsFavorite) return false;
    if (f_.Danger == kDangerousOnly && !c.IsDangerous) return false;
    if (f_.Danger == kSafeOnly && c.IsDangerous) return false;
    if (!tags_.empty()) {
      size_t n = 0;
      for (int64_t id : c.TagIDs) n += tags_.contains(id) ? 1 : 0;
      if (f_.TagMode == kTagModeAnd ? n != tags_.size() : n < 1) return false;
    }
    return true;
  }

 private:
  const Store& s_;
  const SearchFilter& f_;
  bool active_;
  std::unordered_set<std::string> shells_;
  std::unordered_set<int64_t> tags_;
  std::string prefix_;
};

// The live commands that admit() lets through, in vault order, sorted by the
// filter's key and cut to its limit.
template <class Admit>
std::vector<const Command*> orderWithoutQuery(const Vault& v, const SearchFilter& f, Admit admit) {
  const bool needFrecency = sortNeedsFrecency(f.Sort);
  const bool needTitles = sortNeedsTitles(f.Sort);
  const Timestamp now = Now();
  std::vector<SortRow> rows;
  for (size_t i = 0; i < v.Commands.size(); ++i) {
    const Command& c = v.Commands[i];
    if (!c.Live() || !admit(c)) continue;
    SortRow& r = rows.emplace_back();
    r.cmd = &c;
    r.pos = i;
    if (needFrecency) r.frecency = decayed(c.LastUsedAt, now, c.FrecencyScore);
    if (needTitles) {
      // For ASCII, lower case and simple case folding agree: a-z for A-Z.
      if (std::all_of(c.Title.begin(), c.Title.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
        r.lowerTitle = c.Title;
        for (char& ch : r.lowerTitle)
          if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        r.foldedTitle = r.lowerTitle;
      } else {
        r.lowerTitle = ToLowerText(c.Title);
        r.foldedTitle = CaseFoldText(c.Title);
      }
    }
  }
  sortRows(rows, f.Sort, effectiveLimit(f));
  std::vector<const Command*> out;
  out.reserve(rows.size());
  for (const SortRow& r : rows) out.push_back(r.cmd);
  return out;
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) DecodeRune(s, i);
  return n;
}

double fuzzyScore(const Store& s, const FuzzyQuery& q, const Command& c) {
  double best = q.BestOf(c.Title, c.Text);
  for (int64_t id : c.TagIDs)
    if (const Tag* t = s.tagLocked(id)) best = std::max(best, q.Similarity(t->Normalized));
  return best;
}

// One candidate row on its way to becoming a hit.
struct Row {
  const Command* cmd;
  double bm25, fuzzy, frecency, score;
};

}  // namespace

double Store::bestFuzzy(std::string_view foldedQuery, const Command& c) const {
  return fuzzyScore(*this, FuzzyQuery(foldedQuery), c);
}

std::pair<std::unordered_set<int64_t>, bool> Store::scopedIDs(const SearchFilter& f) const {
  ScopeTest scope(*this, f);
  std::unordered_set<int64_t> ids;
  if (!scope.active()) return {std::move(ids), false};
  for (const Command& c : v_.Commands)
    if (scope.admits(c)) ids.insert(c.ID);
  return {std::move(ids), true};
}

std::vector<Command> Store::sortedWithoutQuery(const SearchFilter& f, const std::unordered_set<int64_t>& scope,
                                               bool inForce) const {
  std::vector<Command> out;
  for (const Command* c :
       orderWithoutQuery(v_, f, [&](const Command& c) { return !inForce || scope.contains(c.ID); }))
    out.push_back(*c);
  return out;
}

SearchHit Store::decorate(SearchHit h) const {
  h.GroupName.clear();
  if (h.Cmd.GroupID)
    if (const Group* g = groupLocked(*h.Cmd.GroupID)) h.GroupName = g->PathNames;
  h.TagNames = tagNames(h.Cmd);
  return h;
}

SearchResult Store::Search(const SearchFilter& f, int64_t seq) const {
  const auto start = std::chrono::steady_clock::now();
  std::shared_lock lk(mu);
  const SearchWeights& w = DefaultWeights;
  SearchResult res;
  res.Seq = seq;
  auto finish = [&] {
    res.ElapsedMicro = micros(start);
    return std::move(res);
  };

  const int64_t limit = effectiveLimit(f);
  const ScopeTest scope(*this, f);
  auto admits = [&](const Command& c) { return scope.admits(c); };
  if (scope.active() && std::none_of(v_.Commands.begin(), v_.Commands.end(), admits)) return finish();

  if (!hasQuery(f)) {
    for (const Command* c : orderWithoutQuery(v_, f, admits)) {
      SearchHit h;
      h.Cmd = *c;
      res.Hits.push_back(decorate(std::move(h)));
    }
    res.TotalCandidates = static_cast<int64_t>(res.Hits.size());
    return finish();
  }

  const std::string q = TrimSpace(f.Query);
  const std::vector<std::string> terms = Tokenize(q);
  const std::vector<std::string> aliases = expandAliases(terms);

  // Candidates: the best BM25 documents and every trigram match of each
  // term and alias of three or more code points, within the scope.
  const std::optional<ScoreMap> bm = bm25_.Score(terms, aliases, w.fields(), w.CandidateCap);
  std::unordered_set<int64_t> pool;
  if (bm)
    for (const auto& [id, score] : *bm) pool.insert(id);
  std::unordered_set<std::string_view> looked;
  auto addMatches = [&](const std::string& entry) {
    if (runeCount(entry) < 3 || !looked.insert(entry).second) return;  // a repeat matches the same
    for (int64_t id : trgm_.Match(entry, w.CandidateCap)) pool.insert(id);
  };
  for (const std::string& t : terms) addMatches(t);
  for (const std::string& a : aliases) addMatches(a);
  if (scope.active()) {
    std::erase_if(pool, [&](int64_t id) {
      const Command* c = commandLocked(id);
      return !c || !scope.admits(*c);
    });
  }

  const bool fallback = pool.empty();
  if (fallback) {
    // The first live commands in vault order; the scope applies after the cap.
    int64_t seen = 0;
    for (const Command& c : v_.Commands) {
      if (seen >= w.FallbackScanCap) break;
      if (!c.Live()) continue;
      ++seen;
      if (!scope.active() || scope.admits(c)) pool.insert(c.ID);
    }
    if (pool.empty()) return finish();
  }

  const std::string ql = FoldText(q);
  const FuzzyQuery fq(ql);
  const Timestamp now = Now();
  std::vector<Row> rows;
  rows.reserve(pool.size());
  double maxBM = 0, maxFrec = 0;
  for (int64_t id : pool) {
    const Command* c = commandLocked(id);
    if (!c || !c->Live()) continue;
    Row r{c, 0, fuzzyScore(*this, fq, *c), decayed(c->LastUsedAt, now, c->FrecencyScore), 0};
    if (bm)
      if (auto it = bm->find(id); it != bm->end()) r.bm25 = it->second;
    maxBM = std::max(maxBM, r.bm25);
    maxFrec = std::max(maxFrec, r.frecency);
    rows.push_back(r);
  }

  std::vector<Row> kept;
  kept.reserve(rows.size());
  for (Row& r : rows) {
    if (!passesCutoff(r.bm25, r.fuzzy, w)) continue;
    BlendInput in;
    in.bm25 = r.bm25;
    in.maxBM25 = maxBM;
    in.fuzzy = r.fuzzy;
    in.frecency = r.frecency;
    in.maxFrecency = maxFrec;
    in.favorite = r.cmd->IsFavorite;
    if (!fallback) {
      in.titlePrefix = FoldText(r.cmd->Title).starts_with(ql);
      in.phrase = FoldText(r.cmd->Text).find(ql) != std::string::npos;
    }
    r.score = blendScore(in, fallback, w);
    kept.push_back(r);
  }
  // Higher score first, then lower id; only the hits returned are copied.
  auto better = [](const Row& a, const Row& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.cmd->ID < b.cmd->ID;
  };
  const size_t n = std::min(kept.size(), static_cast<size_t>(limit));
  std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(n), kept.end(), better);
  res.Hits.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    SearchHit h;
    h.Cmd = *kept[i].cmd;
    h.Score = kept[i].score;
    h.BM25Component = kept[i].bm25;
    h.FuzzyComponent = kept[i].fuzzy;
    h.FrecencyComponent = kept[i].frecency;
    res.Hits.push_back(decorate(std::move(h)));
  }
  res.TotalCandidates = static_cast<int64_t>(pool.size());
  res.UsedFallback = fallback;
  return finish();
}

}  // namespace qb
