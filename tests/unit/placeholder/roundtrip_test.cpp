// The filled text read back by the real shells: for bash, zsh, sh and fish,
// and for each place a placeholder can stand, hundreds of hostile values are
// written into a printf line and the shell runs that line (nothing else; the
// only program run is printf, or cat for here-documents). Each value must come
// back as exactly one argument equal to itself.
//
// The values are framed by \x01 and \x02, which no value can hold (control
// characters are refused), so a value split into two arguments or cut short
// cannot pass for the right one.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "placeholder/placeholder.hpp"
#include "support/common.hpp"

extern char** environ;

namespace qb {
namespace {

// Pieces that shells treat specially, joined at random.
const std::vector<std::string> kPieces = {
    " ",
    "  ",
    "\t",
    "\n",
    "'",
    "\"",
    "\\",
    "$",
    "`",
    "!",
    "!!",
    "$(",
    ")",
    "(",
    "${",
    "}",
    "{",
    "{{",
    "}}",
    "*",
    "?",
    "[a]",
    "~",
    "#",
    "%",
    "^",
    "=",
    "-",
    "--x",
    ";",
    "|",
    "&",
    "&&",
    "<",
    ">",
    ">>",
    "'\\''",
    "$HOME",
    "$(echo INJECTED)",
    "`echo INJECTED`",
    "x; echo INJECTED",
    "a,b",
    "{a,b}",
    "EOF",
    "END",
    "$'x'",
    "\\n",
    "\\\\",
    "\\'",
    "\\\"",
    "%PATH%",
    "@",
    ":",
    "/",
    ".",
    "..",
    "word",
    "x",
    "0",
    "42",
    "\xC3\xA9",
    "\xE4\xB8\xAD",
    "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",          // é, 中, Hebrew
    "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7",  // Arabic
    "\xE2\x80\x8F",
    "\xE2\x80\x99",
    "\xE2\x80\x9C",
    "\xF0\x9F\x98\x80",
    "e\xCC\x81",
};

std::vector<std::string> hostileValues() {
  std::vector<std::string> out;
  for (int c = 0x20; c < 0x7F; ++c) out.emplace_back(1, static_cast<char>(c));  // every printable ASCII
  std::string all;
  for (int c = 0x20; c < 0x7F; ++c) all += static_cast<char>(c);
  out.push_back(all);
  out.push_back("x; rm -rf ~");
  out.push_back("My Documents/report.pdf");
  out.push_back("-rf");
  out.push_back("\n\nleading and trailing line breaks\n\n");
  std::string longValue;
  while (longValue.size() < 100000) longValue += "a'b\"c $d `e` \\f !g {h} ";
  out.push_back(longValue.substr(0, 100000));
  // A fixed-seed generator, so a failure names the same value every run.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<size_t>(state >> 33);
  };
  for (int i = 0; i < 300; ++i) {
    std::string v;
    const size_t parts = 1 + next() % 8;
    for (size_t p = 0; p < parts; ++p) v += kPieces[next() % kPieces.size()];
    out.push_back(v);
  }
  return out;
}

// Runs argv with stdout to a file and the working directory in dir; returns
// what it printed, or nothing when it did not finish in time.
std::optional<std::string> run(const std::vector<std::string>& argv, const testing::TempDir& dir) {
  const std::string outPath = dir.File("stdout");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, dir.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&fa, dir.Path().c_str());
  std::vector<char*> av;
  std::vector<std::string> args = argv;
  for (auto& a : args) av.push_back(a.data());
  av.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return std::nullopt;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int st = 0;
  while (::waitpid(pid, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return testing::Slurp(outPath);
}

std::string trimTrailingNewlines(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

struct Place {
  const char* name;
  std::string text;                                     // holds {v}
  std::function<std::string(const std::string&)> want;  // what printf must print between the frames
  bool mayRefuse = false;                               // here-documents refuse a line equal to the delimiter
  bool forks = false;                                   // a process per line: every fourth value is enough
};

const std::string kPrintf = "printf '\x01%s\x02\\n' ";

std::vector<Place> places(const std::string& shell) {
  auto same = [](const std::string& v) { return v; };
  auto angled = [](const std::string& v) { return "<" + v + ">"; };
  auto substituted = [](const std::string& v) { return trimTrailingNewlines(v); };
  std::vector<Place> p = {
      {"bare", kPrintf + "{v}", same},
      {"joined", kPrintf + "a{v}b", [](const std::string& v) { return "a" + v + "b"; }},
      {"double", kPrintf + "\"<{v}>\"", angled},
      {"single", kPrintf + "'<{v}>'", angled},
      {"command substitution", kPrintf + "\"$(printf '%s' {v})\"", substituted, false, true},
  };
  if (shell == "fish") return p;
  p.push_back({"backticks", kPrintf + "\"`printf '%s' {v}`\"", substituted, false, true});
  p.push_back({"here-document", "cat <<EOF\n\x01{v}\x02\nEOF", same, true, true});
  p.push_back({"quoted here-document", "cat <<'EOF'\n\x01{v}\x02\nEOF", same, true, true});
  if (shell != "sh") p.push_back({"ansi-c", kPrintf + "$'<{v}>'", angled});
  return p;
}

std::vector<std::string> shellCommand(const std::string& shell, const std::string& script) {
  if (shell == "zsh") return {"zsh", "-f", script};
  if (shell == "fish") return {"fish", "--no-config", script};
  return {shell, script};
}

// Splits printf's output back into the framed values.
std::vector<std::string> framed(const std::string& out) {
  std::vector<std::string> values;
  size_t pos = 0;
  while ((pos = out.find('\x01', pos)) != std::string::npos) {
    const size_t end = out.find("\x02\n", pos);
    if (end == std::string::npos) break;
    values.push_back(out.substr(pos + 1, end - pos - 1));
    pos = end + 2;
  }
  return values;
}

TEST(RoundTrip, EveryShellReadsEveryValueBackAsOneArgument) {
  const std::vector<std::string> values = hostileValues();
  int totalTried = 0, totalFailed = 0;
  for (const std::string shell : {"bash", "zsh", "sh", "fish"}) {
    int tried = 0, failed = 0, refused = 0;
    for (const Place& place : places(shell)) {
      SCOPED_TRACE(shell + ", " + place.name);
      testing::TempDir dir;
      std::string script;
      // Interactive bash expands history after ! even inside double quotes;
      // switch it on so the quoting is checked against that too.
      if (shell == "bash") script += "set -o history -o histexpand\n";
      std::vector<std::string> expected;
      for (size_t n = 0; n < values.size(); ++n) {
        if (place.forks && n % 4 != 0 && n + 1 != values.size()) continue;
        const std::string& v = values[n];
        auto filled = Substitute(place.text, {{"v", v}}, shell);
        if (!filled) {
          ++refused;
          EXPECT_TRUE(place.mayRefuse) << filled.error().message;
          continue;
        }
        script += *filled + "\n";
        expected.push_back(place.want(v));
      }
      const std::string path = dir.File("script");
      std::ofstream(path, std::ios::binary) << script;
      if (const char* keep = std::getenv("QB_ROUNDTRIP_KEEP"))
        std::ofstream(std::string(keep) + "/" + shell + "-" + place.name + ".sh", std::ios::binary) << script;
      auto out = run(shellCommand(shell, path), dir);
      ASSERT_TRUE(out.has_value()) << shell << " did not run or did not finish";
      const std::vector<std::string> got = framed(*out);
      tried += static_cast<int>(expected.size());
      for (size_t i = 0; i < expected.size(); ++i) {
        if (i < got.size() && got[i] == expected[i]) continue;
        ++failed;
        if (failed <= 3)
          ADD_FAILURE() << "value " << i << ": want [" << expected[i].substr(0, 200) << "] got ["
                        << (i < got.size() ? got[i].substr(0, 200) : "<missing>") << "]\n"
                        << testing::Slurp(dir.File("stderr")).substr(0, 400);
      }
      EXPECT_EQ(got.size(), expected.size());
    }
    std::printf("round trip %-4s: %d values tried across %zu places, %d failed, %d refused\n", shell.c_str(),
                tried, places(shell).size(), failed, refused);
    totalTried += tried;
    totalFailed += failed;
  }
  std::printf("round trip total: %d tried, %d failed (%zu distinct values)\n", totalTried, totalFailed,
              values.size());
  EXPECT_EQ(totalFailed, 0);
}

}  // namespace
}  // namespace qb
