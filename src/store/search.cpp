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

bool hasQuery(const SearchFilter& f) { return !TrimSpace(f.Query).empty(); }

bool hasStructuralFilter(const SearchFilter& f) {
  return !f.TagIDs.empty() || (!f.GroupScope.empty() && f.GroupScope != kScopeAll) || !f.Shells.empty() ||
         f.FavoritesOnly || (!f.Danger.empty() && f.Danger != kDangerAny);
}

int64_t effectiveLimit(const SearchFilter& f) { return f.Limit < 1 ? kDefaultSearchLimit : f.Limit; }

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
    r.pos = i;
    r.id = c.ID;
    r.favorite = c.IsFavorite;
    r.useCount = c.UseCount;
    r.lastUsed = &c.LastUsedAt;
    r.created = &c.CreatedAt;
    r.updated = &c.UpdatedAt;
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
  for (const SortRow& r : rows) out.push_back(&v.Commands[r.pos]);
  return out;
}

// Substring lookups per query: the first words only, so a long query does
// a bounded number of them (each yields at most CandidateCap ids).
constexpr size_t kMaxTrigramWords = 8;

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) DecodeRune(s, i);
  return n;
}

// The fuzzy score of a command, and whether one of its own tags gave it.
struct Fuzzy {
  double score = 0;
  bool fromTag = false;
};

Fuzzy fuzzyScore(const Store& s, const FuzzyQuery& q, const Command& c) {
  Fuzzy f{q.BestOf(c.Title, c.Text), false};
  for (int64_t id : c.TagIDs)
    if (const Tag* t = s.tagLocked(id)) {
      const double x = q.Similarity(t->Normalized);
      if (x > f.score || (x == f.score && x > 0)) f = {x, true};
    }
  return f;
}

// One candidate row on its way to becoming a hit.
struct Row {
  const Command* cmd;
  double bm25, fuzzy, frecency, score;
  bool fromTag;
  double name;  // share of a tool name the query covers as a fragment
  // The relevance index matched a query word in it. Its score can still be
  // 0: with one or two commands, or for a word in half of them or more,
  // every idf is 0.
  bool indexed = false;
};

// A query typed as a fragment of a tool name (ompose, ubectl): the largest
// share of the command's first word or of one of its tag names that the
// folded query covers as a substring, 0 when none contains it. Only for a
// one-word query of at least three code points.
double nameFragment(const Store& s, std::string_view ql, size_t qRunes, const Command& c, std::string& buf) {
  if (qRunes < 3 || ql.find(' ') != std::string_view::npos) return 0;
  double best = 0;
  auto consider = [&](std::string_view name) {
    if (name.size() < ql.size() || name.find(ql) == std::string_view::npos) return;
    size_t runes = 0;
    for (size_t i = 0; i < name.size(); ++runes) DecodeRune(name, i);
    best = std::max(best, static_cast<double>(qRunes) / static_cast<double>(std::max(runes, qRunes)));
  };
  // The first word of the command text, folded into buf.
  buf.clear();
  size_t i = 0;
  while (i < c.Text.size()) {
    size_t next = i;
    const char32_t r = DecodeRune(c.Text, next);
    if (IsSpace(r)) {
      if (!buf.empty()) break;
    } else {
      detail::appendFolded(buf, r);
    }
    i = next;
  }
  consider(buf);
  for (int64_t id : c.TagIDs)
    if (const Tag* t = s.tagLocked(id)) consider(t->Normalized);
  return best;
}

// Whether the folded query occurs in the folded text as whole words: at
// `at`, with no token character just before or just after it, so that a
// tool name does not count inside a longer name (curl in curlie).
bool wholeWordAt(std::string_view text, size_t at, size_t len) {
  auto joins = [&](size_t i, bool before) {
    if (before) {
      if (i == 0) return false;
      size_t j = i - 1;
      while (j > 0 && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) --j;
      size_t k = j;
      return isTokenRune(DecodeRune(text, k));
    }
    if (i >= text.size()) return false;
    size_t k = i;
    return isTokenRune(DecodeRune(text, k));
  };
  return !joins(at, true) && !joins(at + len, false);
}

bool containsWhole(std::string_view text, std::string_view q) {
  for (size_t at = text.find(q); at != std::string_view::npos; at = text.find(q, at + 1))
    if (wholeWordAt(text, at, q.size())) return true;
  return false;
}

}  // namespace

