#include "server/server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace qb {

Server::Server(Store& store, http::Loop& loop, std::string vaultPath, Auth& pairing, Sharer& sharing)
    : store_(store), loop_(loop), vaultPath_(std::move(vaultPath)), pairing_(pairing), sharing_(sharing) {
  if (pipe2(quitPipe_, O_CLOEXEC) != 0) quitPipe_[0] = quitPipe_[1] = -1;
  touchSeen();
}

Server::~Server() {
  for (int fd : quitPipe_)
    if (fd >= 0) close(fd);
}

void Server::touchSeen() { lastSeen_.store(Now().UnixMillis()); }

Duration Server::IdleFor() const { return std::chrono::milliseconds(Now().UnixMillis() - lastSeen_.load()); }

void Server::SetCloseGrace(Duration d) { closeGrace_.store(d.count()); }

void Server::RequestQuit() {
  std::call_once(quitOnce_, [this] {
    quitFired_.store(true);
    if (quitPipe_[1] >= 0) {
      char b = 1;
      [[maybe_unused]] auto n = write(quitPipe_[1], &b, 1);
    }
  });
}

void Server::armCloseQuit() {
  Duration grace(closeGrace_.load());
  if (grace <= Duration::zero()) return;
  // Each goodbye gets its own wait and decides for itself: only when no API
  // request arrived during the whole grace does the program end.
  loop_.After(grace, [this, grace] {
    if (QuitFired()) return;
    if (IdleFor() >= grace) {
      std::fputs("\n  last tab closed, shutting down\n", stdout);
      std::fflush(stdout);
      RequestQuit();
    }
  });
}

void Server::markDirty() {
  std::lock_guard lk(saveMu_);
  auto now = std::chrono::steady_clock::now();
  if (!savePend_) firstUnsaved_ = now;
  savePend_ = true;
  if (saveTimer_) saveTimer_->Cancel();
  // A quiet second saves the burst; a stream that never pauses is saved
  // when its oldest unsaved change has waited long enough.
  auto due = std::min(now + kSaveDebounce, firstUnsaved_ + kSaveMaxDelay);
  saveTimer_ =
      loop_.After(std::max(due - now, std::chrono::steady_clock::duration::zero()), [this] { Flush(); });
}

void Server::Flush() {
  {
    std::lock_guard lk(saveMu_);
    if (!savePend_) return;
    savePend_ = false;
  }
  if (auto st = store_.Save(); !st) {
    std::printf("  save failed: %s\n", st.error().message.c_str());
    std::fflush(stdout);
  }
}

}  // namespace qb
