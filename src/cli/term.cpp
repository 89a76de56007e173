#include "cli/term.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qb::cli {

namespace {

// After a lone Escape byte, how long to wait for the rest of a sequence.
constexpr int kEscapeWaitMillis = 25;

// Undoing each stage: raw mode only (a note may stand on the line), the
// alternate screen, a region below the prompt (its lines are cleared by
// Leave; a signal only leaves the cursor on a fresh line).
constexpr std::string_view kRestoreRaw = "\r\x1b[K\x1b[0m\x1b[?25h";
constexpr std::string_view kRestoreScreen = "\x1b[?2004l\x1b[0m\x1b[?1049l\x1b[?25h";
constexpr std::string_view kRestoreRegion = "\x1b[?2004l\x1b[0m\x1b[?25h\r\n";
constexpr std::string_view kSetupScreen = "\x1b[?1049h\x1b[?2004h\x1b[H\x1b[2J";

// What the signal handlers need, set while the terminal is in raw mode. A
// handler may use only async-signal-safe calls: write and tcsetattr.
volatile sig_atomic_t gActive = 0;
int gFd = -1;
termios gSaved{};
const char* volatile gRestore = kRestoreRaw.data();
volatile size_t gRestoreLen = kRestoreRaw.size();
int gWake[2] = {-1, -1};
volatile sig_atomic_t gResized = 0;

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void setRestore(std::string_view s) {
  gRestoreLen = 0;
  gRestore = s.data();
  gRestoreLen = s.size();
}

void restoreNow() {
  if (!gActive) return;
  gActive = 0;
  [[maybe_unused]] auto n = ::write(gFd, gRestore, gRestoreLen);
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

bool isStop(const Key& k) { return k.kind == Key::CtrlC || k.kind == Key::Escape; }

}  // namespace

bool UseColor(int fd) {
  const char* noColor = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  return ::isatty(fd) && !(noColor && *noColor) && !(term && std::string_view(term) == "dumb");
}

Result<std::unique_ptr<Terminal>> Terminal::Open() {
  if (const char* term = std::getenv("TERM"); term && std::string_view(term) == "dumb")
    return Err("the picker needs a terminal that can move the cursor, and TERM is dumb; try quillbox search");
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Err(std::string("no terminal to draw on: /dev/tty: ") + std::strerror(errno));
  std::unique_ptr<Terminal> t(new Terminal());
  t->fd_ = fd;
  t->color_ = UseColor(fd);
  t->readSize();
  Terminal* self = t.get();
  t->interrupt_ = Interrupt{fd, [self] { return self->drainForInterrupt(); }};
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

Status Terminal::Raw() {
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
  setRestore(kRestoreRaw);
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
  return {};
}

void Terminal::Note(std::string_view line) { Write("\r" + Fit(Printable(line, true), cols_ - 1) + "\x1b[K"); }

Status Terminal::Enter(int inlineRows) {
  if (!gActive)
    if (auto st = Raw(); !st) return st;
  inline_ = inlineRows;
  drawing_ = true;
  if (inline_ > 0) {
    // Room for the region below the cursor: the lines it needs are made by
    // writing line breaks (the screen scrolls when it must), then the cursor
    // goes back up to the region's first line.
    const int n = rows();
    std::string s = "\r\x1b[K";
    for (int i = 1; i < n; ++i) s += "\n";
    if (n > 1) s += "\x1b[" + std::to_string(n - 1) + "A";
    s += "\x1b[?2004h";
    at_ = 1;
    setRestore(kRestoreRegion);
    Write(s);
  } else {
    setRestore(kRestoreScreen);
    Write(std::string("\r\x1b[K") + std::string(kSetupScreen));
  }
  return {};
}

void Terminal::Leave() {
  if (drawing_ && inline_ > 0 && gActive) {
    // The region's lines are cleared and the cursor put back where it was.
    std::string s = MoveTo(1, 1) + "\x1b[J\x1b[?2004l\x1b[0m\x1b[?25h";
    Write(s);
    setRestore(std::string_view());
  }
  drawing_ = false;
  restoreNow();
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = SIG_DFL;
  for (int s : kEndSignals) ::sigaction(s, &sa, nullptr);
  ::sigaction(SIGWINCH, &sa, nullptr);
}

std::string Terminal::MoveTo(int row, int col) {
  if (inline_ <= 0) return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
  std::string s;
  if (row > at_) s += "\x1b[" + std::to_string(row - at_) + "B";
  if (row < at_) s += "\x1b[" + std::to_string(at_ - row) + "A";
  at_ = row;
  s += "\r";
  if (col > 1) s += "\x1b[" + std::to_string(col - 1) + "C";
  return s;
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

bool Terminal::drainForInterrupt() {
  char buf[4096];
  ssize_t r = ::read(fd_, buf, sizeof buf);
  if (r <= 0) return r == 0;  // the terminal went away: nobody is left to wait for
  keys_.Feed(std::string_view(buf, static_cast<size_t>(r)));
  if (keys_.Pending()) {
    // A lone Escape, or the start of a sequence: wait for the rest briefly.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kEscapeWaitMillis) > 0) {
      r = ::read(fd_, buf, sizeof buf);
      if (r > 0) keys_.Feed(std::string_view(buf, static_cast<size_t>(r)));
    }
  }
  bool stop = false;
  while (auto k = keys_.Next()) {
    stop |= isStop(*k);
    pending_.push_back(std::move(*k));
  }
  if (keys_.Pending())
    for (auto& k : keys_.Flush()) {
      stop |= isStop(k);
      pending_.push_back(std::move(k));
    }
  return stop;
}

std::vector<Key> Terminal::Read() {
  resized_ = false;
  std::vector<Key> out;
  if (!pending_.empty()) {
    out.assign(pending_.begin(), pending_.end());
    pending_.clear();
    return out;
  }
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
