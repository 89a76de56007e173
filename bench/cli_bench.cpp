// The terminal picker as a user meets it: the real binary on a pseudo-terminal
// against a real server holding the whole corpus (31,677 commands), over
// loopback. Measured: keystroke to the redrawn list (median and 95th
// percentile); start-up of `quillbox find` to the first list drawn, with the
// server running and with a server it must start for the vault first; and
// the bare process (start to exit of a subcommand that needs no server,
// with the binary's size).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/proc.hpp"
#include "support/raw_http.hpp"

namespace {

using qb::testing::FreePort;
using qb::testing::Proc;
using qb::testing::TempDir;

using Clock = std::chrono::steady_clock;

// Every drawn frame of the picker ends by showing the cursor again.
constexpr std::string_view kFrameEnd = "\x1b[?25h";

// The client measured: the one built here, or another build named by
// QB_CLI_BINARY, for comparing two versions against the same server.
const char* clientBinary() {
  const char* other = std::getenv("QB_CLI_BINARY");
  return other && *other ? other : QB_BINARY;
}

// One server for all benchmarks, seeded with the corpus once.
struct CorpusServer {
  TempDir dir{"qbclibench"};
  std::string vault = dir.File("vault.json");
  int port = FreePort();
  Proc proc{{"-no-browser", "-port", std::to_string(port), "-vault", vault, "-seed",
             std::string(QB_SHARED) + "/corpus/tldr-portable.json"}};
  // Seeding the whole corpus takes a while on a loaded machine.
  bool ok = proc.WaitForOut("sharing", std::chrono::seconds(150));

  ~CorpusServer() {
    proc.Signal(SIGTERM);
    proc.Wait(std::chrono::seconds(60));
  }
};

CorpusServer& server() {
  static CorpusServer s;
  return s;
}

// `quillbox find` on a fresh pseudo-terminal of 120 x 40.
struct Picker {
  int master = -1;
  pid_t pid = -1;
  std::string seen;

  Picker(const std::string& vault, int serverPort, int rows = 40) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::grantpt(master);
    ::unlockpt(master);
    std::string slave = ::ptsname(master);
    winsize ws{static_cast<unsigned short>(rows), 120, 0, 0};
    ::ioctl(master, TIOCSWINSZ, &ws);
    std::string port = std::to_string(serverPort);
    pid = ::fork();
    if (pid == 0) {
      ::setsid();
      int s = ::open(slave.c_str(), O_RDWR);
      ::ioctl(s, TIOCSCTTY, 0);
      ::dup2(s, 0);
      ::dup2(s, 2);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execl(clientBinary(), clientBinary(), "find", "-port", port.c_str(), "-vault", vault.c_str(),
              (char*)nullptr);
      ::_exit(127);
    }
  }
  ~Picker() {
    stop();
    if (master >= 0) ::close(master);
  }
  // Ends the picker; returns the CPU seconds it used, user and system.
  double stop() {
    if (pid <= 0) return 0;
    ::kill(pid, SIGKILL);
    int st;
    rusage ru{};
    ::wait4(pid, &st, 0, &ru);
    pid = -1;
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  }
  // Reads until `frames` more frames have been completed; false on time-out.
  bool waitFrames(int frames = 1, int timeoutMillis = 5000) {
    size_t from = seen.size();
    while (true) {
      int done = 0;
      for (size_t at = from; (at = seen.find(kFrameEnd, at)) != std::string::npos; at += kFrameEnd.size())
        ++done;
      if (done >= frames) {
        seen.clear();
        return true;
      }
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, timeoutMillis) <= 0) return false;
      char buf[65536];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) return false;
      seen.append(buf, static_cast<size_t>(n));
    }
  }
  void send(std::string_view keys) { [[maybe_unused]] auto n = ::write(master, keys.data(), keys.size()); }
};

