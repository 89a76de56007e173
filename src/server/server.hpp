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
#include "store/store.hpp"

namespace qb {

// Delay between the last change of a burst and its save.
constexpr std::chrono::seconds kSaveDebounce{1};
// Delay between the shutdown reply and the quit signal.
constexpr std::chrono::milliseconds kShutdownDelay{150};

class Server {
 public:
  Server(Store& store, http::Loop& loop);
  ~Server();

  Store& store() { return store_; }
  http::Loop& loop() { return loop_; }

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

  // Hooks filled in by later stages of start-up before Handler is called:
  // whether a non-host request carries a live session, and whether a Host
  // header names this machine.
  http::AuthCheck authed;
  std::function<bool(std::string_view)> ownHost;
  std::string vaultPath;  // shown by the document endpoints

  // The complete handler for both listeners. Call once.
  http::Handler Handler();

 private:
  void routes(http::Router& r);

  Store& store_;
  http::Loop& loop_;

  std::atomic<int64_t> lastSeen_{0};    // unix milliseconds
  std::atomic<int64_t> closeGrace_{0};  // nanoseconds

  std::mutex saveMu_;
  bool savePend_ = false;
  std::shared_ptr<http::Timer> saveTimer_;

  std::once_flag quitOnce_;
  std::atomic<bool> quitFired_{false};
  int quitPipe_[2] = {-1, -1};
};

}  // namespace qb
