/*
 * Follows a command through soft deletion, restoring and final purging, and checks what is left
 * behind. A trashed command keeps its data but drops out of the favourite count, and it can come
 * back until EmptyTrash removes it. The revision number is watched as well: refused calls and a
 * purge of nothing must leave it as it was. The tests move the fixture's clock by hand, so
 * timestamps can be compared exactly.
 */
#include <gtest/gtest.h>

#include "unit/store/command_fixture.hpp"

namespace qb {
namespace {

using TrashTest = testing::StoreFixture;

TEST_F(TrashTest, ErrorsLeaveTheStoreAlone) {
  Store& s = open();
  int64_t live = create("live", "ls");
  int64_t gone = create("gone", "ls");
  ASSERT_TRUE(s.SoftDelete(gone));
  int64_t rev = s.Revision();
  struct {
    const char* op;
    int64_t id;
    const char* err;
  } cases[] = {
      {"delete", gone, "command not found"},     {"delete", 77, "command not found"},
      {"restore", live, "command not in trash"}, {"restore", 77, "command not in trash"},
      {"favorite", gone, "command not found"},   {"favorite", 77, "command not found"},
  };
  for (const auto& c : cases) {
    Status st = std::string(c.op) == "delete"    ? s.SoftDelete(c.id)
                : std::string(c.op) == "restore" ? s.Restore(c.id)
                                                 : s.SetFavorite(c.id, true);
    ASSERT_FALSE(st) << c.op << " " << c.id;
    EXPECT_EQ(st.error().message, c.err) << c.op << " " << c.id;
  }
  EXPECT_EQ(s.Revision(), rev);
  EXPECT_FALSE(stored(gone).IsFavorite);
}

TEST_F(TrashTest, DeleteAndRestoreTimestamps) {
  Store& s = open();
  int64_t id = create("t", "ls");
  Timestamp created = now_;
  advance(std::chrono::minutes(1));
  ASSERT_TRUE(s.SoftDelete(id));
  EXPECT_EQ(stored(id).DeletedAt, std::optional<Timestamp>(now_));
  EXPECT_EQ(stored(id).UpdatedAt, created);  // deleting is not an edit
  advance(std::chrono::minutes(1));
  ASSERT_TRUE(s.Restore(id));
  EXPECT_FALSE(stored(id).DeletedAt);
  // Restoring, unlike deleting, does set UpdatedAt, here to two minutes after creation.
  EXPECT_EQ(stored(id).UpdatedAt, now_);
}

TEST_F(TrashTest, FavouriteSurvivesTheTrash) {
  Store& s = open();
  int64_t id = create("t", "ls");
  advance(std::chrono::seconds(1));
  ASSERT_TRUE(s.SetFavorite(id, true));
  EXPECT_EQ(stored(id).UpdatedAt, now_);
  advance(std::chrono::seconds(1));
  int64_t rev = s.Revision();
  ASSERT_TRUE(s.SetFavorite(id, true));  // same value: still a change
  EXPECT_EQ(stored(id).UpdatedAt, now_);
  EXPECT_EQ(s.Revision(), rev + 1);
  EXPECT_EQ(s.Counts()["favorites"], 1);
  ASSERT_TRUE(s.SoftDelete(id));
  // The flag stays on the trashed command while the count skips it, which is why restoring brings
  // the count back to 1 with no new call to SetFavorite.
  EXPECT_TRUE(stored(id).IsFavorite);
  EXPECT_EQ(s.Counts()["favorites"], 0);
  ASSERT_TRUE(s.Restore(id));
  EXPECT_EQ(s.Counts()["favorites"], 1);
  ASSERT_TRUE(s.SetFavorite(id, false));
  EXPECT_FALSE(stored(id).IsFavorite);
}

TEST_F(TrashTest, ListingIsNewestDeletionFirst) {
  Store& s = open();
  EXPECT_TRUE(s.Trash().empty());
  int64_t a = create("a", "ls"), b = create("b", "ls"), c = create("c", "ls");
  // Deleting in the order b, a, c, a second apart, makes deletion order differ from creation
  // order; with c restored, a is the newest left and b follows.
  for (int64_t id : {b, a, c}) {
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(s.SoftDelete(id));
  }
  ASSERT_TRUE(s.Restore(c));
  std::vector<int64_t> order;
  for (const Command& cmd : s.Trash()) order.push_back(cmd.ID);
  EXPECT_EQ(order, (std::vector<int64_t>{a, b}));
}

TEST_F(TrashTest, EmptyTrashPurgesForGoodAndNeverReusesIds) {
  Store& s = open();
  // Kept and purged commands alternate, so removing g1 moves k2 from index 2 to index 1, and an id
  // map left as it was would point past the end.
  int64_t keep1 = create("k1", "ls");
  int64_t gone1 = create("g1", "ls");
  int64_t keep2 = create("k2", "ls", {"t"});
  int64_t gone2 = create("g2", "ls", {"t"});
  // Has to come before the deletion, since a trashed command refuses usage.
  ASSERT_TRUE(s.RecordUsage(gone2, "copy", "ls"));
  ASSERT_TRUE(s.SoftDelete(gone1));
  ASSERT_TRUE(s.SoftDelete(gone2));

  int64_t rev = s.Revision();
  EXPECT_EQ(s.EmptyTrash(), 2);
  EXPECT_EQ(s.Revision(), rev + 1);
  EXPECT_EQ(s.EmptyTrash(), 0);
  EXPECT_EQ(s.Revision(), rev + 1);  // nothing purged, no change

  Vault v = StoreTestAccess::Snapshot(s);
  ASSERT_EQ(v.Commands.size(), 2u);
  EXPECT_EQ(v.Commands[0].ID, keep1);
  EXPECT_EQ(v.Commands[1].ID, keep2);
  EXPECT_EQ(v.Events.size(), 1u);  // history outlives the command
  EXPECT_FALSE(s.Detail(gone2));
  // The id map still finds the survivors at their new positions.
  EXPECT_EQ(s.Detail(keep2)->Cmd.Title, "k2");
  ASSERT_TRUE(s.SetFavorite(keep2, true));
  EXPECT_TRUE(stored(keep2).IsFavorite);
  EXPECT_EQ(s.Tags()[0].UsageCount, 1);

  // gone2 was the last ID given out, so an ID worked out from the surviving commands alone could
  // hand it out again.
  int64_t next = create("n", "ls");
  EXPECT_GT(next, gone2);
}

}  // namespace
}  // namespace qb
