// Reading other tools' files: commands per second for each format, and a
// shell history of 1,000,000 lines (about 50 MB) read in the process and
// through `quillbox import` as a whole program (its time and its peak
// memory, from the kernel's accounting of the finished process).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <string>

#include "readers/readers.hpp"
#include "support/proc.hpp"

// Generates snippet, cheat, markdown and shell history texts and times how fast they are read.
// readFormat and readHistory pass the text to ReadPlan inside this process, while history1MClient
// writes a history to disk and has runClient run the quillbox program on it against a server
// started for that pass. Each generator seeds its own random engine with a constant, so one build
// produces the same bytes in each run. Generation happens before the timed loops and is not part
// of the figures.
extern char** environ;

namespace qb {
namespace {

using testing::FreePort;
using testing::Proc;
using testing::TempDir;

// historyLine indexes this list with k % 16, so it must not shrink below 16 entries.
const char* kWords[] = {"deploy", "build", "logs",  "cache",  "backup", "report", "queue", "users",
                        "assets", "index", "stage", "mirror", "export", "import", "sync",  "clean"};

std::string word(std::mt19937_64& rng) { return kWords[rng() % std::size(kWords)]; }

// The counter i goes into both description and command, so no two snippets are equal even when the
// random words repeat. Each command carries a parameter with a default, a bare one and one with
// several values.
std::string tomlFile(int n) {
  std::mt19937_64 rng(1);
  std::string s;
  for (int i = 0; i < n; ++i)
    s += "[[snippets]]\n  description = \"" + word(rng) + " the " + word(rng) + " " + std::to_string(i) +
         "\"\n  command = \"rsync -av <src=/srv/" + word(rng) +
         "> <dest> --exclude <pattern=|_*.tmp_||_*.log_|> # " + std::to_string(i) + "\"\n  tag = [\"" +
         word(rng) + "\", \"ops\"]\n  output = \"\"\n\n";
  return s;
}

std::string cheatFile(int n) {
  std::mt19937_64 rng(2);
  std::string s;
  for (int i = 0; i < n; ++i) {
    // A new section with its own env and host lines starts every 50 commands, so 5,000 commands
    // make 100 sections.
    if (i % 50 == 0)
      s += "\n% " + word(rng) +
           ", tools\n\n$ env: echo \"dev staging prod\" | tr ' ' '\\n'\n$ host: cat ~/.hosts\n";
    s += "\n# " + word(rng) + " " + word(rng) + " " + std::to_string(i) + "\nssh <host> 'APP_ENV=<env> " +
         word(rng) + " --id " + std::to_string(i) + "'\n";
  }
  return s;
}

std::string markdownFile(int n) {
  std::mt19937_64 rng(3);
  std::string s = "# tool\n\n> A generated tool.\n\n";
  for (int i = 0; i < n; ++i)
    s += "- " + word(rng) + " the " + word(rng) + " " + std::to_string(i) + ":\n\n`tool " + word(rng) +
         " {{path/to/file}} --count {{" + std::to_string(i % 7) + "}}`\n\n";
  return s;
}

// A history as people have them: a few commands used very often, a long
// tail used once, trivial ones in between, now and then a secret.
std::string historyLine(std::mt19937_64& rng, int distinct) {
  double u = std::uniform_real_distribution<double>(0, 1)(rng);
  // u is uniform, and cubing it pushes k towards 0. With distinct at 50,000, u = 0.5 gives k =
  // 6,250, so about half of the lines come from the lowest eighth of the range, and k = 0 alone
  // takes about 2.7 percent of them.
  int k = static_cast<int>(std::pow(u, 3.0) * distinct);
  // The last digit of k picks the shape and the details follow from k, so an equal k gives an
  // equal line; only the ls shape draws its word at random. Remainders such as k % 300 let several
  // k share one line.
  switch (k % 10) {
    case 0:
      return "cd ~/src/project-" + std::to_string(k % 300);
    case 1:
      return "ls -la /var/log/" + word(rng);
    case 2:
      return "git commit -am 'work on " + std::string(kWords[k % 16]) + " " + std::to_string(k) + "'";
    case 3:
      return "kubectl -n team-" + std::to_string(k % 40) + " logs deploy/" + kWords[k % 16] + "-" +
             std::to_string(k);
    case 4:
      return "docker run --rm -it -v $PWD:/w registry.local/" + std::string(kWords[k % 16]) + ":" +
             std::to_string(k);
    case 5:
      return "mysql -u app -pS3cret" + std::to_string(k % 50) + " -h db" + std::to_string(k % 9) + " orders";
    case 6:
      return "curl -s https://api.local/v1/" + std::string(kWords[k % 16]) + "/" + std::to_string(k) +
             " | jq .";
    case 7:
      return "ssh deploy@host-" + std::to_string(k) + ".internal 'sudo systemctl restart " + kWords[k % 16] +
             "'";
    case 8:
      return "find . -name '*." + std::string(kWords[k % 16]) + "' -mtime -" + std::to_string(k % 30) +
             " -delete";
    default:
      return "make -C services/" + std::string(kWords[k % 16]) + " test TARGET=" + std::to_string(k);
  }
}

std::string historyFile(std::string_view format, int lines) {
  std::mt19937_64 rng(4);
  // 1,000,000 lines give a range of 50,000 and 100,000 lines one of 5,000; the floor of 100 keeps
  // short histories varied.
  const int distinct = std::max(100, lines / 20);
  std::string s;
  s.reserve(static_cast<size_t>(lines) * 56);
  int64_t t = 1'690'000'000;
  for (int i = 0; i < lines; ++i) {
    std::string cmd = historyLine(rng, distinct);
    // The step of 0 to 119 seconds keeps the times from going back. It is drawn for bash too,
    // which writes no time, so the three formats get the same commands for the same number of
    // lines.
    t += static_cast<int64_t>(rng() % 120);
    if (format == kFormatZsh)
      s += ": " + std::to_string(t) + ":0;" + cmd + "\n";
    else if (format == kFormatFish)
      s += "- cmd: " + cmd + "\n  when: " + std::to_string(t) + "\n";
    else
      s += cmd + "\n";
  }
  return s;
}

void readFormat(benchmark::State& state, std::string format, std::string bytes) {
  ReadOptions o;
  o.from = format;
  size_t commands = 0;
  for (auto _ : state) {
    auto plan = ReadPlan(bytes, o);
    if (!plan) {
      state.SkipWithError(plan.error().message.c_str());
      return;
    }
    commands = plan->doc.Commands.size();
    benchmark::DoNotOptimize(plan);
  }
  state.counters["commands"] = static_cast<double>(commands);
  // kIsRate divides by the measured time, so 5,000 commands over 20 passes in 2 seconds show as
  // 50,000 per second.
  state.counters["commands/s"] = benchmark::Counter(
      static_cast<double>(commands) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}

// Histories are counted by lines read (every line is a use); the other
// formats by the commands they hold.
void readHistory(benchmark::State& state, std::string format, int lines) {
  std::string bytes = historyFile(format, lines);
  ReadOptions o;
  o.from = format;
  size_t distinct = 0;
  for (auto _ : state) {
    auto plan = ReadPlan(bytes, o);
    // A failed read does not stop this benchmark; it shows as 0 distinct commands.
    distinct = plan ? plan->doc.Commands.size() : 0;
    benchmark::DoNotOptimize(plan);
  }
  state.counters["lines/s"] = benchmark::Counter(
      static_cast<double>(lines) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["distinct"] = static_cast<double>(distinct);
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}

BENCHMARK_CAPTURE(readFormat, toml, std::string(kFormatToml), tomlFile(5000))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readFormat, cheat, std::string(kFormatCheat), cheatFile(5000))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readFormat, markdown, std::string(kFormatMarkdown), markdownFile(5000))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readHistory, bash_100k, std::string(kFormatBash), 100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readHistory, zsh_100k, std::string(kFormatZsh), 100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readHistory, fish_100k, std::string(kFormatFish), 100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readHistory, bash_1M, std::string(kFormatBash), 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// `quillbox import` on the 1M-line history against a running server: the
// whole client (read, mask, preview over loopback, and with -yes the import)
// as one process, with its wall time and peak resident memory.
struct Run {
  double seconds = 0;
  long maxRssKB = 0;
  // -1 stands for a program that did not start or did not exit by itself, such as one ended by a
  // signal.
  int status = -1;
};

Run runClient(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {QB_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> av;
  // These pointers lead into the strings of argv, so argv must be complete by now and outlive the
  // spawn.
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  Run r;
  if (posix_spawn(&pid, av[0], &fa, nullptr, av.data(), environ) != 0) return r;
  posix_spawn_file_actions_destroy(&fa);
  int st = 0;
  // Filled by wait4 for this one child, so the memory of the server running beside it does not
  // count towards the peak.
  rusage ru{};
  ::wait4(pid, &st, 0, &ru);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.maxRssKB = ru.ru_maxrss;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

void history1MClient(benchmark::State& state, bool write) {
  TempDir dir("qbimpbench");
  const std::string file = dir.File("bash_history");
  {
    std::ofstream f(file, std::ios::binary);
    f << historyFile(kFormatBash, 1000000);
  }
  for (auto _ : state) {
    // Starting the server and waiting for it stay outside the timing; only runClient is timed.
    state.PauseTiming();
    const std::string vault = dir.File("vault-" + std::to_string(state.iterations()) + ".json");
    const int port = FreePort();
    Proc server({"-no-browser", "-port", std::to_string(port), "-vault", vault});
    if (!server.WaitForOut("sharing", std::chrono::seconds(60))) {
      state.SkipWithError("server did not start");
      return;
    }
    std::vector<std::string> args = {
        "import", "-from", "bash", write ? "-yes" : "-dry-run", "-port", std::to_string(port),
        "-vault", vault,   file};
    state.ResumeTiming();
    Run r = runClient(args);
    state.PauseTiming();
    // No return here: the server below still has to be stopped and waited for.
    if (r.status != 0) state.SkipWithError("quillbox import failed");
    state.counters["client_s"] = r.seconds;
    state.counters["client_peak_MB"] = static_cast<double>(r.maxRssKB) / 1024.0;
    server.Signal(SIGTERM);
    server.Wait(std::chrono::seconds(60));
    // The timer has to run again when the pass ends, since the loop itself stops it after the last
    // one.
    state.ResumeTiming();
  }
}
BENCHMARK_CAPTURE(history1MClient, dry_run, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(history1MClient, import_all, true)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace qb