double Store::bestFuzzy(std::string_view foldedQuery, const Command& c) const {
  return fuzzyScore(*this, FuzzyQuery(foldedQuery), c).score;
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
  // Bounded work for very long queries: the ranking reads the first
  // kMaxQueryWords - 1 distinct words and the last word, the one still
  // being typed.
  const std::vector<std::string> tokens = Tokenize(q);
  std::vector<std::string> terms;
  for (const std::string& t : tokens) {
    if (terms.size() + 1 >= kMaxQueryWords) break;
    if (std::find(terms.begin(), terms.end(), t) == terms.end()) terms.push_back(t);
  }
  if (!tokens.empty() && std::find(terms.begin(), terms.end(), tokens.back()) == terms.end())
    terms.push_back(tokens.back());
  const std::vector<std::vector<std::string>> aliases = aliasesPerTerm(terms);

  // Candidates: the best documents by relevance and the trigram matches of
  // each word and alias of three or more code points, within the scope.
  std::vector<BM25Index::QueryWord> words;
  for (size_t i = 0; i < terms.size(); ++i) words.push_back({terms[i], terms[i] == tokens.back(), aliases[i]});
  const std::optional<ScoreMap> bm = bm25_.Relevance(words, w.fields(), w.CandidateCap);
  std::unordered_set<int64_t> pool;
  if (bm)
    for (const auto& [id, score] : *bm) pool.insert(id);
  std::unordered_set<std::string_view> looked;
  auto addMatches = [&](const std::string& entry) {
    if (runeCount(entry) < 3 || !looked.insert(entry).second) return;  // a repeat matches the same
    for (int64_t id : trgm_.Match(entry, w.CandidateCap)) pool.insert(id);
  };
  // With several words, a word the index holds whole already brings its
  // commands through relevance; only the others are looked up as fragments.
  for (size_t i = 0; i < words.size() && i < kMaxTrigramWords; ++i) {
    const bool whole = words.size() > 1 && bm25_.postingSize(words[i].text) > 0;
    if (whole) continue;
    addMatches(words[i].text);
    for (const std::string& a : words[i].aliases) addMatches(a);
  }
  auto outOfScope = [&](int64_t id) {
    const Command* c = commandLocked(id);
    return !c || !scope.admits(*c);
  };
  if (scope.active()) std::erase_if(pool, outOfScope);

  const std::string ql = FoldText(q);
  const FuzzyQuery fq(ql);
  std::vector<std::string> aliasNames;
  for (const auto& a : aliases) aliasNames.insert(aliasNames.end(), a.begin(), a.end());
  const ToolWords tools(terms, aliasNames);
  const Timestamp now = Now();
  // Typo tolerance over the whole vault: commands whose tool name is one
  // slip away from the query.
  auto addTypos = [&](std::unordered_set<int64_t>& into) {
    if (runeCount(ql) > kTypoMaxNameRunes) return;
    for (int64_t id : typoIndex().Probe(ql))
      if (!scope.active() || !outOfScope(id)) into.insert(id);
  };

  bool fallback = pool.empty();
  if (fallback) {
    // The first live commands in vault order (the scope applies after the
    // cap), and the tool names near the query anywhere in the vault.
    int64_t seen = 0;
    for (const Command& c : v_.Commands) {
      if (seen >= w.FallbackScanCap) break;
      if (!c.Live()) continue;
      ++seen;
      if (!scope.active() || scope.admits(c)) pool.insert(c.ID);
    }
    addTypos(pool);
    if (pool.empty()) return finish();
  }

  std::vector<Row> rows;
  double maxBM = 0, maxFrec = 0;
  const size_t qRunes = runeCount(ql);
  std::string nameBuf;
  // A row is a hit with some relevance, a fuzzy score at the cut-off, the
  // query as a fragment of its tool name, or a query word the index found
  // in it, even at an idf of 0 (otherwise a word that every command of a
  // small vault holds would find none of them).
  auto passes = [&](const Row& r) { return passesCutoff(r.bm25, r.fuzzy, w) || r.name > 0 || r.indexed; };
  auto scoreRows = [&] {
    rows.clear();
    rows.reserve(pool.size());
    maxBM = maxFrec = 0;
    for (int64_t id : pool) {
      const Command* c = commandLocked(id);
      if (!c || !c->Live()) continue;
      const Fuzzy fz = fuzzyScore(*this, fq, *c);
      Row r{c, 0, fz.score, decayed(c->LastUsedAt, now, c->FrecencyScore), 0, fz.fromTag,
            fallback ? 0.0 : nameFragment(*this, ql, qRunes, *c, nameBuf)};
      if (bm && !fallback)
        if (auto it = bm->find(id); it != bm->end()) {
          r.bm25 = it->second;
          r.indexed = true;
        }
      maxBM = std::max(maxBM, r.bm25);
      maxFrec = std::max(maxFrec, r.frecency);
      rows.push_back(r);
    }
  };
  scoreRows();
  if (!fallback && std::none_of(rows.begin(), rows.end(),
                                [&](const Row& r) { return passes(r); })) {
    // Every index candidate failed the fuzzy cut-off: a typo of a tool
    // name, most likely. Its near names take their place.
    std::unordered_set<int64_t> typos;
    addTypos(typos);
    if (!typos.empty()) {
      pool = std::move(typos);
      fallback = true;
      scoreRows();
    }
  }

  std::vector<Row> kept;
  kept.reserve(rows.size());
  std::string title, text;  // folded, reused from row to row
  for (Row& r : rows) {
    if (!passes(r)) continue;
    BlendInput in;
    in.bm25 = r.bm25;
    in.maxBM25 = maxBM;
    in.fuzzy = std::max(r.fuzzy, r.name);
    in.frecency = r.frecency;
    in.maxFrecency = maxFrec;
    in.favorite = r.cmd->IsFavorite;
    if (!fallback) {
      FoldInto(r.cmd->Title, title);
      FoldInto(r.cmd->Text, text);
      in.titlePrefix = title.starts_with(ql) && wholeWordAt(title, 0, ql.size());
      in.phrase = containsWhole(text, ql);
    }
    r.score = blendScore(in, fallback, w);
    if (!fallback) {
      double tool = 0;
      for (int64_t id : r.cmd->TagIDs)
        if (const Tag* t = tagLocked(id)) tool = std::max(tool, tools.Match(t->Normalized));
      r.score += tool * kToolNameWeight;
    }
    kept.push_back(r);
  }
  // Higher score first, then lower id; only the hits returned are copied.
  // In the fuzzy fallback, among equal scores a command whose own tag gave
  // the score comes first.
  auto better = [&](const Row& a, const Row& b) {
    if (a.score != b.score) return a.score > b.score;
    if (fallback && a.fromTag != b.fromTag) return a.fromTag;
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