// CPU seconds a process has used so far, user and system.
double cpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), {});
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return 0;
  std::istringstream rest(stat.substr(at + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void percentiles(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  state.counters["max_ms"] = ms.back();
}

void BM_FindKeystrokeToRedraw(benchmark::State& state) {
  if (!server().ok) return state.SkipWithError("the corpus server did not start");
  Picker p(server().vault, server().port);
  if (!p.waitFrames()) return state.SkipWithError("no first frame");
  // Queries typed a character at a time, then taken back.
  const std::vector<std::string> queries = {"git commit amend", "docker run port", "tar extract gz",
                                            "find files modified", "ssh key copy"};
  std::vector<std::string> keys;
  for (const auto& q : queries) {
    for (char c : q) keys.emplace_back(1, c);
    for (size_t i = 0; i < q.size(); ++i) keys.emplace_back("\x7f");
  }
  std::vector<double> ms;
  size_t k = 0;
  const double serverBefore = cpuSeconds(server().proc.Pid());
  for (auto _ : state) {
    auto t0 = Clock::now();
    p.send(keys[k++ % keys.size()]);
    if (!p.waitFrames()) return state.SkipWithError("no redraw");
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(s);
    ms.push_back(s * 1e3);
  }
  percentiles(state, ms);
  // What each keystroke costs in CPU, which the machine's load does not move.
  const double n = static_cast<double>(ms.size());
  state.counters["server_cpu_ms"] = (cpuSeconds(server().proc.Pid()) - serverBefore) * 1e3 / n;
  state.counters["picker_cpu_ms"] = p.stop() * 1e3 / n;
}
BENCHMARK(BM_FindKeystrokeToRedraw)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);

void BM_FindStartupToFirstList(benchmark::State& state) {
  if (!server().ok) return state.SkipWithError("the corpus server did not start");
  std::vector<double> ms, cpu;
  for (auto _ : state) {
    auto t0 = Clock::now();
    Picker p(server().vault, server().port);
    if (!p.waitFrames()) return state.SkipWithError("no first frame");
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(s);
    ms.push_back(s * 1e3);
    cpu.push_back(p.stop() * 1e3);
  }
  percentiles(state, ms);
  // The picker's CPU from start to the first list (and its quick death).
  std::sort(cpu.begin(), cpu.end());
  if (!cpu.empty()) state.counters["picker_cpu_ms"] = cpu[cpu.size() / 2];
}
BENCHMARK(BM_FindStartupToFirstList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

namespace {

// The first list when no server runs for the vault: the picker finds the
// vault's lock free, starts a server (which loads the whole corpus) and
// draws once it answers. Each round gets a fresh copy of the vault.
void BM_FindStartupWithServerStart(benchmark::State& state) {
  if (!server().ok) return state.SkipWithError("the corpus server did not start");
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    TempDir dir{"qbclicold"};
    const std::string vault = dir.File("vault.json");
    std::filesystem::copy_file(server().vault, vault);
    const int port = FreePort();
    state.ResumeTiming();
    auto t0 = Clock::now();
    Picker p(vault, port);
    const bool drawn = p.waitFrames(1, 30000);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    p.stop();
    // The background server goes with its round.
    qb::testing::PlainExchange(qb::testing::ConnectTCP("127.0.0.1", port),
                               "POST /api/shutdown HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                               "Connection: close\r\n\r\n");
    qb::testing::WaitUntil(
        [&] {
          int fd = qb::testing::ConnectTCP("127.0.0.1", port);
          if (fd < 0) return true;
          ::close(fd);
          return false;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(20));
    if (!drawn) return state.SkipWithError("no first frame");
    state.SetIterationTime(s);
    ms.push_back(s * 1e3);
  }
  percentiles(state, ms);
}
BENCHMARK(BM_FindStartupWithServerStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The process alone: start to exit of `quillbox shell-init bash`, which
// reads no vault and talks to no server.
void BM_ClientProcessStart(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execl(clientBinary(), clientBinary(), "shell-init", "bash", (char*)nullptr);
      ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(s);
    ms.push_back(s * 1e3);
  }
  percentiles(state, ms);
  state.counters["binary_MB"] = static_cast<double>(std::filesystem::file_size(clientBinary())) / 1e6;
}
BENCHMARK(BM_ClientProcessStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
