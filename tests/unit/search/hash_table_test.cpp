#include "search/hash_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace qb {
namespace {

using detail::IdTable;

TEST(IdTable, AgreesWithAnOrderedMapThroughGrowthAndDeletes) {
  IdTable table;
  std::map<uint64_t, uint32_t> want;
  std::mt19937_64 rng(99);
  // Keys from a narrow range collide often; a wide range forces growth.
  auto key = [&] { return rng() % 2 == 0 ? rng() % 3000 : rng() >> 2; };
  for (int step = 0; step < 60000; ++step) {
    uint64_t k = key();
    if (rng() % 3 == 0) {
      if (auto it = want.find(k); it != want.end()) {
        table.erase(k, it->second);
        want.erase(it);
      } else {
        table.erase(k, 12345);  // absent: no-op
      }
    } else {
      // A key already there takes the new value in place; set adds one
      // that is not, like insert.
      auto v = static_cast<uint32_t>(step);
      if (want.contains(k) || rng() % 2 == 0)
        table.set(k, v);
      else
        table.insert(k, v);
      want[k] = v;
    }
    if (step % 5000 == 0 || step == 59999) {
      ASSERT_EQ(table.size(), want.size());
      for (const auto& [wk, wv] : want) ASSERT_EQ(table.find(wk), wv) << wk;
      for (int i = 0; i < 200; ++i) {
        uint64_t probe = key();
        auto it = want.find(probe);
        ASSERT_EQ(table.find(probe), it == want.end() ? IdTable::kNone : it->second);
      }
    }
  }
  for (const auto& [k, v] : want) table.erase(k, v);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.find(7), IdTable::kNone);
  // Reset empties a table sized for its entries.
  for (uint64_t k = 0; k < 100; ++k) table.set(k, static_cast<uint32_t>(k));
  table.reset(5000);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.find(3), IdTable::kNone);
  for (uint64_t k = 0; k < 5000; ++k) table.set(k * 7, static_cast<uint32_t>(k));
  EXPECT_EQ(table.size(), 5000u);
  EXPECT_EQ(table.find(7 * 4321), 4321u);
}

TEST(IdTable, ProbeRunsThatWrapPastTheEnd) {
  // About 450 live keys in the smallest table (1024 places, half full):
  // long churn makes probe runs cross the end of the array, where deletion
  // must decide cyclically which members move back.
  IdTable table;
  std::map<uint64_t, uint32_t> want;
  std::mt19937_64 rng(5);
  std::vector<uint64_t> universe;
  for (int i = 0; i < 900; ++i) universe.push_back(rng());
  for (int step = 0; step < 200000; ++step) {
    uint64_t k = universe[rng() % universe.size()];
    if (auto it = want.find(k); it != want.end()) {
      table.erase(k, it->second);
      want.erase(it);
    } else if (want.size() < 500) {
      table.insert(k, static_cast<uint32_t>(step));
      want[k] = static_cast<uint32_t>(step);
    }
    if (step % 97 == 0) {
      for (uint64_t u : universe) {
        auto it = want.find(u);
        ASSERT_EQ(table.find(u), it == want.end() ? IdTable::kNone : it->second) << "step " << step;
      }
    }
  }
}

// Several values under one key, as distinct texts with one hash: the
// predicate picks the entry, and erasing one leaves the others reachable.
TEST(IdTable, SharedKeysAreToldApartByTheirValue) {
  IdTable table;
  for (uint32_t v = 0; v < 40; ++v) table.insert(v % 4 == 0 ? 77 : 1000 + v, v);
  for (uint32_t v = 0; v < 40; v += 4) EXPECT_EQ(table.find(77, [&](uint32_t x) { return x == v; }), v);
  EXPECT_EQ(table.find(77, [](uint32_t x) { return x == 1; }), IdTable::kNone);
  table.erase(77, 8);
  table.erase(77, 9);  // not under this key: no-op
  EXPECT_EQ(table.size(), 39u);
  EXPECT_EQ(table.find(77, [](uint32_t x) { return x == 8; }), IdTable::kNone);
  for (uint32_t v = 0; v < 40; v += 4) {
    if (v == 8) continue;
    EXPECT_EQ(table.find(77, [&](uint32_t x) { return x == v; }), v);
  }
  EXPECT_EQ(table.find(1009), 9u);

  // Every 64-bit value is a usable key, the all-ones one too.
  table.insert(~uint64_t{0}, 500);
  table.insert(~uint64_t{0} - 1, 501);
  EXPECT_EQ(table.find(~uint64_t{0}, [](uint32_t x) { return x == 500; }), 500u);
  EXPECT_EQ(table.find(~uint64_t{0} - 1, [](uint32_t x) { return x == 501; }), 501u);
  table.erase(~uint64_t{0}, 500);
  EXPECT_EQ(table.find(~uint64_t{0}, [](uint32_t x) { return x == 500; }), IdTable::kNone);
  EXPECT_EQ(table.find(~uint64_t{0} - 1), 501u);
}

}  // namespace
}  // namespace qb
