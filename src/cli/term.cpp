#include "cli/term.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qb::cli {

namespace {

// After a lone Escape byte, how long to wait for the rest of a sequence.
constexpr int kEscapeWaitMillis = 25;

// Undoes Enter: bracketed paste off, attributes reset, main screen back,
// cursor shown.
constexpr std::string_view kRestore = "\x1b[?2004l\x1b[0m\x1b[?1049l\x1b[?25h";
constexpr std::string_view kSetup = "\x1b[?1049h\x1b[?2004h\x1b[H\x1b[2J";

// What the signal handlers need, set while the terminal is in raw mode. A
// handler may use only async-signal-safe calls: write and tcsetattr.
volatile sig_atomic_t gActive = 0;
int gFd = -1;
termios gSaved{};
int gWake[2] = {-1, -1};
volatile sig_atomic_t gResized = 0;

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void restoreNow() {
  if (!gActive) return;
  gActive = 0;
  [[maybe_unused]] auto n = ::write(gFd, kRestore.data(), kRestore.size());
  ::tcsetattr(gFd, TCSANOW, &gSaved);
}

void onEndSignal(int sig) {
  restoreNow();
  // Die of the same signal, so the parent sees what happened.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void onResize(int) {
  gResized = 1;
  char b = 1;
  [[maybe_unused]] auto n = ::write(gWake[1], &b, 1);
}

}  // namespace

Result<std::unique_ptr<Terminal>> Terminal::Open() {
  if (!::isatty(0)) return Err("standard input is not a terminal; the picker needs one");
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Err(std::string("no terminal to draw on: /dev/tty: ") + std::strerror(errno));
  std::unique_ptr<Terminal> t(new Terminal());
  t->fd_ = fd;
  t->readSize();
  return t;
}

Terminal::~Terminal() {
  Leave();
  if (fd_ >= 0) ::close(fd_);
}

void Terminal::readSize() {
  winsize ws{};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows_ = ws.ws_row;
    cols_ = ws.ws_col;
  }
}

Status Terminal::Enter() {
  termios saved{};
  if (::tcgetattr(fd_, &saved) != 0)
    return Err(std::string("cannot read the terminal mode: ") + std::strerror(errno));
  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (gWake[0] < 0 && ::pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0)
    return Err(std::string("cannot set up signal handling: ") + std::strerror(errno));
  gFd = fd_;
  gSaved = saved;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = onEndSignal;
  for (int s : kEndSignals) ::sigaction(s, &sa, nullptr);
  sa.sa_handler = onResize;
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &sa, nullptr);
  // Armed before the mode changes, so a signal in between still restores.
  gActive = 1;
  // Typed-ahead keys are kept (TCSANOW, not TCSAFLUSH).
  if (::tcsetattr(fd_, TCSANOW, &raw) != 0) {
    gActive = 0;
    return Err(std::string("cannot put the terminal in raw mode: ") + std::strerror(errno));
  }
  Write(kSetup);
  return {};
}

void Terminal::Leave() {
  restoreNow();
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = SIG_DFL;
  for (int s : kEndSignals) ::sigaction(s, &sa, nullptr);
  ::sigaction(SIGWINCH, &sa, nullptr);
}

void Terminal::Write(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd_, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

std::vector<Key> Terminal::Read() {
  resized_ = false;
  std::vector<Key> out;
  while (true) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {gWake[0], POLLIN, 0}};
    int timeout = keys_.Pending() ? kEscapeWaitMillis : -1;
    int n = ::poll(fds, 2, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.push_back(Key{Key::CtrlC, {}});
      return out;
    }
    if (n == 0) return keys_.Flush();  // a lone Escape
    if (fds[1].revents & POLLIN) {
      char b[64];
      while (::read(gWake[0], b, sizeof b) > 0) {
      }
      if (gResized) {
        gResized = 0;
        readSize();
        resized_ = true;
        return out;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[4096];
      ssize_t r = ::read(fd_, buf, sizeof buf);
      if (r <= 0) {
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // The terminal went away: nobody is left to choose.
        out.push_back(Key{Key::CtrlC, {}});
        return out;
      }
      keys_.Feed(std::string_view(buf, static_cast<size_t>(r)));
      // Everything typed so far becomes keys before anything is redrawn.
      while (auto k = keys_.Next()) out.push_back(std::move(*k));
      pollfd more{fd_, POLLIN, 0};
      if (::poll(&more, 1, 0) > 0) continue;
      if (!out.empty()) return out;
    }
  }
}

}  // namespace qb::cli
