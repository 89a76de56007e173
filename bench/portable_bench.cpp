// Summary and import of the corpus (the real one when present) and of a file at the 32 MiB body
// limit (into an empty vault, index rebuild included), and export of a
// 100k-command vault.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>

#include "corpus.hpp"
#include "http/http.hpp"
#include "portable/portable.hpp"
#include "store/store.hpp"

namespace qb {
namespace {

// n generated commands in 50 projects (ten of them top-level) with 200 tags,
// a third with usage figures, some favourites.
PortableDoc generatedDoc(int n) {
  // The fixed seed gives the same document for the same n in each run of one build, so figures can
  // be compared.
  std::mt19937_64 rng(7);
  const char* words[] = {"git",       "docker", "kubectl", "list",    "files",  "remove",
                         "container", "image",  "push",    "branch",  "merge",  "rebase",
                         "network",   "volume", "port",    "forward", "deploy", "logs"};
  auto phrase = [&](int k) {
    std::string s;
    for (int i = 0; i < k; ++i) s += (i ? " " : "") + std::string(words[rng() % std::size(words)]);
    return s;
  };
  PortableDoc doc;
  // Groups g0 to g9 have no parent and each later one hangs under g % 10, so g37 lies under g7.
  // Parents come before their children, and each has four.
  for (int g = 0; g < 50; ++g)
    doc.Groups.push_back({"g" + std::to_string(g),
                          g < 10 ? std::nullopt : std::optional<std::string>("g" + std::to_string(g % 10)),
                          "project " + std::to_string(g), 0});
  for (int i = 0; i < n; ++i) {
    PortableCommand c;
    c.UUID = "c" + std::to_string(i);
    c.GroupUUID = "g" + std::to_string(rng() % 50);
    c.Title = phrase(5);
    // The trailing number keeps the texts different when the random words coincide.
    c.Text = phrase(3) + " --{flag} {path_to_file} 2>&1 | " + phrase(2) + " " + std::to_string(i);
    c.Desc = phrase(20);
    // Both draws can hit the same tag, so a command may name one tag twice.
    c.Tags = {"tag" + std::to_string(rng() % 200), "tag" + std::to_string(rng() % 200)};
    if (i % 3 == 0) c.Stats = PortableStats{static_cast<int64_t>(rng() % 40 + 1), 1, 1700000000000 + i, 1.7};
    c.IsFavorite = i % 17 == 0;
    doc.Commands.push_back(std::move(c));
  }
  return doc;
}

// As many commands as the real corpus holds, for a clone without it.
constexpr int kCorpusCommands = 31677;

const std::string& corpusFile() {
  static const std::string bytes = [] {
    if (!bench::HaveSharedCorpus()) return *json::EncodePretty(generatedDoc(kCorpusCommands));
    std::ifstream f(bench::SharedCorpusPath(), std::ios::binary);
    // A corpus that is present but cannot be read throws rather than falling back to generated
    // data, as main has by then announced that the real one is used.
    if (!f) throw std::runtime_error("cannot read " + bench::SharedCorpusPath());
    return std::string(std::istreambuf_iterator<char>(f), {});
  }();
  return bytes;
}

// The corpus, then copies of its commands under new uuids and with a changed
// text (so none is a duplicate), up to just under the request body limit.
const std::string& fileAtLimit() {
  static const std::string bytes = [] {
    PortableDoc doc = *parseDoc(corpusFile());
    // Taken before the list grows: each round copies only the originals, so it adds one corpus
    // instead of doubling the list, and a uuid "x" yields "x-1", then "x-2", not "x-1-2".
    const size_t originals = doc.Commands.size();
    std::string out;
    for (int round = 1;; ++round) {
      for (size_t i = 0; i < originals; ++i) {
        // A copy, not a reference, because push_back may move the list's storage.
        PortableCommand c = doc.Commands[i];
        c.UUID += "-" + std::to_string(round);
        c.Text += " # " + std::to_string(round);
        doc.Commands.push_back(std::move(c));
      }
      out = *json::EncodePretty(doc);
      if (out.size() > http::kBodyLimit) break;
    }
    // Drop copies from the end until the file fits.
    size_t lo = originals, hi = doc.Commands.size();
    while (lo + 1 < hi) {
      size_t mid = (lo + hi) / 2;
      PortableDoc cut = doc;
      cut.Commands.resize(mid);
      if (json::EncodePretty(cut)->size() <= http::kBodyLimit)
        lo = mid;
      else
        hi = mid;
    }
    doc.Commands.resize(lo);
    return *json::EncodePretty(doc);
  }();
  return bytes;
}

// A failure throws, so callers use the pointer without testing it.
std::unique_ptr<Store> emptyStore() {
  auto dir = std::filesystem::temp_directory_path() / "qbbench-portable-none";
  auto s = Store::NewStore((dir / "vault.json").string());  // never saved, never created
  if (!s) throw std::runtime_error(s.error().message);
  return std::move(*s);
}

void summarize(benchmark::State& state, const std::string& file) {
  for (auto _ : state) {
    auto s = Summarize(file);
    if (!s) state.SkipWithError(s.error().message.c_str());
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
  state.counters["MiB"] = static_cast<double>(file.size()) / (1 << 20);
}

void import(benchmark::State& state, const std::string& file) {
  ImportOptions o;
  o.MergeStats = true;
  int64_t created = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A second import into the same store would meet the commands of the first under the same
    // uuids, so each pass gets a new one, built outside the timing.
    auto st = emptyStore();
    state.ResumeTiming();
    auto r = Import(*st, file, o);
    if (!r)
      state.SkipWithError(r.error().message.c_str());
    else
      created = r->CommandsCreated;
    state.PauseTiming();
    // Freed while the timer is paused, so tearing down the store is not counted as import time.
    st.reset();
    state.ResumeTiming();
  }
  state.counters["commands"] = static_cast<double>(created);
  state.counters["MiB"] = static_cast<double>(file.size()) / (1 << 20);
}

void BM_SummarizeCorpus(benchmark::State& state) { summarize(state, corpusFile()); }
// The file is built while the argument is evaluated, before the timed loop, and only once for this
// and the import benchmark.
void BM_Summarize32MiB(benchmark::State& state) { summarize(state, fileAtLimit()); }
void BM_ImportCorpus(benchmark::State& state) { import(state, corpusFile()); }
void BM_Import32MiB(benchmark::State& state) { import(state, fileAtLimit()); }

// A vault of n generated commands, built once.
Store& vaultOf(int n) {
  static std::map<int, std::unique_ptr<Store>> made;
  if (auto it = made.find(n); it != made.end()) return *it->second;
  auto st = emptyStore();
  ImportOptions o;
  o.MergeStats = true;
  if (!Import(*st, *json::EncodePretty(generatedDoc(n)), o)) throw std::runtime_error("setup import failed");
  // The map owns the store and does not move its entries, so the reference stays valid for the
  // run. A failed import throws before this line and leaves nothing cached.
  return *(made[n] = std::move(st));
}

void BM_Export(benchmark::State& state) {
  Store& st = vaultOf(static_cast<int>(state.range(0)));
  ExportOptions o;
  o.IncludeStats = true;
  size_t size = 0;
  for (auto _ : state) {
    auto bytes = Export(st, o);
    if (!bytes)
      state.SkipWithError(bytes.error().message.c_str());
    else
      size = bytes->size();
  }
  state.counters["MiB"] = static_cast<double>(size) / (1 << 20);
}

// Uses the same store as BM_Export, as both ask for 100,000 commands; whichever runs first builds
// it before its loop starts.
void BM_ExportPreviewTagged(benchmark::State& state) {
  Store& st = vaultOf(static_cast<int>(state.range(0)));
  ExportOptions o;
  o.TagIDs = {1, 2, 3};
  o.GroupIDs = {1, 2};
  o.IncludeSubgroups = true;
  for (auto _ : state) benchmark::DoNotOptimize(ExportPreview(st, o));
}

BENCHMARK(BM_SummarizeCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Summarize32MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportCorpus)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Import32MiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Export)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportPreviewTagged)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qb
