// Finding the server for a vault, and starting one in the background when
// none answers. A background server holds a lock beside the vault for as long
// as it runs and names its port in it, so clients that disagree about the
// port still find the one server and never start a second.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/fs.hpp"
#include "cli/internal.hpp"

extern char** environ;

namespace qb::cli {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPollStep{20};
// Log lines shown when a background server fails to start.
constexpr size_t kLogLinesShown = 6;

std::string normalPath(const std::string& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return p;
  fs::path canon = fs::weakly_canonical(abs, ec);
  return (ec ? abs.lexically_normal() : canon).string();
}

enum class Found { Nobody, Ours, Other };

struct Probe {
  Found found = Found::Nobody;
  std::string why;  // for Other
};

// Asks whatever listens on port which vault it serves.
Probe probe(int64_t port, const std::string& vault) {
  Client c(port);
  auto r = c.Request("GET", "/api/legal");
  const std::string where = "port " + std::to_string(port);
  if (!r) {
    if (r.error().code == kNoServer) return {};
    return {Found::Other,
            where + " is taken by a program that does not answer as quillbox (" + r.error().message + ")"};
  }
  if (r->status == 403)
    return {Found::Other, "the server on " + where + " belongs to another user account" +
                              "; give this vault a port of its own with -port or PORT"};
  LegalView lv;
  if (r->status != 200 || !json::DecodeFirst(r->body, lv) || lv.vaultPath.empty())
    return {Found::Other, where + " is taken by a program that does not answer as quillbox"};
  if (normalPath(lv.vaultPath) == vault) return {Found::Ours, ""};
  return {Found::Other, "the server on " + where + " serves another vault (" + lv.vaultPath +
                            "); give this vault a port of its own with -port or PORT"};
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
  int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  ::fcntl(lockFd, F_SETFD, flags);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(logFd);
  if (rc != 0) return Err("could not start " + args[0] + ": " + std::strerror(rc));
  return pid;
}

}  // namespace

std::string SelfExe() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("quillbox") : p.string();
}

std::string LogPath(const std::string& vault) { return vault + ".log"; }
std::string LockPath(const std::string& vault) { return vault + ".lock"; }

void AdvertiseServer(const std::string& vaultArg, int64_t port) {
  const std::string vault = normalPath(vaultArg);
  // A failure shows up as the lock file that cannot be opened.
  (void)MakeDirs(DirName(vault));
  const std::string lockPath = LockPath(vault);
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Held already: by another server, or by this one when a client started
    // it and handed the lock down.
    ::close(fd);
    return;
  }
  std::string text = std::to_string(port) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) < 0) ::close(fd);
  // Otherwise the descriptor stays open, and the lock held, until exit.
}

Result<int64_t> FindServer(int64_t port, const std::string& vaultArg) {
  const std::string vault = normalPath(vaultArg);
  Probe first = probe(port, vault);
  if (first.found == Found::Ours) return port;
  if (first.found == Found::Other) return Err(first.why);

  // A failure shows up as the lock file that cannot be opened.
  (void)MakeDirs(DirName(vault));
  const std::string lockPath = LockPath(vault), log = LogPath(vault);
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Err("could not open " + lockPath + ": " + std::strerror(errno));
  struct Closer {
    int& fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};

  const auto deadline = Clock::now() + std::chrono::milliseconds(kStartWaitMillis);
  pid_t child = -1;
  off_t logStart = 0;
  int64_t target = port;
  while (true) {
    if (child < 0) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // No background server holds the vault: start one on our port. The
        // port goes into the lock first, for clients that come meanwhile.
        std::string text = std::to_string(port) + "\n";
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) < 0)
          return Err("could not write " + lockPath + ": " + std::strerror(errno));
        struct stat st {};
        if (::stat(log.c_str(), &st) == 0) logStart = st.st_size;
        auto pid = spawnServer(port, vault, fd, log);
        if (!pid) return std::unexpected(pid.error());
        child = *pid;
        target = port;
        // The server holds the lock now; our copy goes.
        ::close(fd);
        fd = -1;
      } else if (auto held = readPort(fd)) {
        target = *held;  // a server for this vault runs, or is starting, there
      }
    }
    Probe p = probe(target, vault);
    if (p.found == Found::Ours) return target;
    if (p.found == Found::Other && target != port) return Err(p.why);
    if (child > 0) {
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child)
        return Err("the server for " + vault + " did not start (log: " + log + ")" + logTail(log, logStart));
    }
    if (Clock::now() > deadline) {
      if (child > 0)
        return Err("the server for " + vault + " started but did not answer on port " +
                   std::to_string(target) + " within " + std::to_string(kStartWaitMillis / 1000) +
                   " seconds (log: " + log + ")");
      return Err("a server for " + vault + " is running but does not answer on port " +
                 std::to_string(target) + " (lock: " + lockPath + ")");
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

}  // namespace qb::cli
