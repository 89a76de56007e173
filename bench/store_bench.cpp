// Load and save of generated vaults of 10k and 100k commands, with the peak
// memory of a load measured in a child process; the two search indexes
// built on their own from the real-world corpus, and their table lookups.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "bench_corpus.hpp"
#include "search/bm25.hpp"
#include "search/fold.hpp"
#include "search/trigram.hpp"
#include "store/store.hpp"

namespace qb {
namespace {

// Times a store and its search indexes on inputs prepared before the clock starts. The load and
// save benchmarks read a synthetic vault written to a temporary file, while the index benchmarks
// draw on the real corpus repeated to the requested size. Both inputs are built once per size and
// kept in function-local statics, because the library may call a benchmark function more than
// once. The fixed seed makes the random draws repeat from run to run, so timings stay comparable.
std::string genVaultFile(int n) {
  static std::map<int, std::string> made;
  if (auto it = made.find(n); it != made.end()) return it->second;
  std::mt19937_64 rng(42);
  const char* words[] = {"git",       "docker",  "kubectl", "list",     "files",  "remove",  "container",
                         "image",     "push",    "branch",  "merge",    "rebase", "network", "volume",
                         "port",      "forward", "deploy",  "logs",     "tail",   "grep",    "search",
                         "recursive", "archive", "extract", "compress", "user"};
  auto phrase = [&](int k) {
    std::string s;
    for (int i = 0; i < k; ++i) {
      if (i) s += ' ';
      s += words[rng() % std::size(words)];
    }
    return s;
  };
  Vault v;
  Timestamp t{1700000000LL * 1000000000LL, 0};
  for (int g = 0; g < 50; ++g) {
    Group gr;
    gr.ID = g + 1;
    // The added number always has twelve digits, which fills the last UUID block exactly. Groups
    // start at 1, tags at 2 and commands at 3 followed by zeros, so the three ranges do not meet.
    gr.UUID = "00000000-0000-4000-8000-" + std::to_string(100000000000LL + g);
    gr.Name = "project " + std::to_string(g);
    gr.Path = "/" + std::to_string(g + 1) + "/";
    gr.PathNames = gr.Name;
    gr.CreatedAt = gr.UpdatedAt = t;
    v.Groups.push_back(gr);
  }
  for (int i = 0; i < 200; ++i) {
    Tag tg;
    tg.ID = i + 1;
    tg.UUID = "00000000-0000-4000-8000-" + std::to_string(200000000000LL + i);
    tg.Name = tg.Normalized = "tag" + std::to_string(i);
    tg.CreatedAt = t;
    v.Tags.push_back(tg);
  }
  for (int i = 0; i < n; ++i) {
    Command c;
    c.ID = i + 1;
    c.UUID = "00000000-0000-4000-8000-" + std::to_string(300000000000LL + i);
    // Gives 1 to 50, matching the group IDs created above; the tag IDs below are drawn from 1 to
    // 200 in the same way.
    c.GroupID = static_cast<int64_t>(rng() % 50) + 1;
    c.Title = phrase(5);
    c.Text = phrase(3) + " --{flag} {path_to_file} 2>&1 | " + phrase(2);
    c.Desc = phrase(20);
    c.Shell = "bash";
    c.Platform = "linux";
    c.LanguageHint = "bash";
    Placeholder p1, p2;
    // The placeholder names must match the braces in the command text, where each appears once.
    p1.Name = "flag";
    p1.ValueType = "text";
    p1.IsRequired = true;
    p1.RememberLast = true;
    p1.Occurrences = 1;
    // The second placeholder differs from the first only in name and position.
    p2 = p1;
    p2.Name = "path_to_file";
    p2.OrderIndex = 1;
    c.Placeholders = {p1, p2};
    c.UseCount = static_cast<int64_t>(rng() % 20);
    c.FrecencyScore = static_cast<double>(rng() % 1000) / 7.0;
    c.TagIDs = {static_cast<int64_t>(rng() % 200) + 1, static_cast<int64_t>(rng() % 200) + 1};
    c.ContentHash = contentHash(c.Text);
    c.CreatedAt = c.UpdatedAt = t;
    v.Commands.push_back(std::move(c));
  }
  // Each counter is one past the highest ID handed out: 50 groups give 51, 200 tags give 201.
  v.NextGroupID = 51;
  v.NextTagID = 201;
  v.NextCommandID = n + 1;
  // The process ID in the directory name keeps benchmark runs going on at the same time from
  // overwriting each other's vaults.
  std::string dir =
      (std::filesystem::temp_directory_path() / ("qbbench-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  std::string path = dir + "/vault-" + std::to_string(n) + ".json";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before anyone loads it.
  std::ofstream(path, std::ios::binary) << *json::EncodePretty(v);
  made[n] = path;
  return path;
}

void BM_Load(benchmark::State& state) {
  std::string path = genVaultFile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The store goes out of scope in every pass, so the measured time includes freeing it as well
    // as loading it.
    auto s = Store::NewStore(path);
    if (!s) state.SkipWithError(s.error().message.c_str());
    benchmark::DoNotOptimize(s);
  }
  double size = static_cast<double>(std::filesystem::file_size(path));
  state.counters["file_MiB"] = size / (1 << 20);
  // Peak memory of one load, in a fresh process so earlier runs do not count.
  int pipefd[2];
  // The pipe carries one number, the child's peak, back to the parent.
  if (pipe(pipefd) == 0) {
    pid_t pid = fork();
    if (pid == 0) {
      rusage before{};
      getrusage(RUSAGE_SELF, &before);
      auto s = Store::NewStore(path);
      rusage after{};
      getrusage(RUSAGE_SELF, &after);
      long kb = after.ru_maxrss;
      [[maybe_unused]] auto w = write(pipefd[1], &kb, sizeof kb);
      // Leaves without running exit handlers or flushing stdio, so output the parent had buffered
      // before the fork is not printed twice.
      _exit(s ? 0 : 1);
    }
    long kb = 0;
    // Blocks until the child has finished its load and written the figure.
    [[maybe_unused]] auto r = read(pipefd[0], &kb, sizeof kb);
    waitpid(pid, nullptr, 0);
    close(pipefd[0]);
    close(pipefd[1]);
    // Linux reports the peak in kilobytes. A value of 204800 becomes 200 MiB, and with a 50 MiB
    // file the ratio below is 4.
    state.counters["peak_MiB"] = static_cast<double>(kb) / 1024.0;
    state.counters["peak_x_file"] = static_cast<double>(kb) * 1024.0 / size;
  }
}
BENCHMARK(BM_Load)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Save(benchmark::State& state) {
  std::string path = genVaultFile(static_cast<int>(state.range(0)));
  // Loading happens outside the timed loop, so only the saves are counted, all on the same store.
  auto s = Store::NewStore(path);
  if (!s) {
    state.SkipWithError(s.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    if (auto st = (*s)->Save(); !st) state.SkipWithError(st.error().message.c_str());
  }
}
BENCHMARK(BM_Save)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The corpus cycled to n commands, as the index build sees them: the seven
// BM25 fields and the trigram body with its head (title and tool name).
struct IndexInput {
  std::vector<std::string> tags, bodies;
  std::vector<BM25Doc> docs;
  std::vector<TrigramIndex::Doc> trigramDocs;
};

// The corpus must not be empty, since its size is the divisor below; the benchmarks check that
// before calling. The returned reference stays valid because the static map owns the input.
const IndexInput& indexInput(int64_t n) {
  static std::map<int64_t, std::unique_ptr<IndexInput>> made;
  auto& slot = made[n];
  if (slot) return *slot;
  slot = std::make_unique<IndexInput>();
  IndexInput& in = *slot;
  const auto& all = bench::corpus().commands;
  // Exactly n strings are appended to each vector, so reserving up front means none of them moves
  // while later entries are built.
  in.tags.reserve(static_cast<size_t>(n));
  in.bodies.reserve(static_cast<size_t>(n));
  for (int64_t id = 1; id <= n; ++id) {
    // IDs start at 1 and wrap around the corpus: with 3 commands, ID 4 uses index 0 again.
    const bench::CorpusCommand& c = all[static_cast<size_t>(id - 1) % all.size()];
    std::string& tags = in.tags.emplace_back();
    for (const std::string& t : c.tags) tags += (tags.empty() ? "" : " ") + t;
    in.bodies.push_back(c.title + ' ' + c.text + ' ' + c.description + ' ' + tags + ' ');
    in.docs.push_back({id, {c.title, c.text, c.description, c.example, "", tags, ""}});
    const size_t tool = c.text.find(' ');
    // The head length covers the title, one space and the text's first word. "List files" with "ls
    // -la" gives 10 + 1 + 2 = 13. Without a space the search returns npos, and the minimum takes
    // the whole text.
    in.trigramDocs.push_back({id, in.bodies.back(), c.title.size() + 1 + std::min(tool, c.text.size())});
  }
  return in;
}

void BM_BuildBM25(benchmark::State& state) {
  if (bench::corpus().commands.empty()) return state.SkipWithError("corpus not found");
  const IndexInput& in = indexInput(state.range(0));
  for (auto _ : state) {
    BM25Index ix;
    ix.reserve(in.docs.size());
    for (const BM25Doc& d : in.docs) ix.Add(d);
    // Finalizing comes after the last document and is timed as part of the build.
    ix.finalize();
    benchmark::DoNotOptimize(ix);
    state.counters["terms"] = static_cast<double>(ix.termCount());
  }
}
BENCHMARK(BM_BuildBM25)->Arg(31677)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BuildTrigram(benchmark::State& state) {
  if (bench::corpus().commands.empty()) return state.SkipWithError("corpus not found");
  const IndexInput& in = indexInput(state.range(0));
  constexpr size_t kBatch = 4096;  // as the store's rebuild feeds it
  for (auto _ : state) {
    TrigramIndex ix;
    ix.reserve(in.trigramDocs.size());
    // The last batch takes what is left: 31677 documents make seven full batches and one of 3005.
    for (size_t i = 0; i < in.trigramDocs.size(); i += kBatch)
      ix.AddMany(std::span(in.trigramDocs).subspan(i, std::min(kBatch, in.trigramDocs.size() - i)));
    benchmark::DoNotOptimize(ix);
    state.counters["trigrams"] = static_cast<double>(ix.trigramCount());
  }
}
BENCHMARK(BM_BuildTrigram)->Arg(31677)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Table lookups through the public inspection calls: half of the words
// are index terms, half are not (a miss walks a probe run to its end).
std::vector<std::string> lookupWords() {
  std::vector<std::string> out;
  const auto& all = bench::corpus().commands;
  // Stepping by 7 spreads the sample over the corpus. Words are added in pairs, so the list stops
  // at exactly 4096 if the corpus is large enough.
  for (size_t i = 0; i < all.size() && out.size() < 4096; i += 7) {
    std::vector<std::string> toks = Tokenize(all[i].description);
    if (toks.empty()) continue;
    // The index also picks the token, so the choice is not always the first word: i = 14 with 5
    // tokens takes the last one.
    out.push_back(toks[i % toks.size()]);
    out.push_back(toks[i % toks.size()] + "qz");
  }
  return out;
}

void BM_TermLookup(benchmark::State& state) {
  if (bench::corpus().commands.empty()) return state.SkipWithError("corpus not found");
  BM25Index ix;
  for (const BM25Doc& d : indexInput(state.range(0)).docs) ix.Add(d);
  ix.finalize();
  const std::vector<std::string> words = lookupWords();
  size_t i = 0, found = 0;
  // Cycles through the words and counts the hits; using the total after the loop keeps the
  // compiler from dropping the lookups.
  for (auto _ : state) found += ix.postingSize(words[i++ % words.size()]) > 0;
  benchmark::DoNotOptimize(found);
}
// No iteration count is fixed here, unlike for the builds, so the library repeats the short lookup
// until the timing is steady.
BENCHMARK(BM_TermLookup)->Arg(31677)->Arg(100000)->Unit(benchmark::kNanosecond);

void BM_TrigramLookup(benchmark::State& state) {
  if (bench::corpus().commands.empty()) return state.SkipWithError("corpus not found");
  TrigramIndex ix;
  // The build is not timed here, so all documents go in with one call instead of batches.
  ix.AddMany(indexInput(state.range(0)).trigramDocs);
  // Repeats are kept, so a trigram shared by many words is looked up more often.
  std::vector<std::string> grams;
  for (const std::string& w : lookupWords())
    for (std::string& g : trigramsOf(w)) grams.push_back(std::move(g));
  size_t i = 0, found = 0;
  for (auto _ : state) found += ix.postingSize(grams[i++ % grams.size()]) > 0;
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_TrigramLookup)->Arg(31677)->Arg(100000)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace qb
