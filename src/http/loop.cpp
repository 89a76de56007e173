// The event loop: one io_context, a fixed pool of threads, one-shot timers.
#include "http/loop.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qb::http {

namespace asio = boost::asio;

struct Loop::Impl {
  explicit Impl(int n) : ioc(n) {}
  asio::io_context ioc;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{ioc.get_executor()};
  std::mutex mu;  // guards threads
  std::vector<std::thread> threads;
};

namespace {

// A callback that throws must not take a loop thread down with it: the
// failure is reported and the thread goes back to serving.
void runLoop(asio::io_context& ioc) {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "  background task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "  background task failed\n");
    }
  }
}

// The expiry and the handle share a flag and the callback; whoever flips the
// flag first owns the callback, so it runs at most once and never after
// Cancel returns. The Asio timer itself is owned by the pending wait only, so
// a handle that outlives the loop never touches a dead io_context.
struct TimerShared {
  std::mutex mu;
  std::function<void()> fn;
  std::atomic<bool> done{false};

  std::function<void()> take() {
    std::lock_guard lock(mu);
    return std::move(fn);
  }
};

struct TimerState {
  TimerState(asio::io_context& ioc, std::shared_ptr<TimerShared> s) : timer(ioc), shared(std::move(s)) {}
  asio::steady_timer timer;
  std::shared_ptr<TimerShared> shared;
};

class AsioTimer final : public Timer {
 public:
  AsioTimer(std::shared_ptr<TimerShared> shared, std::weak_ptr<TimerState> state)
      : shared_(std::move(shared)), state_(std::move(state)) {}

  void Cancel() override {
    if (shared_->done.exchange(true)) return;
    auto fn = shared_->take();  // released here, outside the lock
    if (auto st = state_.lock()) {
      // Cancelling on the loop keeps the timer object single-threaded.
      asio::post(st->timer.get_executor(), [st] { st->timer.cancel(); });
    }
  }

 private:
  std::shared_ptr<TimerShared> shared_;
  std::weak_ptr<TimerState> state_;
};

}  // namespace

Loop::Loop(int threads) : impl_(std::make_unique<Impl>(threads < 1 ? 1 : threads)) {
  if (threads < 1) threads = 1;
  std::lock_guard lock(impl_->mu);
  for (int i = 0; i < threads; ++i) impl_->threads.emplace_back([io = &impl_->ioc] { runLoop(*io); });
}

Loop::~Loop() {
  Stop();
  // A loop thread that destroys its own loop cannot join itself.
  std::lock_guard lock(impl_->mu);
  for (auto& t : impl_->threads)
    if (t.joinable()) t.detach();
}

void Loop::Stop() {
  std::vector<std::thread> toJoin;
  {
    std::lock_guard lock(impl_->mu);
    impl_->work.reset();
    impl_->ioc.stop();
    auto self = std::this_thread::get_id();
    std::vector<std::thread> keep;
    for (auto& t : impl_->threads) {
      if (t.get_id() == self)
        keep.push_back(std::move(t));
      else if (t.joinable())
        toJoin.push_back(std::move(t));
    }
    impl_->threads = std::move(keep);
  }
  for (auto& t : toJoin) t.join();
}

std::shared_ptr<Timer> Loop::After(std::chrono::nanoseconds d, std::function<void()> fn) {
  auto shared = std::make_shared<TimerShared>();
  shared->fn = std::move(fn);
  auto state = std::make_shared<TimerState>(impl_->ioc, shared);
  state->timer.expires_after(d);
  state->timer.async_wait([state](const boost::system::error_code&) {
    if (state->shared->done.exchange(true)) return;
    auto fn = state->shared->take();
    if (fn) fn();
  });
  return std::make_shared<AsioTimer>(std::move(shared), state);
}

void Loop::Post(std::function<void()> fn) { asio::post(impl_->ioc, std::move(fn)); }

void* Loop::Native() { return &impl_->ioc; }

}  // namespace qb::http
