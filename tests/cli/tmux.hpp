// A terminal for tests: a private tmux server whose one pane runs a command,
// with keys sent in, the screen read back, every byte written to the pane
// recorded, and the files a wrapper leaves behind (exit status, terminal
// modes before and after).
#pragma once
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/common.hpp"

namespace qb::testing {

// Runs a shell command and returns its standard output.
inline std::string Sh(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

inline std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class Tmux {
 public:
  // A throw-away directory holds the socket, HOME and the recorded files.
  Tmux(int cols = 100, int rows = 20) : cols_(cols), rows_(rows) {
    std::filesystem::create_directories(dir / "home");
  }
  ~Tmux() { Sh(tmux() + " kill-server 2>/dev/null"); }

  // Starts command in the pane, through a wrapper that records the terminal
  // modes before and after it and its exit status; the pane stays open.
  void Run(const std::string& command, const std::vector<std::string>& env = {}) {
    std::string vars = "HOME=" + Quoted((dir / "home").string()) + " PS1='$ ' ";
    for (const auto& e : env) vars += Quoted(e) + " ";
    std::string d = Quoted(dir.string());
    std::string script = "while [ ! -e " + d + "/go ]; do sleep 0.02; done; stty -g > " + d +
                         "/stty.before; " + command + "; echo $? > " + d + "/rc.tmp; stty -g > " + d +
                         "/stty.after; mv " + d + "/rc.tmp " + d + "/rc; exec sleep 600";
    Sh(tmux() + " -f /dev/null new-session -d -x " + std::to_string(cols_) + " -y " + std::to_string(rows_) +
       " " + Quoted("env " + vars + "sh -c " + Quoted(script)));
    Sh(tmux() + " pipe-pane -o " + Quoted("cat >> " + d + "/raw"));
    std::ofstream(dir / "go").put('\n');
  }

  std::string Screen() { return Sh(tmux() + " capture-pane -p"); }
  // Everything the pane was sent, escape sequences included.
  std::string Raw() { return Slurp(dir / "raw"); }
  std::string Format(const std::string& f) { return Sh(tmux() + " display -p " + Quoted(f)); }

  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return WaitUntil([&] { return Screen().find(text) != std::string::npos; }, timeout, kPoll);
  }
  // Keys in tmux's names (Enter, Down, C-c, Escape, BSpace).
  void Keys(const std::string& keys) { Sh(tmux() + " send-keys " + keys); }
  void Type(const std::string& text) { Sh(tmux() + " send-keys -l " + Quoted(text)); }
  void Resize(int cols, int rows) {
    Sh(tmux() + " resize-window -x " + std::to_string(cols) + " -y " + std::to_string(rows));
  }

  // The wrapped command's exit status once it has ended.
  std::optional<int> ExitStatus(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    if (!WaitUntil([&] { return std::filesystem::exists(dir / "rc"); }, timeout, kPoll)) return std::nullopt;
    return std::stoi(Slurp(dir / "rc"));
  }
  // Terminal settings as the wrapper saw them before and after the command.
  bool ModesRestored() {
    return Slurp(dir / "stty.before") == Slurp(dir / "stty.after") && !Slurp(dir / "stty.before").empty();
  }

  // The process id of the wrapper's running child (the command under test).
  pid_t Child() {
    std::string pane = Sh(tmux() + " display -p '#{pane_pid}'");
    // The pane runs env, which became sh; its child is the command.
    std::string kids = Slurp("/proc/" + std::to_string(std::stoi(pane)) + "/task/" +
                             std::to_string(std::stoi(pane)) + "/children");
    return kids.empty() ? -1 : std::stoi(kids);
  }

 private:
  // Each look asks tmux, a process of its own, so the screen is polled less
  // often than a file.
  static constexpr std::chrono::milliseconds kPoll{25};
  TempDir scratch_{"qbtty"};

 public:
  const std::filesystem::path dir = scratch_.Path();

 private:
  std::string tmux() const { return "tmux -S " + Quoted((dir / "sock").string()); }
  int cols_, rows_;
};

}  // namespace qb::testing
