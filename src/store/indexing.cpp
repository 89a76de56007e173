// Keeping the search indexes in step with the vault: what text of a command
// goes into them, the rebuilds, and the query-side alias expansion.
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/text.hpp"
#include "search/fold.hpp"
#include "store/store.hpp"

namespace qb {

namespace {

// A batch of re-indexing larger than this share of the indexed commands is
// done as a full rebuild, which is then the cheaper way to the same indexes.
constexpr std::size_t kRebuildShareDivisor = 4;

// Below this many live commands a rebuild is quick enough on one thread.
constexpr std::size_t kParallelBuildMin = 2048;

std::string joinWithSpaces(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ' ';
    out += parts[i];
  }
  return out;
}

// Title, command text, description, tag names and project path joined by
// single spaces: always four separators, also around empty parts.
std::string trigramBody(const Command& c, std::string_view tagsFlat, std::string_view groupPath) {
  std::string body;
  body.reserve(c.Title.size() + c.Text.size() + c.Desc.size() + tagsFlat.size() + groupPath.size() + 4);
  body.append(c.Title).append(1, ' ').append(c.Text).append(1, ' ').append(c.Desc).append(1, ' ');
  body.append(tagsFlat).append(1, ' ').append(groupPath);
  return body;
}

// The first white-space separated word of a command text: its tool name.
std::string_view firstWord(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t next = i;
    if (!IsSpace(DecodeRune(text, next))) break;
    i = next;
  }
  size_t end = i;
  while (end < text.size()) {
    size_t next = end;
    if (IsSpace(DecodeRune(text, next))) break;
    end = next;
  }
  return text.substr(i, end - i);
}

// The start of the trigram body that names the command: its title and the
// first word of its command text (the body begins with exactly these).
size_t headBytes(const Command& c) {
  const std::string_view first = firstWord(c.Text);
  const size_t lead = first.empty() ? 0 : static_cast<size_t>(first.data() - c.Text.data());
  return c.Title.size() + 1 + lead + first.size();
}

}  // namespace

std::vector<std::string> Store::tagNamesLocked(const Command& c) const {
  std::vector<std::string> out;
  out.reserve(c.TagIDs.size());
  for (int64_t id : c.TagIDs)
    if (const Tag* t = tagLocked(id)) out.push_back(t->Name);
  return out;
}

namespace {

struct IndexTexts {
  std::string tagsFlat;
  std::string_view groupPath;
};

IndexTexts indexTexts(const Store& s, const Command& c) {
  IndexTexts t;
  t.tagsFlat = joinWithSpaces(s.tagNamesLocked(c));
  if (c.GroupID)
    if (const Group* g = s.groupLocked(*c.GroupID)) t.groupPath = g->PathNames;
  return t;
}

}  // namespace

void Store::indexCommandLocked(const Command& c) {
  IndexTexts t = indexTexts(*this, c);
  bm25_.Add(c.ID, FieldTexts{c.Title, c.Text, c.Desc, c.Example, c.Prerequisites, t.tagsFlat, t.groupPath});
  trgm_.Add(c.ID, trigramBody(c, t.tagsFlat, t.groupPath), headBytes(c));
  typoStale_ = true;
}

void Store::deindexCommandLocked(int64_t id) {
  bm25_.Remove(id);
  trgm_.Remove(id);
  typoStale_ = true;
}

const TypoIndex& Store::typoIndexLocked() const {
  std::lock_guard lk(typoMu_);
  if (!typoStale_) return typo_;
  // Tag entries first so that within a name a command carrying it as a tag
  // comes before one that only starts with it.
  std::vector<TypoIndex::Entry> entries;
  entries.reserve(v_.Commands.size() * 2);
  for (const Command& c : v_.Commands) {
    if (!c.Live()) continue;
    for (int64_t id : c.TagIDs)
      if (const Tag* t = tagLocked(id)) entries.push_back({FoldText(t->Normalized), c.ID, true});
  }
  for (const Command& c : v_.Commands) {
    if (!c.Live()) continue;
    const std::string_view first = firstWord(c.Text);
    if (!first.empty()) entries.push_back({FoldText(first), c.ID, false});
  }
  typo_.Build(entries);
  typoStale_ = false;
  return typo_;
}

