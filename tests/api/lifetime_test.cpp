/*
 * Runs the server in real time to check when vault changes reach the disk, how ping, bye and
 * shutdown answer, and which requests count as activity. Saves are observed by handing the store a
 * FileOps subclass that counts, records or fails the rename and otherwise passes the call on.
 * Tests that send requests call Start first, while the others call markDirty and Flush directly.
 * The sleeps are tuned to the one-second quiet period and the five-second limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "api/harness.hpp"
#include "base/fs.hpp"

namespace qb::testing {
namespace {

using namespace std::chrono_literals;

// Counts completed saves (renames onto the vault) and can make them fail.
class CountingOps : public FileOps {
 public:
  Status Rename(const std::string& from, const std::string& to) override {
    if (failing) return Err("rename: disk on fire");
    ++renames;
    return FileOps::Rename(from, to);
  }
  // Debounced saves run while the test thread sleeps, so another thread calls Rename; atomics let
  // the test read and set these without a lock.
  std::atomic<int> renames{0};
  std::atomic<bool> failing{false};
};

TEST(Lifetime, BurstOfChangesIsSavedOnceAfterItEnds) {
  Harness h;
  CountingOps ops;
  StoreTestAccess::SetFileOps(*h.store, &ops);
  for (int i = 0; i < 10; ++i) {
    h.server->markDirty();
    std::this_thread::sleep_for(40ms);
  }
  // Nothing is written while changes keep coming less than a second apart.
  EXPECT_EQ(ops.renames.load(), 0);
  // The loop slept 40 ms after its last mark, so this makes about 740 ms of quiet, still short of
  // a second; the next sleep takes it to about 1340 ms.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(ops.renames.load(), 0);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(ops.renames.load(), 1);
  // Flush with nothing pending does nothing.
  h.server->Flush();
  EXPECT_EQ(ops.renames.load(), 1);
}

// Records every completed save: when it landed and how many usage events
// the written vault held.
class RecordingOps : public FileOps {
 public:
  struct Saved {
    std::chrono::steady_clock::time_point at;
    size_t events;
  };
  Status Write(int fd, const std::string& p, std::string_view data) override {
    size_t n = 0;
    for (size_t at = data.find("\"eventType\""); at != std::string_view::npos;
         at = data.find("\"eventType\"", at + 1))
      ++n;
    std::lock_guard lk(mu);
    pending = n;
    return FileOps::Write(fd, p, data);
  }
  Status Rename(const std::string& from, const std::string& to) override {
    auto st = FileOps::Rename(from, to);
    std::lock_guard lk(mu);
    if (st) saves.push_back({std::chrono::steady_clock::now(), pending});
    return st;
  }
  std::mutex mu;
  // Carries the count from Write to the Rename that completes the same save, so it relies on the
  // vault going out in a single Write: a second one would replace the count.
  size_t pending = 0;
  std::vector<Saved> saves;
};

TEST(Lifetime, SteadyStreamOfChangesIsSavedWithinFiveSecondsOfEachChange) {
  Harness h;
  CommandDraft d;
  d.Title = "tail the log";
  d.Text = "tail -f app.log";
  ASSERT_TRUE(h.store->CreateCommand(d).has_value());
  RecordingOps ops;
  StoreTestAccess::SetFileOps(*h.store, &ops);
  h.Start();
  // 25 acknowledged changes 0.8 s apart: never a quiet second.
  std::vector<std::chrono::steady_clock::time_point> sent;
  // Waiting for quiet alone would put off the first save until the stream ends, about 19 s after
  // the first change (24 gaps of 0.8 s).
  for (int i = 0; i < 25; ++i) {
    if (i > 0) std::this_thread::sleep_for(800ms);
    sent.push_back(std::chrono::steady_clock::now());
    ASSERT_EQ(h.Post("/api/commands/1/usage", R"({"eventType":"view"})").status, 200);
  }
  std::this_thread::sleep_for(1500ms);  // the quiet second after the last one
  std::lock_guard lk(ops.mu);
  ASSERT_FALSE(ops.saves.empty());
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE("change " + std::to_string(i + 1));
    // Each accepted post adds one event, so the first save with at least i + 1 events is the first
    // to hold change i + 1.
    auto saved = std::find_if(ops.saves.begin(), ops.saves.end(),
                              [&](const RecordingOps::Saved& s) { return s.events >= i + 1; });
    ASSERT_NE(saved, ops.saves.end());
    EXPECT_LE(saved->at - sent[i], 5s);
  }
  // Still batched: far fewer writes than changes.
  EXPECT_LE(ops.saves.size(), 8u);
  EXPECT_EQ(ops.saves.back().events, 25u);
}

TEST(Lifetime, FailedDebouncedSaveIsRetriedByTheNextChange) {
  Harness h;
  CountingOps ops;
  ops.failing = true;
  StoreTestAccess::SetFileOps(*h.store, &ops);
  h.server->markDirty();
  h.server->Flush();
  EXPECT_EQ(ops.renames.load(), 0);
  ops.failing = false;
  h.server->markDirty();
  h.server->Flush();
  EXPECT_EQ(ops.renames.load(), 1);
}

TEST(Lifetime, PingByeAndShutdownReplies) {
  Harness h;
  h.Start();
  Reply ping = h.Get("/api/ping");
  EXPECT_EQ(ping.status, 200);
  EXPECT_EQ(ping.body, R"({"ok":true,"revision":0})");
  EXPECT_EQ(ping.header("content-type"), "application/json; charset=utf-8");
  Reply bye = h.Post("/api/bye");
  EXPECT_EQ(bye.status, 204);
  EXPECT_EQ(bye.body, "");
  Reply get = h.Get("/api/shutdown");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.body, R"({"error":"post only"})");
  EXPECT_FALSE(h.server->QuitFired());

  Reply first = h.Post("/api/shutdown");
  // The second post must still get a reply, so quitting may not be immediate; the sleep gives it
  // time to fire.
  Reply second = h.Post("/api/shutdown");
  EXPECT_EQ(first.body, R"({"ok":true,"saved":true})");
  EXPECT_EQ(second.status, 200);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(h.server->QuitFired());
  EXPECT_TRUE(std::filesystem::exists(h.vault));
}

TEST(Lifetime, ShutdownWithFailingSaveKeepsRunning) {
  Harness h;
  CountingOps ops;
  ops.failing = true;
  StoreTestAccess::SetFileOps(*h.store, &ops);
  h.Start();
  Reply r = h.Post("/api/shutdown");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"rename: disk on fire"})");
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(h.server->QuitFired());
}

TEST(Lifetime, PresenceCountsApiRequestsButNotByeOrThePage) {
  Harness h;
  h.Start();
  auto idleAfter = [&](const std::string& target) {
    std::this_thread::sleep_for(120ms);
    h.Get(target);
    return h.server->IdleFor();
  };
  EXPECT_LT(idleAfter("/api/ping"), 100ms);
  EXPECT_LT(idleAfter("/api/nothing"), 100ms);  // unknown API paths count too
  EXPECT_GE(idleAfter("/api/bye"), 100ms);
  // Idle time adds up when requests do not count: 120 ms before bye and 120 ms before this one
  // give about 240 ms, so reaching 200 ms also shows that bye left the clock alone.
  EXPECT_GE(idleAfter("/"), 200ms);
}

}  // namespace
}  // namespace qb::testing
