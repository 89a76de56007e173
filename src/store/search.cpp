// The ranked search over the store: structural scope, candidates from both
// indexes (or the fuzzy fallback scan), the score blend and the orders of
// the path without a query.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include "base/text.hpp"
#include "search/fold.hpp"
#include "search/fuzzy.hpp"
#include "search/hash_table.hpp"
#include "store/explain.hpp"
#include "store/store.hpp"

namespace qb {

bool hasQuery(const SearchFilter& f) { return !TrimSpace(f.Query).empty(); }

bool hasStructuralFilter(const SearchFilter& f) {
  return !f.TagIDs.empty() || (!f.GroupScope.empty() && f.GroupScope != kScopeAll) || !f.Shells.empty() ||
         f.FavoritesOnly || (!f.Danger.empty() && f.Danger != kDangerAny);
}

int64_t effectiveLimit(const SearchFilter& f) { return f.Limit < 1 ? kDefaultSearchLimit : f.Limit; }

int64_t effectiveOffset(const SearchFilter& f) { return f.Offset < 0 ? 0 : f.Offset; }

namespace {

// The page of hits a filter asks for, [first, end) of the whole ranked
// list: everything before `end` has to be ordered, only the page is copied.
struct Page {
  size_t first = 0;
  size_t end = 0;
};

Page pageOf(const SearchFilter& f) {
  const auto offset = static_cast<uint64_t>(effectiveOffset(f));
  const auto limit = static_cast<uint64_t>(effectiveLimit(f));
  const uint64_t cap = std::numeric_limits<size_t>::max();
  return {static_cast<size_t>(std::min(offset, cap)), static_cast<size_t>(std::min(offset + limit, cap))};
}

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
// filter's key and cut to the end of its page; *total, when given, receives
// how many there were before the cut.
template <class Admit>
std::vector<const Command*> orderWithoutQuery(const Vault& v, const SearchFilter& f, Admit admit,
                                              size_t* total = nullptr) {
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
      if (std::all_of(c.Title.begin(), c.Title.end(),
                      [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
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
  if (total) *total = rows.size();
  sortRows(rows, f.Sort, static_cast<int64_t>(std::min<size_t>(pageOf(f).end, INT64_MAX)));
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

// tagSimilarity(id, floor): the similarity of the query with that tag's
// name, or below floor when it is under floor, or nothing for an unknown
// tag.
template <class TagSimilarity>
Fuzzy fuzzyScore(const FuzzyQuery& q, const Command& c, TagSimilarity&& tagSimilarity) {
  Fuzzy f{q.BestOf(c.Title, c.Text), false};
  for (int64_t id : c.TagIDs)
    if (const std::optional<double> x = tagSimilarity(id, f.score))
      if (*x > f.score || (*x == f.score && *x > 0)) f = {*x, true};
  return f;
}

Fuzzy fuzzyScore(const Store& s, const FuzzyQuery& q, const Command& c) {
  return fuzzyScore(q, c, [&](int64_t id, double floor) -> std::optional<double> {
    const Tag* t = s.tagLocked(id);
    if (!t) return std::nullopt;
    return q.Similarity(t->Normalized, floor);
  });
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
  double learned = 0;  // LearnedQuery::Score
  double tool = 0;     // how fully the query names one of its tags
  bool exactTool = false;  // the whole query is one of its tool names
  bool titlePrefix = false, phrase = false;
};

// A query typed as a fragment of a tool name (ompose, ubectl): the largest
// share of the command's first word or of one of its tag names that the
// folded query covers as a substring, 0 when none contains it. Only for a
// one-word query of at least three code points.
// The share of name that ql (of qRunes code points) covers when name
// contains it, else 0.
double fragmentShare(std::string_view ql, size_t qRunes, std::string_view name) {
  if (name.size() < ql.size() || name.find(ql) == std::string_view::npos) return 0;
  size_t runes = 0;
  for (size_t i = 0; i < name.size(); ++runes) DecodeRune(name, i);
  return static_cast<double>(qRunes) / static_cast<double>(std::max(runes, qRunes));
}

// The share of the first word of the last command text nameFragment read,
// with that text up to the word's end: a tool's commands sit side by side
// among the candidates and mostly begin with the same word.
struct FirstWordMemo {
  std::string raw;
  double share = 0;
  bool valid = false;
};

// tagShare(id): fragmentShare of that tag's name (0 for an unknown tag).
template <class TagShare>
double nameFragment(std::string_view ql, size_t qRunes, const Command& c, FirstWordMemo& memo,
                    std::string& buf, TagShare&& tagShare) {
  if (qRunes < 3 || ql.find(' ') != std::string_view::npos) return 0;
  const std::string_view text = c.Text;
  // The same text up to the remembered word's end, followed by white space
  // or nothing, holds the same first word.
  bool same = memo.valid && text.starts_with(memo.raw);
  if (same && text.size() > memo.raw.size()) {
    size_t next = memo.raw.size();
    same = detail::isSpaceRune(DecodeRune(text, next));
  }
  if (!same) {
    // The first word of the command text, folded into buf.
    buf.clear();
    size_t i = 0;
    while (i < text.size()) {
      size_t next = i;
      const char32_t r = DecodeRune(text, next);
      if (detail::isSpaceRune(r)) {
        if (!buf.empty()) break;
      } else {
        detail::appendFolded(buf, r);
      }
      i = next;
    }
    memo.raw.assign(text.substr(0, i));
    memo.share = fragmentShare(ql, qRunes, buf);
    memo.valid = !buf.empty();
  }
  double best = memo.share;
  for (int64_t id : c.TagIDs) best = std::max(best, tagShare(id));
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

// The folded start of s: whole code points until more than n bytes (or all
// of s), enough to tell whether it starts with an n-byte folded text and
// what follows that.
void foldPrefix(std::string_view s, size_t n, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size() && out.size() <= n;) detail::foldNext(s, i, out);
}

bool containsWhole(std::string_view text, std::string_view q) {
  for (size_t at = text.find(q); at != std::string_view::npos; at = text.find(q, at + 1))
    if (wholeWordAt(text, at, q.size())) return true;
  return false;
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// containsWhole(FoldText(text), foldedQuery) without folding the text when
// both are ASCII: folding then only lowers letters, byte for byte, and
// keeps every token character a token character. buf: space to fold into
// otherwise.
bool phraseIn(std::string_view text, std::string_view foldedQuery, std::string& buf) {
  const size_t n = foldedQuery.size();
  if (n == 0 || !isAscii(foldedQuery) || !isAscii(text)) {
    FoldInto(text, buf);
    return containsWhole(buf, foldedQuery);
  }
  const auto& fold = detail::kAscii.folded;
  const auto& token = detail::kAscii.token;
  auto low = [&](size_t i) { return fold[static_cast<unsigned char>(text[i])]; };
  for (size_t at = 0; at + n <= text.size(); ++at) {
    if (low(at) != foldedQuery[0]) continue;
    size_t k = 1;
    while (k < n && low(at + k) == foldedQuery[k]) ++k;
    if (k < n) continue;
    const bool joinsBefore = at > 0 && token[static_cast<unsigned char>(text[at - 1])];
    const bool joinsAfter = at + n < text.size() && token[static_cast<unsigned char>(text[at + n])];
    if (!joinsBefore && !joinsAfter) return true;
  }
  return false;
}

}  // namespace

double Store::bestFuzzyLocked(std::string_view foldedQuery, const Command& c) const {
  return fuzzyScore(*this, FuzzyQuery(foldedQuery), c).score;
}

std::pair<std::unordered_set<int64_t>, bool> Store::scopedIDsLocked(const SearchFilter& f) const {
  ScopeTest scope(*this, f);
  std::unordered_set<int64_t> ids;
  if (!scope.active()) return {std::move(ids), false};
  for (const Command& c : v_.Commands)
    if (scope.admits(c)) ids.insert(c.ID);
  return {std::move(ids), true};
}

std::vector<Command> Store::sortedWithoutQueryLocked(const SearchFilter& f,
                                                     const std::unordered_set<int64_t>& scope,
                                                     bool inForce) const {
  std::vector<Command> out;
  for (const Command* c :
       orderWithoutQuery(v_, f, [&](const Command& c) { return !inForce || scope.contains(c.ID); }))
    out.push_back(*c);
  return out;
}

void Store::decorateLocked(SearchHit& h) const {
  h.GroupName.clear();
  if (h.Cmd.GroupID)
    if (const Group* g = groupLocked(*h.Cmd.GroupID)) h.GroupName = g->PathNames;
  h.TagNames = tagNamesLocked(h.Cmd);
}

// The store's private reads the ranking's steps need, all under the lock
// the search holds.
struct SearchSteps {
  static const Command* CommandLocked(const Store& s, int64_t id) { return s.commandLocked(id); }
  static const BM25Index& Bm25Locked(const Store& s) { return s.bm25_; }
  static const TrigramIndex& TrigramLocked(const Store& s) { return s.trgm_; }
  static void DecorateLocked(const Store& s, SearchHit& h) { s.decorateLocked(h); }
  static std::vector<std::vector<std::string>> AliasesPerTermLocked(const Store& s,
                                                                    std::span<const std::string> terms) {
    return s.aliasesPerTermLocked(terms);
  }
  // Built on first use after a change.
  static const TypoIndex& TypoIndexLocked(const Store& s) { return s.typoIndexLocked(); }
  static const LearnedIndex& LearnedLocked(const Store& s) { return s.learned_; }
};

namespace {

// The query as the ranking reads it.
struct QueryWords {
  std::string ql;                           // trimmed and folded, spaces kept
  std::vector<BM25Index::QueryWord> words;  // distinct, bounded; the last one a prefix
  std::vector<std::string> terms;           // the words' texts
  std::vector<std::string> aliasNames;      // tag names the words are aliases of
  // The folded query with each alias word replaced by a tag's name, so
  // that `tls` is as alike to `openssl` as `openssl` is: one text for each
  // choice of tag when an alias stands for several (`k8s` for both `kube`
  // and `containers`), so that each of them counts whatever the order the
  // tags were made in; empty when no word is an alias.
  std::vector<std::string> aliasQueries;
};

// Most rewritten queries compared per search: an alias shared by many
// tags, or several such aliases in one query, multiply the choices.
constexpr size_t kMaxAliasQueries = 8;

// Every choice of one tag name per alias word (other words as typed), in
// a fixed order, at most kMaxAliasQueries of them.
std::vector<std::string> aliasQueriesOf(std::span<const std::string> terms,
                                        std::span<const std::vector<std::string>> aliases) {
  std::vector<std::string> out{""};
  bool any = false;
  for (size_t i = 0; i < terms.size(); ++i) {
    std::vector<std::string> next;
    const std::vector<std::string> own{terms[i]};
    const std::vector<std::string>& choices = aliases[i].empty() ? own : aliases[i];
    any = any || !aliases[i].empty();
    for (const std::string& head : out)
      for (const std::string& c : choices) {
        if (next.size() >= kMaxAliasQueries) break;
        next.push_back(head.empty() && i == 0 ? c : head + ' ' + c);
      }
    out = std::move(next);
  }
  if (!any) out.clear();
  return out;
}

// Bounded work for very long queries: the ranking reads the first
// kMaxQueryWords - 1 distinct words and the last word, the one still being
// typed.
QueryWords readQuery(const Store& s, std::string_view query) {
  QueryWords q;
  const std::string trimmed = TrimSpace(query);
  q.ql = FoldText(trimmed);
  const std::vector<std::string> tokens = Tokenize(trimmed);
  for (const std::string& t : tokens) {
    if (q.terms.size() + 1 >= kMaxQueryWords) break;
    if (std::find(q.terms.begin(), q.terms.end(), t) == q.terms.end()) q.terms.push_back(t);
  }
  if (!tokens.empty() && std::find(q.terms.begin(), q.terms.end(), tokens.back()) == q.terms.end())
    q.terms.push_back(tokens.back());
  const std::vector<std::vector<std::string>> aliases = SearchSteps::AliasesPerTermLocked(s, q.terms);
  for (size_t i = 0; i < q.terms.size(); ++i) {
    q.words.push_back({q.terms[i], q.terms[i] == tokens.back(), aliases[i]});
    q.aliasNames.insert(q.aliasNames.end(), aliases[i].begin(), aliases[i].end());
  }
  q.aliasQueries = aliasQueriesOf(q.terms, aliases);
  return q;
}

// What each tag of the candidates gives the query, worked out once per tag
// and search: most candidates share their tool's tag and a platform tag,
// so this saves a lookup and a comparison per tag of every candidate.
class TagMemo {
 public:
  struct Entry {
    const Tag* tag = nullptr;  // null: no such tag
    std::optional<double> sim, aliasSim, share, tool;
  };
  explicit TagMemo(const Store& s) : s_(s) {}
  Entry& of(int64_t id) {
    const uint64_t key = static_cast<uint64_t>(id);
    uint32_t at = slots_.find(key);
    if (at == detail::IdTable::kNone) {
      at = static_cast<uint32_t>(entries_.size());
      entries_.push_back(Entry{s_.tagLocked(id), {}, {}, {}, {}});
      slots_.insert(key, at);
    }
    return entries_[at];
  }

 private:
  const Store& s_;
  detail::IdTable slots_;  // tag id -> place in entries_
  std::vector<Entry> entries_;
};

LearnedQuery learnedFor(const Store& s, const QueryWords& q, const Timestamp& now) {
  const LearnedIndex& ix = SearchSteps::LearnedLocked(s);
  if (ix.empty()) return LearnedQuery(ix, {}, {}, now, {}, 0);
  std::vector<LearnedQuery::Word> words;
  for (const BM25Index::QueryWord& w : q.words) words.push_back({w.text, w.prefix});
  const BM25Index& bm25 = SearchSteps::Bm25Locked(s);
  return LearnedQuery(
      ix, s.vaultLocked().Learned, words, now, [&](std::string_view w) { return bm25.postingSize(w); },
      static_cast<size_t>(bm25.total()));
}

// What a search with a query reads, prepared once.
struct RankContext {
  const Store& s;
  const ScopeTest& scope;
  const QueryWords& q;
  const SearchWeights& w;
  FuzzyQuery fq;
  std::vector<FuzzyQuery> aliasFqs;
  ToolWords tools;
  Timestamp now;
  size_t qRunes;
  mutable TagMemo tagMemo;
  // The picks learned for the query's words; empty when none.
  LearnedQuery learned;

  RankContext(const Store& st, const ScopeTest& sc, const QueryWords& qw, const SearchWeights& wt)
      : s(st),
        scope(sc),
        q(qw),
        w(wt),
        fq(qw.ql),
        tools(qw.terms, qw.aliasNames),
        now(Now()),
        qRunes(runeCount(qw.ql)),
        tagMemo(st),
        learned(learnedFor(st, qw, now)) {
    aliasFqs.reserve(qw.aliasQueries.size());
    for (const std::string& a : qw.aliasQueries) aliasFqs.emplace_back(a);
  }
  // The tag signals, exact (a floor would only spare work the memo spares).
  std::optional<double> tagSimilarity(int64_t id) const {
    TagMemo::Entry& e = tagMemo.of(id);
    if (!e.tag) return std::nullopt;
    if (!e.sim) e.sim = fq.Similarity(e.tag->Normalized);
    return e.sim;
  }
  std::optional<double> tagAliasSimilarity(int64_t id) const {
    TagMemo::Entry& e = tagMemo.of(id);
    if (!e.tag) return std::nullopt;
    if (!e.aliasSim) {
      double best = 0;
      for (const FuzzyQuery& a : aliasFqs) best = std::max(best, a.Similarity(e.tag->Normalized));
      e.aliasSim = best;
    }
    return e.aliasSim;
  }
  double tagShare(int64_t id) const {
    TagMemo::Entry& e = tagMemo.of(id);
    if (!e.tag) return 0;
    if (!e.share) e.share = fragmentShare(q.ql, qRunes, e.tag->Normalized);
    return *e.share;
  }
  // How fully the query names the tag as a tool (ToolWords::Match).
  double tagTool(int64_t id) const {
    TagMemo::Entry& e = tagMemo.of(id);
    if (!e.tag) return 0;
    if (!e.tool) e.tool = tools.Match(e.tag->Normalized);
    return *e.tool;
  }
  bool inScope(int64_t id) const {
    const Command* c = SearchSteps::CommandLocked(s, id);
    return c && scope.admits(*c);
  }
};

// Candidates from the indexes: the best documents by relevance and the
// substring matches of the words and aliases, within the scope.
struct Candidates {
  std::optional<ScoreMap> bm;
  std::vector<int64_t> pool;  // distinct ids, once dedupe() has run
  bool fallback = false;
};

// A vector sorted once costs less than a set node per candidate.
void dedupe(std::vector<int64_t>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

Candidates indexCandidates(const RankContext& cx) {
  Candidates out;
  const BM25Index& bm25 = SearchSteps::Bm25Locked(cx.s);
  out.bm = bm25.Relevance(cx.q.words, cx.w.fields(), cx.w.CandidateCap);
  if (out.bm) {
    out.pool.reserve(out.bm->size());
    for (const auto& [id, score] : *out.bm) out.pool.push_back(id);
  }
  std::unordered_set<std::string_view> looked;
  auto addMatches = [&](const std::string& entry) {
    if (runeCount(entry) < 3 || !looked.insert(entry).second) return;  // a repeat matches the same
    for (int64_t id : SearchSteps::TrigramLocked(cx.s).Match(entry, cx.w.CandidateCap))
      out.pool.push_back(id);
  };
  // With several words, a word the index holds whole already brings its
  // commands through relevance; only the others are looked up as fragments.
  const auto& words = cx.q.words;
  for (size_t i = 0; i < words.size() && i < kMaxTrigramWords; ++i) {
    if (words.size() > 1 && bm25.postingSize(words[i].text) > 0) continue;
    addMatches(words[i].text);
    for (const std::string& a : words[i].aliases) addMatches(a);
  }
  // Commands picked before after these words, wherever the indexes put them.
  const std::vector<int64_t> learned = cx.learned.Commands();
  out.pool.insert(out.pool.end(), learned.begin(), learned.end());
  dedupe(out.pool);
  if (cx.scope.active()) std::erase_if(out.pool, [&](int64_t id) { return !cx.inScope(id); });
  return out;
}

// Typo tolerance over the whole vault: commands whose tool name is one
// slip away from the query, within the scope.
// Appends to into; the caller dedupes.
void addTypos(const RankContext& cx, const TypoIndex& typos, std::vector<int64_t>& into) {
  if (cx.qRunes > kTypoMaxNameRunes) return;
  for (int64_t id : typos.Probe(cx.q.ql))
    if (!cx.scope.active() || cx.inScope(id)) into.push_back(id);
}

// When the indexes give nothing: the first live commands in vault order
// (the scope applies after the cap), and the tool names near the query
// anywhere in the vault.
struct Fallback {
  std::vector<int64_t> scan;   // the first live commands, within the scope
  std::vector<int64_t> typos;  // the commands of the near tool names, deduped
  bool capped = false;         // live commands lie beyond the scan
};

Fallback fallbackCandidates(const RankContext& cx, const TypoIndex& typos) {
  Fallback out;
  int64_t seen = 0;
  for (const Command& c : cx.s.vaultLocked().Commands) {
    if (!c.Live()) continue;
    if (seen >= cx.w.FallbackScanCap) {
      out.capped = true;
      break;
    }
    ++seen;
    if (!cx.scope.active() || cx.scope.admits(c)) out.scan.push_back(c.ID);
  }
  addTypos(cx, typos, out.typos);
  dedupe(out.typos);
  return out;
}

// Candidates lie scattered over the vault, and scoring one waits on memory
// for its record, its texts and its tags, one after the other. Touched
// first in a loop that does nothing else, their loads overlap.
// Returns the pool's commands, in pool order, for the scoring to read
// without looking each up again.
const std::vector<const Command*>& prefetchRows(const RankContext& cx, const std::vector<int64_t>& pool) {
  thread_local std::vector<const Command*> cmds;
  cmds.clear();
  for (int64_t id : pool) {
    const Command* c = SearchSteps::CommandLocked(cx.s, id);
    if (!c) continue;
    cmds.push_back(c);
    __builtin_prefetch(&c->Title);
    __builtin_prefetch(&c->Text);
    __builtin_prefetch(&c->IsFavorite);
    __builtin_prefetch(&c->TagIDs);
    __builtin_prefetch(&c->DeletedAt);
  }
  for (const Command* c : cmds) {
    __builtin_prefetch(c->Title.data());
    __builtin_prefetch(c->Text.data());
    __builtin_prefetch(c->TagIDs.data());
  }
  return cmds;
}

// The candidate rows with their signals, and the largest BM25 and
// frecency among them (the blend normalises by these).
struct Rows {
  std::vector<Row> rows;
  double maxBM = 0, maxFrec = 0;
};

// The fuzzy score, where an alias word also stands for its tag's name:
// the query so rewritten is compared with the command's tag names (the
// names the alias points at), which costs no folding of its texts.
Fuzzy rowFuzzy(const RankContext& cx, const Command& c) {
  Fuzzy f = fuzzyScore(cx.fq, c, [&](int64_t id, double) { return cx.tagSimilarity(id); });
  if (!cx.aliasFqs.empty())
    for (int64_t id : c.TagIDs)
      if (const std::optional<double> x = cx.tagAliasSimilarity(id))
        if (*x > f.score) f = {*x, true};
  return f;
}

Rows scoreRows(const RankContext& cx, const Candidates& cand) {
  Rows out;
  out.rows.reserve(cand.pool.size());
  std::string nameBuf;
  FirstWordMemo firstWord;
  for (const Command* c : prefetchRows(cx, cand.pool)) {
    if (!c->Live()) continue;
    const int64_t id = c->ID;
    const Fuzzy fz = rowFuzzy(cx, *c);
    Row r{c,
          0,
          fz.score,
          decayed(c->LastUsedAt, cx.now, c->FrecencyScore),
          0,
          fz.fromTag,
          cand.fallback ? 0.0 : nameFragment(cx.q.ql, cx.qRunes, *c, firstWord, nameBuf, [&](int64_t tag) {
            return cx.tagShare(tag);
          })};
    if (cand.bm && !cand.fallback)
      if (auto it = cand.bm->find(id); it != cand.bm->end()) {
        r.bm25 = it->second;
        r.indexed = true;
      }
    if (!cand.fallback) r.learned = cx.learned.Score(id);
    out.maxBM = std::max(out.maxBM, r.bm25);
    out.maxFrec = std::max(out.maxFrec, r.frecency);
    out.rows.push_back(r);
  }
  return out;
}

// A row is a hit with some relevance, a fuzzy score at the cut-off, the
// query as a fragment of its tool name, or a query word the index found in
// it, even at an idf of 0 (otherwise a word that every command of a small
// vault holds would find none of them).
bool passes(const Row& r, const SearchWeights& w) {
  return passesCutoff(r.bm25, r.fuzzy, w) || r.name > 0 || r.indexed || r.learned > 0;
}

bool anyPasses(const Rows& rows, const SearchWeights& w) {
  return std::any_of(rows.rows.begin(), rows.rows.end(), [&](const Row& r) { return passes(r, w); });
}

// Whether the whole query is a name of the command's tool: one of its tag
// names, or the first word of its text.
bool isToolName(const RankContext& cx, const Command& c) {
  for (int64_t id : c.TagIDs)
    if (const TagMemo::Entry& e = cx.tagMemo.of(id); e.tag && e.tag->Normalized == cx.q.ql) return true;
  std::string first;
  foldPrefix(c.Text, cx.q.ql.size(), first);
  return first.starts_with(cx.q.ql) && wholeWordAt(first, 0, cx.q.ql.size());
}

// The learned lift, kLearnedWeight x LearnedQuery::Score, with one bound: a
// command that does not carry the tool name typed as the whole query never
// rises above one that does (a user who types `git` gets git first, however
// often a pick followed `git` before).
void liftLearned(const RankContext& cx, std::vector<Row>& rows) {
  constexpr double kNone = std::numeric_limits<double>::infinity();
  double lowestExact = kNone;
  if (cx.q.ql.find(' ') == std::string::npos)
    for (Row& r : rows) {
      r.exactTool = isToolName(cx, *r.cmd);
      if (r.exactTool) lowestExact = std::min(lowestExact, r.score);
    }
  for (Row& r : rows) {
    if (r.learned <= 0) continue;
    double lifted = r.score + r.learned * kLearnedWeight;
    if (!r.exactTool && lifted >= lowestExact) lifted = std::max(r.score, std::nextafter(lowestExact, -kNone));
    r.score = lifted;
  }
}

// The hits among the rows, each with its blended score.
std::vector<Row> blendRows(const RankContext& cx, Rows& rows, bool fallback) {
  auto tool = [&](const Command& c) {
    double best = 0;
    for (int64_t id : c.TagIDs) best = std::max(best, cx.tagTool(id));
    return best;
  };
  std::vector<Row> kept;
  kept.reserve(rows.rows.size());
  std::string title, text;  // folded, reused from row to row
  const std::string& ql = cx.q.ql;
  for (Row& r : rows.rows) {
    if (!passes(r, cx.w)) continue;
    BlendInput in;
    in.bm25 = r.bm25;
    in.maxBM25 = rows.maxBM;
    in.fuzzy = std::max(r.fuzzy, r.name);
    in.frecency = r.frecency;
    in.maxFrecency = rows.maxFrec;
    in.favorite = r.cmd->IsFavorite;
    if (!fallback) {
      foldPrefix(r.cmd->Title, ql.size(), title);
      in.titlePrefix = title.starts_with(ql) && wholeWordAt(title, 0, ql.size());
      in.phrase = phraseIn(r.cmd->Text, ql, text);
      r.titlePrefix = in.titlePrefix;
      r.phrase = in.phrase;
    }
    r.score = blendScore(in, fallback, cx.w);
    if (!fallback) {
      r.tool = tool(*r.cmd);
      r.score += r.tool * kToolNameWeight;
    }
    kept.push_back(r);
  }
  if (!cx.learned.empty()) liftLearned(cx, kept);
  return kept;
}

// The first limit rows by score, then lower id (in the fuzzy fallback,
// among equal scores a command whose own tag gave the score comes first),
// as hits; only these are copied.
// explain: the search's context when the request asked why (else null).
std::vector<SearchHit> topHits(const Store& s, std::vector<Row>& kept, Page page, bool fallback,
                               const RankContext* explain) {
  auto better = [&](const Row& a, const Row& b) {
    if (a.score != b.score) return a.score > b.score;
    if (fallback && a.fromTag != b.fromTag) return a.fromTag;
    return a.cmd->ID < b.cmd->ID;
  };
  const size_t end = std::min(kept.size(), page.end);
  const size_t first = std::min(end, page.first);
  std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(end), kept.end(), better);
  // Each hit is built where it stays: a hit is a whole command, and moving
  // one from place to place costs more than its scores.
  std::vector<SearchHit> hits(end - first);
  for (size_t i = 0; i < hits.size(); ++i) {
    SearchHit& h = hits[i];
    const Row& r = kept[first + i];
    h.Cmd = *r.cmd;
    h.Score = r.score;
    h.BM25Component = r.bm25;
    h.FuzzyComponent = r.fuzzy;
    h.FrecencyComponent = r.frecency;
    SearchSteps::DecorateLocked(s, h);
    if (explain) {
      HitSignals sig{r.fuzzy, r.name, r.frecency, r.tool, r.learned, fallback, r.titlePrefix, r.phrase,
                     explain->learned.Explain(r.cmd->ID)};
      h.Why = ExplainHit(h, explain->q.words, explain->q.ql, explain->tools, sig);
    }
  }
  return hits;
}

// The search with a query: candidates, their signals, the blend and the
// best hits.
void rankQuery(const Store& s, const SearchFilter& f, const ScopeTest& scope, SearchResult& res) {
  const QueryWords q = readQuery(s, f.Query);
  const RankContext cx(s, scope, q, DefaultWeights);
  Candidates cand = indexCandidates(cx);
  Rows rows;
  if (cand.pool.empty()) {
    cand.fallback = true;
    Fallback fb = fallbackCandidates(cx, SearchSteps::TypoIndexLocked(s));
    // In a vault larger than the scan, its commands are an arbitrary slice
    // (the first in vault order), while the near tool names come from the
    // whole vault: when one of those passes the cut-off, the slice is not
    // scored at all. A smaller vault is scanned whole, as before.
    if (fb.capped && !fb.typos.empty()) {
      cand.pool = fb.typos;
      rows = scoreRows(cx, cand);
      if (!anyPasses(rows, cx.w)) cand.pool.clear();
    }
    if (cand.pool.empty()) {
      cand.pool = std::move(fb.scan);
      cand.pool.insert(cand.pool.end(), fb.typos.begin(), fb.typos.end());
      dedupe(cand.pool);
      if (cand.pool.empty()) return;
      rows = scoreRows(cx, cand);
    }
  } else {
    rows = scoreRows(cx, cand);
  }
  if (!cand.fallback && !anyPasses(rows, cx.w)) {
    // Every index candidate failed the fuzzy cut-off: a typo of a tool
    // name, most likely. Its near names take their place.
    std::vector<int64_t> typos;
    addTypos(cx, SearchSteps::TypoIndexLocked(s), typos);
    dedupe(typos);
    if (!typos.empty()) {
      cand.pool = std::move(typos);
      cand.fallback = true;
      rows = scoreRows(cx, cand);
    }
  }
  std::vector<Row> kept = blendRows(cx, rows, cand.fallback);
  res.TotalHits = static_cast<int64_t>(kept.size());
  res.Hits = topHits(s, kept, pageOf(f), cand.fallback, f.Explain ? &cx : nullptr);
  res.TotalCandidates = static_cast<int64_t>(cand.pool.size());
  res.UsedFallback = cand.fallback;
}

}  // namespace

SearchResult Store::Search(const SearchFilter& f, int64_t seq) const {
  const auto start = std::chrono::steady_clock::now();
  std::shared_lock lk(mu_);
  SearchResult res;
  res.Seq = seq;
  const ScopeTest scope(*this, f);
  auto admits = [&](const Command& c) { return scope.admits(c); };
  const bool noneInScope = scope.active() && std::none_of(v_.Commands.begin(), v_.Commands.end(), admits);
  if (noneInScope) {
    // Nothing can match, whatever the query.
  } else if (!hasQuery(f)) {
    size_t total = 0;
    const std::vector<const Command*> order = orderWithoutQuery(v_, f, admits, &total);
    const size_t first = std::min(order.size(), pageOf(f).first);
    res.Hits.reserve(order.size() - first);
    for (size_t i = first; i < order.size(); ++i) {
      SearchHit& h = res.Hits.emplace_back();
      h.Cmd = *order[i];
      decorateLocked(h);
    }
    res.TotalHits = static_cast<int64_t>(total);
    res.TotalCandidates = static_cast<int64_t>(res.Hits.size());
  } else {
    rankQuery(*this, f, scope, res);
  }
  res.ElapsedMicro = micros(start);
  return res;
}

}  // namespace qb
