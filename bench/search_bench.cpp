// Search at 1k / 10k / 100k commands from the real-world corpus (cycled,
// with a variant word in each repeat's title, to reach the size): latency of
// queries typed one character at a time through the whole store pipeline,
// the path without a query, vault load with the index build, and the index
// building blocks on their own. The corpus and the stores built from it come
// from bench_corpus.hpp, shared with the search-quality section.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "bench_corpus.hpp"
#include "search/bm25.hpp"
#include "search/fold.hpp"
#include "search/fuzzy.hpp"
#include "search/trigram.hpp"
#include "store/store.hpp"
#include "support/store_access.hpp"

namespace qb {
namespace {

const SearchWeights kWeights = DefaultWeights;
using bench::corpus;
using bench::CorpusCommand;
using bench::store;
using bench::vaultFile;

size_t heapBytes() {
  struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

// ------------------------------------------------------------- pipeline ---

// One- to three-word queries, some with a typo; each is sent at every
// length as it is typed.
const std::vector<std::string> kTyped = {"git",
                                         "docker",
                                         "tar",
                                         "ssh",
                                         "git commit",
                                         "docker run",
                                         "find files",
                                         "kill process",
                                         "dcoker",
                                         "gti status",
                                         "list files directory",
                                         "compress archive tar",
                                         "git push origin",
                                         "convert video ffmpeg"};

std::vector<std::string> typedPrefixes() {
  std::vector<std::string> out;
  for (const std::string& q : kTyped)
    for (size_t i = 1; i <= q.size(); ++i) out.push_back(q.substr(0, i));
  return out;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Each iteration types every query of kTyped character by character; the
// counters give the distribution of single searches over all iterations.
void BM_SearchAsTyped(benchmark::State& state) {
  if (corpus().commands.empty()) return state.SkipWithError("corpus not found");
  Store* s = store(state.range(0));
  if (!s) return state.SkipWithError("load failed");
  const std::vector<std::string> prefixes = typedPrefixes();
  std::vector<double> micros;
  int64_t hits = 0;
  for (auto _ : state) {
    for (const std::string& q : prefixes) {
      SearchFilter f;
      f.Query = q;
      f.GroupScope = "all";
      f.TagMode = "or";
      f.Danger = "any";
      f.Sort = "relevance";
      auto t0 = std::chrono::steady_clock::now();
      SearchResult r = s->Search(f, 0);
      auto t1 = std::chrono::steady_clock::now();
      micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      hits += static_cast<int64_t>(r.Hits.size());
    }
  }
  state.counters["searches"] = static_cast<double>(micros.size());
  state.counters["p50_us"] = percentile(micros, 0.5);
  state.counters["p95_us"] = percentile(micros, 0.95);
  state.counters["max_us"] = percentile(micros, 1.0);
  state.counters["hits_per_search"] = static_cast<double>(hits) / static_cast<double>(micros.size());
}
BENCHMARK(BM_SearchAsTyped)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(2);

// The page's first request and every filter change: no query, the whole
// vault in scope, sorted and cut to 50.
void BM_SearchWithoutQuery(benchmark::State& state) {
  if (corpus().commands.empty()) return state.SkipWithError("corpus not found");
  Store* s = store(state.range(0));
  if (!s) return state.SkipWithError("load failed");
  const char* sorts[] = {"relevance", "recent", "alphabetical"};
  SearchFilter f;
  f.Sort = sorts[state.range(1)];
  state.SetLabel(f.Sort);
  for (auto _ : state) benchmark::DoNotOptimize(s->Search(f, 0));
}
BENCHMARK(BM_SearchWithoutQuery)->ArgsProduct({{10000, 100000}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

// Paging through a long list: 100 hits from an offset, with the total.
// Without a query (second argument 0) every command is in scope and the
// rows up to the page's end are ordered; with the query "git" (1) the page
// comes out of the ranked candidates. The total is a count the ranking
// already has, so offset 0 costs what a search without paging did.
void BM_SearchPage(benchmark::State& state) {
  if (corpus().commands.empty()) return state.SkipWithError("corpus not found");
  Store* s = store(100000);
  if (!s) return state.SkipWithError("load failed");
  SearchFilter f;
  f.Query = state.range(1) ? "git" : "";
  f.GroupScope = "all";
  f.TagMode = "or";
  f.Danger = "any";
  f.Sort = "relevance";
  f.Limit = 100;
  f.Offset = state.range(0);
  state.SetLabel(state.range(1) ? "query git" : "no query");
  int64_t total = 0;
  for (auto _ : state) total = s->Search(f, 0).TotalHits;
  state.counters["total_hits"] = static_cast<double>(total);
}
BENCHMARK(BM_SearchPage)->ArgsProduct({{0, 1000, 30000}, {0}})->ArgsProduct({{0, 100}, {1}})->Unit(benchmark::kMillisecond);

// Encoding the page's search reply: 100 hits with their whole commands
// (about 98 KB of JSON), as the server writes it after every keystroke.
void BM_EncodeSearchReply(benchmark::State& state) {
  if (corpus().commands.empty()) return state.SkipWithError("corpus not found");
  Store* s = store(static_cast<int64_t>(corpus().commands.size()));
  if (!s) return state.SkipWithError("load failed");
  SearchFilter f;
  f.Query = "git";
  f.Limit = 100;
  const SearchResult r = s->Search(f, 1);
  size_t bytes = 0;
  for (auto _ : state) {
    auto enc = json::Encode(r);
    if (!enc) return state.SkipWithError("encode failed");
    bytes = enc->size();
    benchmark::DoNotOptimize(enc);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeSearchReply)->Unit(benchmark::kMicrosecond);

// Loading a vault file: JSON decoding plus the index build. The heap the
// loaded store holds is reported per command.
void BM_LoadVault(benchmark::State& state) {
  if (corpus().commands.empty()) return state.SkipWithError("corpus not found");
  const int64_t n = state.range(0);
  const std::string path = vaultFile(n);
  double perCommand = 0;
  for (auto _ : state) {
    size_t before = heapBytes();
    auto s = Store::NewStore(path);
    if (!s) return state.SkipWithError(s.error().message.c_str());
    perCommand = static_cast<double>(heapBytes() - before) / static_cast<double>(n);
    benchmark::DoNotOptimize(s);
  }
  state.counters["heap_B_per_cmd"] = perCommand;
}
BENCHMARK(BM_LoadVault)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The index build alone (what load adds to the decoding), and the heap the
// two indexes take per command.
void BM_Reindex(benchmark::State& state) {
  if (corpus().commands.empty()) return state.SkipWithError("corpus not found");
  const int64_t n = state.range(0);
  Store* s = store(n);
  if (!s) return state.SkipWithError("load failed");
  auto locked = s->Write();
  for (auto _ : state) StoreTestAccess::reindexLocked(*s);
  // Indexes built beside the store's own, for their size.
  size_t before = heapBytes();
  {
    auto bm = std::make_unique<BM25Index>();
    auto tg = std::make_unique<TrigramIndex>();
    for (const Command& c : s->vaultLocked().Commands) {
      std::string tags;
      for (const std::string& t : s->tagNamesLocked(c)) tags += (tags.empty() ? "" : " ") + t;
      std::string path;
      if (c.GroupID)
        if (const Group* g = s->groupLocked(*c.GroupID)) path = g->PathNames;
      bm->Add(c.ID, {c.Title, c.Text, c.Desc, c.Example, c.Prerequisites, tags, path});
      tg->Add(c.ID, c.Title + ' ' + c.Text + ' ' + c.Desc + ' ' + tags + ' ' + path);
    }
    bm->finalize();
    state.counters["index_B_per_cmd"] = static_cast<double>(heapBytes() - before) / static_cast<double>(n);
  }
}
BENCHMARK(BM_Reindex)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A project rename re-indexes its subtree: arg 0 the leaf project with the
// most commands, arg 1 the one closest to 100 commands, arg 2 the root
// "common" with everything below it.
void BM_RenameProject(benchmark::State& state) {
  if (corpus().commands.empty()) return state.SkipWithError("corpus not found");
  Store* s = store(100000);
  if (!s) return state.SkipWithError("load failed");
  int64_t target = 0;
  double members = 0;
  {
    auto locked = s->Read();
    std::map<int64_t, double> count;
    for (const Command& c : s->vaultLocked().Commands)
      if (c.GroupID) ++count[*c.GroupID];
    double best = 1e300;
    for (const Group& g : s->vaultLocked().Groups) {
      double k = count[g.ID];
      if (state.range(0) == 2) {
        if (g.Name != "common" || g.ParentID) continue;
        k = 0;
        for (const Group& o : s->vaultLocked().Groups)
          if (o.Path.starts_with(g.Path)) k += count[o.ID];
      }
      double score = state.range(0) == 0 ? -k : state.range(0) == 1 ? std::abs(k - 100) : 0;
      if (score < best) best = score, target = g.ID, members = k;
    }
  }
  int flip = 0;
  for (auto _ : state) {
    if (auto st = s->RenameGroup(target, "renamed" + std::to_string(flip++)); !st)
      return state.SkipWithError(st.error().message.c_str());
  }
  state.counters["commands"] = members;
}
BENCHMARK(BM_RenameProject)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);

// Editing one command: out of both indexes and back in, then finalize.
void BM_UpdateCommand(benchmark::State& state) {
  if (corpus().commands.empty()) return state.SkipWithError("corpus not found");
  Store* s = store(state.range(0));
  if (!s) return state.SkipWithError("load failed");
  const Command c = *s->GetCommand(state.range(0) / 2);
  CommandDraft d;
  d.Title = c.Title;
  d.Text = c.Text;
  d.Desc = c.Desc;
  d.GroupID = c.GroupID;
  d.Tags = {"docker", "linux"};
  int flip = 0;
  for (auto _ : state) {
    d.Title = c.Title + (flip++ % 2 ? " again" : "");
    if (auto r = s->UpdateCommand(c.ID, d); !r) return state.SkipWithError(r.error().message.c_str());
  }
}
BENCHMARK(BM_UpdateCommand)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// ----------------------------------------------------- building blocks ---

struct Indexes {
  BM25Index bm25;
  TrigramIndex trigram;
};

const Indexes& indexes(int64_t n) {
  static std::map<int64_t, std::unique_ptr<Indexes>> cache;
  auto& slot = cache[n];
  if (!slot) {
    slot = std::make_unique<Indexes>();
    const auto& all = corpus().commands;
    for (int64_t id = 1; id <= n; ++id) {
      const CorpusCommand& c = all[static_cast<size_t>(id - 1) % all.size()];
      std::string tags;
      for (const std::string& t : c.tags) tags += (tags.empty() ? "" : " ") + t;
      slot->bm25.Add(id, {c.title, c.text, c.description, c.example, "", tags, ""});
      slot->trigram.Add(id, c.title + ' ' + c.text + ' ' + c.description + ' ' + tags + ' ');
    }
    slot->bm25.finalize();
  }
  return *slot;
}

void BM_BM25Score(benchmark::State& state) {
  if (corpus().commands.empty()) return state.SkipWithError("corpus not found");
  const Indexes& ix = indexes(state.range(0));
  std::vector<std::vector<std::string>> terms;
  for (const auto& q : typedPrefixes()) terms.push_back(Tokenize(q));
  const std::vector<std::string> noAliases;
  size_t i = 0;
  for (auto _ : state) {
    auto r = ix.bm25.Score(terms[i++ % terms.size()], noAliases, kWeights.fields(), kWeights.CandidateCap);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BM25Score)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_TrigramMatch(benchmark::State& state) {
  if (corpus().commands.empty()) return state.SkipWithError("corpus not found");
  const Indexes& ix = indexes(state.range(0));
  const std::vector<std::string> terms = {"ock", "commit", "config", "the", "ffmpeg", "zzzq"};
  size_t i = 0;
  for (auto _ : state) {
    auto r = ix.trigram.Match(terms[i++ % terms.size()], kWeights.CandidateCap);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TrigramMatch)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The fallback scan's worst case: 300 rows, each title and first words.
void BM_FuzzyFallbackRows(benchmark::State& state) {
  if (corpus().commands.empty()) return state.SkipWithError("corpus not found");
  const auto& all = corpus().commands;
  FuzzyQuery q(FoldText("dcoker comopse"));
  for (auto _ : state) {
    double best = 0;
    for (size_t r = 0; r < 300 && r < all.size(); ++r)
      best = std::max(best, q.BestOf(all[r].title, all[r].text));
    benchmark::DoNotOptimize(best);
  }
}
BENCHMARK(BM_FuzzyFallbackRows)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qb
