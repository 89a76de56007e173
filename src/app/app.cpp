#include "app/app.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "app/flags.hpp"
#include "app/startup.hpp"
#include "base/platform.hpp"
#include "base/version.hpp"
#include "cli/cli.hpp"
#include "http/loop.hpp"
#include "server/server.hpp"
#include "store/store.hpp"

namespace qb {

namespace {

// Idle watcher period.
constexpr std::chrono::seconds kIdleTick{15};

int sigPipe[2] = {-1, -1};

void onSignal(int) {
  char b = 1;
  [[maybe_unused]] auto n = write(sigPipe[1], &b, 1);
}

void catchSignals() {
  if (pipe2(sigPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

void errf(const std::string& s) {
  std::fputs(s.c_str(), stderr);
  std::fflush(stderr);
}
void outf(const std::string& s) {
  std::fputs(s.c_str(), stdout);
  std::fflush(stdout);
}

std::string listenAddress(const Options& o) {
  if (o.host.find(':') != std::string::npos) return "[" + o.host + "]:" + std::to_string(o.port);
  return o.host + ":" + std::to_string(o.port);
}

void idleTick(Server& s, Duration limit) {
  s.loop().After(kIdleTick, [&s, limit] {
    if (s.QuitFired()) return;
    if (s.IdleFor() > limit) {
      outf("\n  no browser for " + FormatDuration(limit) + ", shutting down\n");
      s.RequestQuit();
      return;
    }
    idleTick(s, limit);
  });
}

// The exit status when the command line asks only for the usage or is
// malformed; nothing when the program should start.
std::optional<int> exitForFlags(const ParseOutcome& parsed) {
  if (parsed.help) {
    outf(UsageText(ParseFlags({}).opts) + cli::CommandsHelp());
    return 0;
  }
  if (parsed.version && parsed.error.empty()) {
    outf("quillbox " + std::string(AppVersion()) + "\n" + (parsed.buildInfo ? BuildInfo() : ""));
    return 0;
  }
  if (!parsed.error.empty()) {
    errf(parsed.error + "\n" + UsageText(ParseFlags({}).opts) + cli::CommandsHelp());
    return 2;
  }
  return std::nullopt;
}

// The loopback listener serving the server's handler; sharing gets the same
// handler, and starts when asked, before the first request can arrive.
Result<std::unique_ptr<http::Listener>> serve(Server& server, Sharer& sharing, const Options& o) {
  std::string addr = listenAddress(o);
  http::Handler handler = server.Handler();
  attachSharing(sharing, server, handler, o);
  auto listener = http::Listen(server.loop(), addr, handler);
  if (!listener) return Err("could not listen on " + addr + ": " + listener.error().message);
  return listener;
}

// The two optional ways of ending by themselves: after the last tab closes
// and after a time without any browser.
void armAutomaticExits(Server& server, const Options& o) {
  if (o.exitOnClose > Duration::zero()) {
    if (o.exitOnClose < std::chrono::seconds(3))
      outf("  note: -exit-on-close below 3s may quit during a page reload\n\n");
    server.SetCloseGrace(o.exitOnClose);
  }
  if (o.exitOnIdle > Duration::zero()) {
    if (o.exitOnIdle < std::chrono::minutes(2))
      outf("  note: -exit-on-idle below 2m may quit while a background tab is open\n\n");
    idleTick(server, o.exitOnIdle);
  }
}

// Blocks until the server's quit fires or a caught signal arrives.
void waitForQuit(const Server& server) {
  pollfd fds[2] = {{server.QuitFD(), POLLIN, 0}, {sigPipe[0], POLLIN, 0}};
  while (poll(fds, 2, -1) < 0 && errno == EINTR) {
  }
}

// Saves, closes both listeners and ends the process. Requests still in
// flight are abandoned, as the listener close promised, so the process ends
// here instead of unwinding while handlers may still run.
[[noreturn]] void shutDown(Server& server, Store& st, http::Listener& listener, Sharer& sharing) {
  server.Flush();
  if (auto sv = st.Save(); !sv) {
    errf("\n  could not save vault: " + sv.error().message + "\n");
    std::fflush(stdout);
    _exit(1);
  }
  listener.Close();
  sharing.stop();
  outf("\n  saved\n\n");
  _exit(0);
}

}  // namespace

int RunApp(const std::vector<std::string>& args) {
  // A client that disconnects mid-reply must cost a failed write, not the process.
  signal(SIGPIPE, SIG_IGN);
  ParseOutcome parsed = ParseFlags(args);
  if (auto status = exitForFlags(parsed)) return *status;
  const Options& o = parsed.opts;

  if (auto st = legalGate(o); !st) return 1;
  // One server per vault: two would each save their own copy over the
  // other's. The lock is taken before the vault is read.
  if (auto claim = cli::ClaimVault(o.vault, o.port); !claim) {
    errf("\n  " + claim.error().message + "\n\n");
    return 1;
  }
  auto store = Store::NewStore(o.vault);
  if (!store) {
    errf("\n  " + store.error().message + "\n\n");
    return 1;
  }
  Store& st = **store;
  seedVault(st, o);
  Auth pairing;
  if (auto pin = setupPIN(o, pairing); !pin) {
    errf("\n  " + pin.error().message + "\n\n");
    return 1;
  }

  // Idle time counts from the moment the server exists.
  http::Loop loop(4);
  Sharer sharing(pairing);
  Server server(st, loop, o.vault, pairing, sharing);
  server.touchSeen();
  auto listener = serve(server, sharing, o);
  if (!listener) {
    errf("\n  " + listener.error().message + "\n\n");
    return 1;
  }

  std::string url = "http://127.0.0.1:" + std::to_string(o.port) + "/";
  outf(banner(st, o, url, pairing, sharing));
  if (!o.noBrowser) OpenBrowser(url);
  // From now on the signals start the shutdown.
  catchSignals();
  armAutomaticExits(server, o);
  waitForQuit(server);
  shutDown(server, st, **listener, sharing);
}

}  // namespace qb
