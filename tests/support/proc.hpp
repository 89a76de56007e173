// Runs the built binary as a child process with its output in files, so tests
// and benchmarks can read what it printed and how it ended.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/common.hpp"

extern char** environ;

namespace qb::testing {

class Proc {
 public:
  // env entries "NAME=value" replace or add to the test's environment;
  // "NAME=" with nothing after it removes NAME.
  Proc(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
      : outPath_(dir_.File("out")), errPath_(dir_.File("err")) {
    std::vector<std::string> argv{QB_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      bool replaced = false;
      for (const auto& x : env)
        if (kv.substr(0, kv.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
      if (!replaced) envs.push_back(kv);
    }
    for (const auto& x : env)
      if (x.back() != '=') envs.push_back(x);
    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    for (auto& e : envs) ev.push_back(e.data());
    ev.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, av[0], &fa, nullptr, av.data(), ev.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Proc() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
  }
  // Waits up to timeout; returns the exit status, or -1 if it is still running.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    WaitUntil(
        [&] {
          int st = 0;
          if (!done_ && ::waitpid(pid_, &st, WNOHANG) == pid_) {
            done_ = true;
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
          }
          return done_;
        },
        timeout);
    return done_ ? status_ : -1;
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  // The child's process id; -1 when it could not be started.
  pid_t Pid() const { return pid_; }
  std::string Out() const { return Slurp(outPath_); }
  std::string Err() const { return Slurp(errPath_); }
  // Waits until standard output contains text.
  bool WaitForOut(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return WaitUntil([&] { return Out().find(text) != std::string::npos; }, timeout);
  }

 private:
  TempDir dir_{"qbproc"};
  std::string outPath_, errPath_;
  pid_t pid_ = -1;
  bool done_ = false;
  int status_ = -1;
};

// A free loopback port (bound and released; good enough for tests).
inline int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace qb::testing
