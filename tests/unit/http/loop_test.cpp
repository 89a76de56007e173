// The event loop: posted work and one-shot timers.
#include "http/loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace qb::http {
namespace {

using namespace std::chrono_literals;

TEST(Loop, PostRunsOnALoopThread) {
  Loop loop(2);
  std::promise<std::thread::id> ran;
  loop.Post([&] { ran.set_value(std::this_thread::get_id()); });
  auto f = ran.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());
}

TEST(Loop, ThrowingCallbackDoesNotStopTheLoop) {
  Loop loop(1);
  loop.Post([] { throw std::runtime_error("boom"); });
  std::promise<void> after;
  loop.Post([&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
}

TEST(Loop, TimerFiresOnceAndCancelStopsIt) {
  Loop loop(2);
  std::atomic<int> fired{0}, cancelled{0};
  std::promise<void> done;
  auto t1 = loop.After(1ms, [&] {
    fired++;
    done.set_value();
  });
  auto t2 = loop.After(200ms, [&] { cancelled++; });
  t2->Cancel();
  t2->Cancel();  // twice is harmless
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  t1->Cancel();  // after it ran: no effect
  // A marker timer well after the cancelled one's deadline.
  std::promise<void> marker;
  loop.After(400ms, [&] { marker.set_value(); });
  ASSERT_EQ(marker.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(fired.load(), 1);
  EXPECT_EQ(cancelled.load(), 0);
}

TEST(Loop, DroppedHandleStillFires) {
  Loop loop(1);
  std::promise<void> done;
  loop.After(1ms, [&] { done.set_value(); });  // handle discarded at once
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(Loop, StopDropsPendingTimersAndHandlesMayOutliveTheLoop) {
  std::atomic<int> fired{0};
  std::shared_ptr<Timer> t;
  {
    Loop loop(2);
    t = loop.After(1h, [&] { fired++; });
    loop.Stop();
    loop.Stop();
  }
  t->Cancel();  // the loop is gone; this must be safe
  EXPECT_EQ(fired.load(), 0);
}

}  // namespace
}  // namespace qb::http