void Store::rebuildIndexesLocked() {
  typoStale_ = true;
  bm25_ = BM25Index();
  bm25_.PrepareWeights(DefaultWeights.fields());
  trgm_ = TrigramIndex();
  size_t live = 0;
  for (const Command& c : v_.Commands) live += c.Live() ? 1 : 0;
  bm25_.reserve(live);
  trgm_.reserve(live);

  // The two indexes share nothing, so the trigram index is built on a
  // second thread while this one builds the BM25 index; both only read the
  // records. Trigram bodies go in by batches, which extend each posting
  // list once per batch instead of once per body.
  auto buildTrigrams = [this] {
    constexpr size_t kBatch = 4096;
    std::vector<std::string> bodies;
    std::vector<TrigramIndex::Doc> docs;
    bodies.reserve(kBatch);  // never exceeded, so the views in docs stay valid
    docs.reserve(kBatch);
    auto flush = [&] {
      trgm_.AddMany(docs);
      docs.clear();
      bodies.clear();
    };
    for (const Command& c : v_.Commands) {
      if (!c.Live()) continue;
      IndexTexts t = indexTexts(*this, c);
      bodies.push_back(trigramBody(c, t.tagsFlat, t.groupPath));
      docs.push_back({c.ID, bodies.back(), headBytes(c)});
      if (docs.size() == kBatch) flush();
    }
    flush();
  };
  std::exception_ptr failed;
  std::optional<std::jthread> helper;
  if (live >= kParallelBuildMin) {
    try {
      helper.emplace([&] {
        try {
          buildTrigrams();
        } catch (...) {
          failed = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      helper.reset();  // no thread to be had: build both here
    }
  }
  for (const Command& c : v_.Commands) {
    if (!c.Live()) continue;
    IndexTexts t = indexTexts(*this, c);
    bm25_.Add(c.ID, FieldTexts{c.Title, c.Text, c.Desc, c.Example, c.Prerequisites, t.tagsFlat, t.groupPath});
  }
  if (helper) {
    helper->join();
    if (failed) std::rethrow_exception(failed);
  } else {
    buildTrigrams();
  }
  bm25_.finalize();
}

void Store::mapCommandsLocked() {
  byID_.reset(v_.Commands.size());
  for (size_t i = 0; i < v_.Commands.size(); ++i)
    byID_.set(static_cast<uint64_t>(v_.Commands[i].ID), static_cast<uint32_t>(i));
}

void Store::reindexLocked() {
  groupID_.clear();
  tagID_.clear();
  mapCommandsLocked();
  for (size_t i = 0; i < v_.Groups.size(); ++i) groupID_[v_.Groups[i].ID] = i;
  for (size_t i = 0; i < v_.Tags.size(); ++i) tagID_[v_.Tags[i].ID] = i;
  rebuildIndexesLocked();
  // Usage counts in the file are not trusted.
  recountTagsLocked();
  learned_.Rebuild(v_.Learned);
}

void Store::reindexAllLocked() {
  rebuildIndexesLocked();
  recountTagsLocked();
}

void Store::reindexSubtreeLocked(const Group& g) {
  std::unordered_set<int64_t> projects;
  for (const Group& o : v_.Groups)
    if (o.Path.starts_with(g.Path)) projects.insert(o.ID);
  std::vector<const Command*> affected;
  for (const Command& c : v_.Commands)
    if (c.Live() && c.GroupID && projects.contains(*c.GroupID)) affected.push_back(&c);

  if (affected.size() > bm25_.size() / kRebuildShareDivisor) {
    rebuildIndexesLocked();
    return;
  }
  std::vector<int64_t> ids;
  ids.reserve(affected.size());
  for (const Command* c : affected) ids.push_back(c->ID);
  typoStale_ = true;
  bm25_.RemoveMany(ids);
  trgm_.RemoveMany(ids);

  std::vector<std::string> bodies;
  bodies.reserve(affected.size());
  for (const Command* c : affected) {
    IndexTexts t = indexTexts(*this, *c);
    bm25_.Add(c->ID,
              FieldTexts{c->Title, c->Text, c->Desc, c->Example, c->Prerequisites, t.tagsFlat, t.groupPath});
    bodies.push_back(trigramBody(*c, t.tagsFlat, t.groupPath));
  }
  std::vector<TrigramIndex::Doc> docs;
  docs.reserve(affected.size());
  for (size_t i = 0; i < affected.size(); ++i)
    docs.push_back({affected[i]->ID, bodies[i], headBytes(*affected[i])});
  trgm_.AddMany(docs);
  bm25_.finalize();
}

const std::unordered_map<std::string, std::vector<std::string>>& Store::aliasTagsLocked() const {
  std::lock_guard lk(aliasMu_);
  if (!aliasStale_) return aliasTags_;
  aliasTags_.clear();
  for (const Tag& t : v_.Tags)
    for (const std::string& a : t.Aliases) aliasTags_[normalizeTag(a)].push_back(t.Normalized);
  aliasStale_ = false;
  return aliasTags_;
}

std::vector<std::vector<std::string>> Store::aliasesPerTermLocked(std::span<const std::string> terms) const {
  std::vector<std::vector<std::string>> out(terms.size());
  if (terms.empty()) return out;
  const auto& byAlias = aliasTagsLocked();
  if (byAlias.empty()) return out;

  std::unordered_set<std::string> emitted;
  for (size_t i = 0; i < terms.size(); ++i) {
    auto it = byAlias.find(normalizeTag(terms[i]));
    if (it == byAlias.end()) continue;
    for (const std::string& name : it->second)
      if (emitted.insert(name).second) out[i].push_back(name);
  }
  return out;
}

std::vector<std::string> Store::expandAliasesLocked(std::span<const std::string> terms) const {
  std::vector<std::string> out;
  for (std::vector<std::string>& names : aliasesPerTermLocked(terms))
    for (std::string& n : names) out.push_back(std::move(n));
  return out;
}

std::string Store::indexProblemsLocked() const {
  std::string problems;
  auto report = [&](const std::string& what) {
    if (problems.size() < 4000) problems += what + "\n";
  };

  // What the indexes should hold, derived afresh from the records.
  int64_t live = 0;
  std::array<int64_t, kNumFields> lengthSum{};
  std::map<std::string, int64_t> docsWithTerm;
  std::map<std::string, int64_t> bodiesWithTrigram;
  for (const Command& c : v_.Commands) {
    const std::string id = "command " + std::to_string(c.ID);
    if (!c.Live()) {
      if (bm25_.contains(c.ID) || trgm_.contains(c.ID)) report(id + ": trashed but indexed");
      continue;
    }
    ++live;
    if (!bm25_.contains(c.ID) || !trgm_.contains(c.ID)) {
      report(id + ": live but not indexed");
      continue;
    }
    IndexTexts t = indexTexts(*this, c);
    FieldTexts fields{c.Title, c.Text, c.Desc, c.Example, c.Prerequisites, t.tagsFlat, t.groupPath};
    std::set<std::string> distinct;
    for (int f = 0; f < kNumFields; ++f) {
      std::map<std::string, uint32_t> counts;
      uint32_t n = 0;
      for (std::string& tok : Tokenize(fields[f])) {
        ++counts[tok];
        ++n;
        distinct.insert(std::move(tok));
      }
      lengthSum[f] += n;
      if (bm25_.fieldLength(c.ID, f) != n) report(id + ": length of field " + std::to_string(f));
      for (const auto& [tok, k] : counts)
        if (bm25_.frequency(c.ID, f, tok) != k)
          report(id + ": count of " + tok + " in field " + std::to_string(f));
    }
    for (const std::string& tok : distinct) ++docsWithTerm[tok];

    std::string body = FoldText(trigramBody(c, t.tagsFlat, t.groupPath));
    if (trgm_.body(c.ID) != std::optional<std::string_view>(body)) report(id + ": trigram body");
    std::vector<std::string> grams = trigramsOf(body);
    for (const std::string& g : std::set<std::string>(grams.begin(), grams.end())) ++bodiesWithTrigram[g];
  }

  if (static_cast<int64_t>(bm25_.size()) != live || static_cast<int64_t>(trgm_.size()) != live)
    report("index sizes differ from the live commands");
  if (bm25_.total() != live) report("document count not finalized");
  if (live > 0) {
    for (int f = 0; f < kNumFields; ++f)
      if (bm25_.avgLen(f) != static_cast<double>(lengthSum[f]) / static_cast<double>(live))
        report("average length of field " + std::to_string(f) + " not finalized");
  }
  if (bm25_.termCount() != docsWithTerm.size()) report("term dictionary holds stale terms");
  for (const auto& [term, n] : docsWithTerm)
    if (static_cast<int64_t>(bm25_.postingSize(term)) != n) report("postings of " + term);
  if (trgm_.trigramCount() != bodiesWithTrigram.size()) report("trigram table holds stale trigrams");
  for (const auto& [g, n] : bodiesWithTrigram)
    if (static_cast<int64_t>(trgm_.postingSize(g)) != n) report("postings of trigram " + g);
  return problems;
}

}  // namespace qb
