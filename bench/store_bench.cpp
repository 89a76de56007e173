// Load and save of generated vaults of 10k and 100k commands, with the peak
// memory of a load measured in a child process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "store/store.hpp"

namespace qb {
namespace {

std::string genVaultFile(int n) {
  static std::map<int, std::string> made;
  if (auto it = made.find(n); it != made.end()) return it->second;
  std::mt19937_64 rng(42);
  const char* words[] = {"git", "docker", "kubectl", "list", "files", "remove", "container", "image", "push",
                         "branch", "merge", "rebase", "network", "volume", "port", "forward", "deploy", "logs",
                         "tail", "grep", "search", "recursive", "archive", "extract", "compress", "user"};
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
    c.GroupID = static_cast<int64_t>(rng() % 50) + 1;
    c.Title = phrase(5);
    c.Text = phrase(3) + " --{flag} {path_to_file} 2>&1 | " + phrase(2);
    c.Desc = phrase(20);
    c.Shell = "bash";
    c.Platform = "linux";
    c.LanguageHint = "bash";
    Placeholder p1, p2;
    p1.Name = "flag";
    p1.ValueType = "text";
    p1.IsRequired = true;
    p1.RememberLast = true;
    p1.Occurrences = 1;
    p2 = p1;
    p2.Name = "path_to_file";
    p2.OrderIndex = 1;
    c.Placeholders = {p1, p2};
    c.UseCount = static_cast<int64_t>(rng() % 20);
    c.FrecencyScore = static_cast<double>(rng() % 1000) / 7.0;
    c.TagIDs = {static_cast<int64_t>(rng() % 200) + 1, static_cast<int64_t>(rng() % 200) + 1};
    c.ContentHash = ContentHash(c.Text);
    c.CreatedAt = c.UpdatedAt = t;
    v.Commands.push_back(std::move(c));
  }
  v.NextGroupID = 51;
  v.NextTagID = 201;
  v.NextCommandID = n + 1;
  std::string dir = (std::filesystem::temp_directory_path() / ("qbbench-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  std::string path = dir + "/vault-" + std::to_string(n) + ".json";
  std::ofstream(path, std::ios::binary) << *json::EncodePretty(v);
  made[n] = path;
  return path;
}

void BM_Load(benchmark::State& state) {
  std::string path = genVaultFile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto s = Store::NewStore(path);
    if (!s) state.SkipWithError(s.error().message.c_str());
    benchmark::DoNotOptimize(s);
  }
  double size = static_cast<double>(std::filesystem::file_size(path));
  state.counters["file_MiB"] = size / (1 << 20);
  // Peak memory of one load, in a fresh process so earlier runs do not count.
  int pipefd[2];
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
      _exit(s ? 0 : 1);
    }
    long kb = 0;
    [[maybe_unused]] auto r = read(pipefd[0], &kb, sizeof kb);
    waitpid(pid, nullptr, 0);
    close(pipefd[0]);
    close(pipefd[1]);
    state.counters["peak_MiB"] = static_cast<double>(kb) / 1024.0;
    state.counters["peak_x_file"] = static_cast<double>(kb) * 1024.0 / size;
  }
}
BENCHMARK(BM_Load)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Save(benchmark::State& state) {
  std::string path = genVaultFile(static_cast<int>(state.range(0)));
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

}  // namespace
}  // namespace qb
