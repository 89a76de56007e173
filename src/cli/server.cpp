// Finding the server for a vault, and starting one in the background when
// none answers. Every server holds a lock beside its vault for as long as it
// runs and names its port in it: clients find the server there whatever port
// they were given, and a second server on the same vault refuses to start.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/fs.hpp"
#include "cli/cli.hpp"
#include "cli/internal.hpp"

extern char** environ;

namespace qb::cli {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPollStep{20};
// Log lines shown when a background server fails to start.
constexpr size_t kLogLinesShown = 6;
// How a client hands the lock it holds down to the server it starts.
constexpr const char* kLockFdVar = "QUILLBOX_LOCK_FD";

std::string normalPath(const std::string& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return p;
  fs::path canon = fs::weakly_canonical(abs, ec);
  return (ec ? abs.lexically_normal() : canon).string();
}

enum class Found { Nobody, Ours, Other, Silent, Cancelled };

struct Probe {
  Found found = Found::Nobody;
  std::string why;  // for Other and Silent
};

// Asks whatever listens on port which vault it serves.
Probe probe(int64_t port, const std::string& vault, const Interrupt* interrupt) {
  Client c(port, interrupt);
  auto r = c.Request("GET", "/api/legal");
  const std::string where = "port " + std::to_string(port);
  if (!r) {
    if (r.error().code == kNoServer) return {};
    if (r.error().code == kCancelled) return {Found::Cancelled, "cancelled"};
    if (r.error().code == kTimedOut) return {Found::Silent, r.error().message};
    return {Found::Other,
            where + " is taken by a program that does not answer as quillbox (" + r.error().message + ")"};
  }
  if (r->status == 403)
    return {Found::Other, "the server on " + where + " belongs to another user account" +
                              "; give this vault a port of its own with -port or QUILLBOX_PORT"};
  LegalView lv;
  if (r->status != 200 || !json::DecodeFirst(r->body, lv) || lv.vaultPath.empty())
    return {Found::Other, where + " is taken by a program that does not answer as quillbox"};
  if (normalPath(lv.vaultPath) == vault) return {Found::Ours, ""};
  return {Found::Other, "the server on " + where + " serves another vault (" + lv.vaultPath +
                            "); give this vault a port of its own with -port or QUILLBOX_PORT"};
}

std::optional<int64_t> readPort(int fd) {
  char buf[32] = {};
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return std::nullopt;
  int64_t port = 0;
  auto r = std::from_chars(buf, buf + n, port);
  if (r.ec != std::errc() || port < 1 || port > 65535) return std::nullopt;
  return port;
}

bool writePort(int fd, int64_t port) {
  std::string text = std::to_string(port) + "\n";
  return ::ftruncate(fd, 0) == 0 &&
         ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

std::string logTail(const std::string& log, off_t from) {
  auto all = ReadFile(log);
  if (!all) return "";
  std::string_view s = *all;
  if (from > 0 && static_cast<size_t>(from) <= s.size()) s.remove_prefix(static_cast<size_t>(from));
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    std::string_view line =
        s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.find_first_not_of(" \t\r") != std::string_view::npos) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (lines.size() > kLogLinesShown) lines.erase(lines.begin(), lines.end() - kLogLinesShown);
  std::string out;
  for (auto l : lines) out += "\n    " + std::string(l.substr(l.find_first_not_of(' ')));
  return out;
}

// Starts the server for vault on port with the lock fd handed down, output
// appended to the log. Returns the child's pid.
Result<pid_t> spawnServer(int64_t port, const std::string& vault, int lockFd, const std::string& log) {
  int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (logFd < 0) return Err("could not open the log file " + log + ": " + std::strerror(errno));
  std::vector<std::string> args = {
      SelfExe(), "-port",       std::to_string(port), "-vault",
      vault,     "-no-browser", "-exit-on-idle",      std::string(kBackgroundIdle)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The environment as it is, with the lock's descriptor named for the server.
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, kLockFdVar, std::strlen(kLockFdVar)) != 0) envText.emplace_back(*e);
  envText.push_back(std::string(kLockFdVar) + "=" + std::to_string(lockFd));
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, logFd, 1);
  posix_spawn_file_actions_adddup2(&fa, logFd, 2);
  posix_spawn_file_actions_addchdir_np(&fa, "/");
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: the terminal's hang-up and keyboard signals are not its.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  // The lock travels to the server and is released when it exits.
  int flags = ::fcntl(lockFd, F_GETFD);
  ::fcntl(lockFd, F_SETFD, flags & ~FD_CLOEXEC);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  ::fcntl(lockFd, F_SETFD, flags);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(logFd);
  if (rc != 0) return Err("could not start " + args[0] + ": " + std::strerror(rc));
  return pid;
}

// The vault's directory, private to the user at every level made here.
Status makeDir(const std::string& vault) {
  std::string dir = DirName(vault);
  if (dir == "." || dir == "/") return {};
  return MakeDirs(dir);
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Sleeps one poll step, or less when the user stops the wait.
bool pause(const Interrupt* interrupt) {
  pollfd p{interrupt ? interrupt->fd : -1, POLLIN, 0};
  int n = ::poll(&p, interrupt && interrupt->fd >= 0 ? 1 : 0, static_cast<int>(kPollStep.count()));
  return !(n > 0 && interrupt->stop());
}

}  // namespace

