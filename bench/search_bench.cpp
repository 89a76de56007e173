// Search building blocks at 1k / 10k / 100k commands: BM25 scoring, trigram
// lookup, fuzzy scoring of a fallback-sized batch, and building the indexes.
// Documents come from the real-world corpus, cycled to reach the size.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "search/bm25.hpp"
#include "search/fold.hpp"
#include "search/fuzzy.hpp"
#include "search/trigram.hpp"

namespace {

struct CorpusCommand {
  std::string title, text, description, example, tags, group, body;
};

const std::vector<CorpusCommand>& corpus() {
  static const std::vector<CorpusCommand> all = [] {
    std::vector<CorpusCommand> out;
    std::ifstream in(std::string(QB_SHARED) + "/corpus/tldr-portable.json");
    std::stringstream ss;
    ss << in.rdbuf();
    boost::system::error_code ec;
    boost::json::value doc = boost::json::parse(ss.str(), ec);
    if (ec || !doc.is_object()) return out;
    std::map<std::string, std::string> groupNames;
    for (const auto& g : doc.at("groups").as_array()) {
      groupNames[std::string(g.at("uuid").as_string())] = std::string(g.at("name").as_string());
    }
    auto str = [](const boost::json::object& o, const char* key) {
      const auto* v = o.if_contains(key);
      return v && v->is_string() ? std::string(v->as_string()) : std::string();
    };
    for (const auto& v : doc.at("commands").as_array()) {
      const auto& o = v.as_object();
      CorpusCommand c;
      c.title = str(o, "title");
      c.text = str(o, "command_text");
      c.description = str(o, "description");
      c.example = str(o, "example_usage");
      if (const auto* tags = o.if_contains("tags"); tags && tags->is_array()) {
        for (const auto& t : tags->as_array()) {
          if (!c.tags.empty()) c.tags += ' ';
          c.tags += std::string(t.as_string());
        }
      }
      c.group = groupNames[str(o, "group_uuid")];
      c.body = c.title + ' ' + c.text + ' ' + c.description + ' ' + c.tags + ' ' + c.group;
      out.push_back(std::move(c));
    }
    return out;
  }();
  return all;
}

struct Indexes {
  qb::BM25Index bm25;
  qb::TrigramIndex trigram;
};

void fill(Indexes& ix, int64_t n) {
  const auto& all = corpus();
  for (int64_t id = 1; id <= n; ++id) {
    const CorpusCommand& c = all[static_cast<size_t>(id - 1) % all.size()];
    ix.bm25.Add(id, {c.title, c.text, c.description, c.example, "", c.tags, c.group});
    ix.trigram.Add(id, c.body);
  }
  ix.bm25.finalize();
}

// Built once per size and shared by the benchmarks.
const Indexes& indexes(int64_t n) {
  static std::map<int64_t, std::unique_ptr<Indexes>> cache;
  auto& slot = cache[n];
  if (!slot) {
    slot = std::make_unique<Indexes>();
    fill(*slot, n);
  }
  return *slot;
}

const qb::FieldWeights kWeights = {10, 8, 3, 4, 1.5, 6, 2};
constexpr int64_t kCandidateCap = 120;

// Queries as typed: whole words, a word being typed, a one-letter prefix.
const std::vector<std::string> kQueries = {"git st",        "docker run", "list files in directory",
                                           "s",             "ffmpeg conv", "compress archive tar",
                                           "kubectl get p", "ssh key"};

void BM_BM25Score(benchmark::State& state) {
  if (corpus().empty()) return state.SkipWithError("corpus not found");
  const Indexes& ix = indexes(state.range(0));
  std::vector<std::vector<std::string>> terms;
  for (const auto& q : kQueries) terms.push_back(qb::Tokenize(q));
  const std::vector<std::string> noAliases;
  size_t i = 0;
  for (auto _ : state) {
    auto r = ix.bm25.Score(terms[i++ % terms.size()], noAliases, kWeights, kCandidateCap);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BM25Score)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_TrigramMatch(benchmark::State& state) {
  if (corpus().empty()) return state.SkipWithError("corpus not found");
  const Indexes& ix = indexes(state.range(0));
  const std::vector<std::string> terms = {"ock", "commit", "config", "the", "ffmpeg", "zzzq"};
  size_t i = 0;
  for (auto _ : state) {
    auto r = ix.trigram.Match(terms[i++ % terms.size()], kCandidateCap);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TrigramMatch)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The fallback scan's worst case: 300 rows, each title and first words.
void BM_FuzzyFallbackRows(benchmark::State& state) {
  if (corpus().empty()) return state.SkipWithError("corpus not found");
  const auto& all = corpus();
  qb::FuzzyQuery q(qb::FoldText("dcoker comopse"));
  for (auto _ : state) {
    double best = 0;
    for (size_t r = 0; r < 300 && r < all.size(); ++r) {
      best = std::max(best, q.BestOf(all[r].title, all[r].text));
    }
    benchmark::DoNotOptimize(best);
  }
}
BENCHMARK(BM_FuzzyFallbackRows)->Unit(benchmark::kMicrosecond);

void BM_BuildIndexes(benchmark::State& state) {
  if (corpus().empty()) return state.SkipWithError("corpus not found");
  for (auto _ : state) {
    Indexes ix;
    fill(ix, state.range(0));
    benchmark::DoNotOptimize(ix.bm25.total());
  }
}
BENCHMARK(BM_BuildIndexes)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
