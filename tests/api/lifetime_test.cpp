#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(ops.renames.load(), 0);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(ops.renames.load(), 1);
  // Flush with nothing pending does nothing.
  h.server->Flush();
  EXPECT_EQ(ops.renames.load(), 1);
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
  EXPECT_GE(idleAfter("/"), 200ms);
}

}  // namespace
}  // namespace qb::testing