std::string SelfExe() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("quillbox") : p.string();
}

std::string LogPath(const std::string& vault) { return vault + ".log"; }
std::string LockPath(const std::string& vault) { return vault + ".lock"; }

Status ClaimVault(const std::string& vaultArg, int64_t port) {
  const std::string vault = normalPath(vaultArg);
  const std::string lockPath = LockPath(vault);
  // A client that started this server holds the lock and handed it down.
  if (const char* handed = std::getenv(kLockFdVar)) {
    int fd = -1;
    std::string_view s(handed);
    auto r = std::from_chars(s.data(), s.data() + s.size(), fd);
    ::unsetenv(kLockFdVar);
    struct stat a {
    }, b{};
    if (r.ec == std::errc() && fd > 2 && ::fstat(fd, &a) == 0 && ::stat(lockPath.c_str(), &b) == 0 &&
        a.st_dev == b.st_dev && a.st_ino == b.st_ino && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      writePort(fd, port);
      return {};
    }
  }
  if (auto st = makeDir(vault); !st) return {};  // the store reports what is wrong with the path
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return {};  // no lock to take where the vault cannot be written either
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    auto held = readPort(fd);
    ::close(fd);
    std::string msg = "another quillbox server already serves " + vault;
    if (held)
      msg += " on port " + std::to_string(*held) + "; open http://127.0.0.1:" + std::to_string(*held) + "/";
    else
      msg += " (lock: " + lockPath + ")";
    return Err(msg);
  }
  writePort(fd, port);
  // The descriptor stays open, and the lock held, until the process ends.
  return {};
}

Result<int64_t> FindServer(int64_t port, const std::string& vaultArg, const FindWaits& waits) {
  const std::string vault = normalPath(vaultArg);
  const std::string lockPath = LockPath(vault), log = LogPath(vault);
  const Interrupt* interrupt = waits.interrupt;
  const auto cancelled = [] { return Err("cancelled", kCancelled); };
  const auto deadline = Clock::now() + std::chrono::milliseconds(kStartWaitMillis);

  Fd lock;
  // The lock first: a server that runs, or is being started, names its port there.
  while (true) {
    lock.fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
    if (lock.fd < 0) {
      if (const int e = errno; e != ENOENT) {
        const std::string why = "could not open " + lockPath + ": " + std::strerror(e);
        // A vault of another account: its server, if one answers on the
        // port, says so more plainly than the lock file can.
        if (e == EACCES) {
          Probe p = probe(port, vault, interrupt);
          if (p.found == Found::Ours) return port;
          if (p.found == Found::Cancelled) return cancelled();
          if (p.found == Found::Other) return Err(p.why);
        }
        return Err(why);
      }
      if (auto st = makeDir(vault); !st) return std::unexpected(st.error());
      lock.fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (lock.fd < 0) return Err("could not open " + lockPath + ": " + std::strerror(errno));
    }
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) break;  // nobody serves the vault
    auto held = readPort(lock.fd);
    ::close(lock.fd);
    lock.fd = -1;
    if (held) {
      Probe p = probe(*held, vault, interrupt);
      if (p.found == Found::Ours) return *held;
      if (p.found == Found::Cancelled) return cancelled();
      if (p.found == Found::Silent)
        return Err("the server for " + vault + " on port " + std::to_string(*held) +
                   " did not answer in time (is it stopped?)");
    }
    if (Clock::now() > deadline)
      return Err("a server for " + vault + " holds its lock but does not answer" +
                 (held ? " on port " + std::to_string(*held) : std::string()) + " (lock: " + lockPath + ")");
    // Being started by another client: wait for it to answer.
    if (!pause(interrupt)) return cancelled();
  }

  // Ours to start, unless the port is taken.
  Probe first = probe(port, vault, interrupt);
  if (first.found == Found::Ours) return port;
  if (first.found == Found::Cancelled) return cancelled();
  if (first.found != Found::Nobody) return Err(first.why);
  if (!writePort(lock.fd, port)) return Err("could not write " + lockPath + ": " + std::strerror(errno));
  struct stat st {};
  off_t logStart = ::stat(log.c_str(), &st) == 0 ? st.st_size : 0;
  auto child = spawnServer(port, vault, lock.fd, log);
  if (!child) return std::unexpected(child.error());
  // The server holds the lock now; our copy goes.
  ::close(lock.fd);
  lock.fd = -1;
  if (waits.starting) waits.starting("starting quillbox for " + vault + "...");
  while (true) {
    Probe p = probe(port, vault, interrupt);
    if (p.found == Found::Ours) return port;
    if (p.found == Found::Cancelled) return cancelled();
    int status = 0;
    if (::waitpid(*child, &status, WNOHANG) == *child)
      return Err("the server for " + vault + " did not start (log: " + log + ")" + logTail(log, logStart));
    if (Clock::now() > deadline)
      return Err("the server for " + vault + " started but did not answer on port " + std::to_string(port) +
                 " within " + std::to_string(kStartWaitMillis / 1000) + " seconds (log: " + log + ")");
    if (!pause(interrupt)) return cancelled();
  }
}

}  // namespace qb::cli
