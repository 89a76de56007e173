// The Server: presence tracking, the debounced save, the one-shot quit signal
// and the HTTP handler that serves every route. One per process.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/time.hpp"
#include "http/http.hpp"
#include "http/loop.hpp"
#include "share/share.hpp"
#include "store/store.hpp"

namespace qb {

// Delay between the last change of a burst and its save.
constexpr std::chrono::seconds kSaveDebounce{1};
// Latest start of a save after the first change it carries, however many
// changes follow: a steady stream never holds a change back, and half a
// second is left for the write itself, so every change is on disk within
// five seconds.
constexpr std::chrono::milliseconds kSaveMaxDelay{4500};
// Delay between the shutdown reply and the quit signal.
constexpr std::chrono::milliseconds kShutdownDelay{150};

class Server {
 public:
  // vaultPath is only shown (by the document endpoints); pairing decides
  // which guests are admitted and sharing is switched by the share endpoint.
  // All of them outlive the server.
  Server(Store& store, http::Loop& loop, std::string vaultPath, Auth& pairing, Sharer& sharing);
  ~Server();

  Store& store() { return store_; }
  http::Loop& loop() { return loop_; }
  const std::string& vaultPath() const { return vaultPath_; }
  Auth& pairing() { return pairing_; }
  Sharer& sharing() { return sharing_; }

  // Presence.
  void touchSeen();
  Duration IdleFor() const;
  void SetCloseGrace(Duration d);
  void armCloseQuit();

  // Quitting: fires at most once; QuitFD becomes readable when it has fired.
  void RequestQuit();
  bool QuitFired() const { return quitFired_.load(); }
  int QuitFD() const { return quitPipe_[0]; }

  // Saving.
  void markDirty();
  void Flush();

  // The complete handler for both listeners. Call once.
  http::Handler Handler();

 private:
  void routes(http::Router& r);

  Store& store_;
  http::Loop& loop_;
  const std::string vaultPath_;
  Auth& pairing_;
  Sharer& sharing_;

  std::atomic<int64_t> lastSeen_{0};    // unix milliseconds
  std::atomic<int64_t> closeGrace_{0};  // nanoseconds

  std::mutex saveMu_;
  bool savePend_ = false;
  std::chrono::steady_clock::time_point firstUnsaved_;  // when savePend_ last became true
  std::shared_ptr<http::Timer> saveTimer_;

  std::once_flag quitOnce_;
  std::atomic<bool> quitFired_{false};
  int quitPipe_[2] = {-1, -1};
};

}  // namespace qb
