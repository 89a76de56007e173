#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/time.hpp"
#include "store/store.hpp"
#include "support/common.hpp"
#include "support/store_access.hpp"
#include "support/vault_file.hpp"

namespace qb {
namespace {

// A store loaded from the given vault text (none: an empty vault) in a fresh
// directory, with a clock that moves one second forward on every reading, so
// an operation that reads the clock twice shows it.
class GroupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClockForTest([this] { return Timestamp{(1'700'000'000 + ticks_++) * 1'000'000'000LL, 0}; });
  }
  void TearDown() override { SetClockForTest(nullptr); }
  Store& open(const std::string& vault = "") {
    dir_.emplace("qbgroups");
    store_ = testing::LoadVaultText(*dir_, vault);
    return *store_;
  }
  int64_t create(const std::string& name, std::optional<int64_t> parent = std::nullopt) {
    auto g = store_->CreateGroup(name, parent);
    EXPECT_TRUE(g) << name << ": " << g.error().message;
    return g ? g->ID : 0;
  }
  const Group& group(const Vault& v, int64_t id) {
    for (const Group& g : v.Groups)
      if (g.ID == id) return g;
    throw std::runtime_error("no group " + std::to_string(id));
  }
  const Command& command(const Vault& v, int64_t id) {
    for (const Command& c : v.Commands)
      if (c.ID == id) return c;
    throw std::runtime_error("no command " + std::to_string(id));
  }
  std::vector<std::string> listing() {
    std::vector<std::string> out;
    for (const Group& g : store_->Groups()) out.push_back(g.PathNames);
    return out;
  }

  std::unique_ptr<Store> store_;
  std::optional<testing::TempDir> dir_;
  int64_t ticks_ = 0;
};

TEST_F(GroupsTest, ThreeLevelTreeHasPathsNamesAndDepths) {
  Store& s = open();
  int64_t ops = create("Ops");
  int64_t deploy = create("  Deploy \t", ops);
  auto prod = s.CreateGroup("Prod", deploy);
  ASSERT_TRUE(prod);
  EXPECT_EQ(s.Revision(), 3);

  // The returned copy is the group as created.
  EXPECT_EQ(prod->Path, "/1/2/3/");
  EXPECT_EQ(prod->PathNames, "Ops / Deploy / Prod");
  EXPECT_EQ(prod->Depth, 2);
  EXPECT_EQ(prod->ParentID, std::optional<int64_t>(deploy));
  EXPECT_EQ(prod->UUID.size(), 36u);
  EXPECT_EQ(prod->SortOrder, 0);
  EXPECT_EQ(prod->CreatedAt, prod->UpdatedAt);

  Vault v = StoreTestAccess::Snapshot(s);
  EXPECT_EQ(v.NextGroupID, 4);
  const Group& d = group(v, deploy);
  EXPECT_EQ(d.Name, "Deploy");
  EXPECT_EQ(d.Path, "/1/2/");
  EXPECT_EQ(d.PathNames, "Ops / Deploy");
  EXPECT_EQ(d.Depth, 1);
  const Group& o = group(v, ops);
  EXPECT_EQ(o.Path, "/1/");
  EXPECT_EQ(o.PathNames, "Ops");
  EXPECT_EQ(o.Depth, 0);
  EXPECT_FALSE(o.ParentID.has_value());
  EXPECT_NE(o.UUID, d.UUID);
}

TEST_F(GroupsTest, ListingIsByPathNamesThenIdAndLiveOnly) {
  Store& s = open();
  EXPECT_TRUE(s.Groups().empty());
  int64_t ops2 = create("Ops2");
  int64_t ops = create("Ops");
  create("Deploy", ops);
  int64_t gone = create("Archive");
  create("Ops", ops2);
  ASSERT_TRUE(s.DeleteGroup(gone, Store::kMoveCommandsToUngrouped));
  // The separator's leading space sorts before every printable character.
  EXPECT_EQ(listing(), (std::vector<std::string>{"Ops", "Ops / Deploy", "Ops2", "Ops2 / Ops"}));
}

TEST_F(GroupsTest, ListingBreaksEqualPathNamesById) {
  // Only a hand-made file can hold two live siblings of one name.
  Store& s = open(R"({"groups":[
    {"id":7,"name":"Same","path":"/7/","pathNames":"Same"},
    {"id":3,"name":"Same","path":"/3/","pathNames":"Same"}],"nextGroupId":8})");
  auto gs = s.Groups();
  ASSERT_EQ(gs.size(), 2u);
  EXPECT_EQ(gs[0].ID, 3);
  EXPECT_EQ(gs[1].ID, 7);
}

TEST_F(GroupsTest, CreateRefusals) {
  Store& s = open();
  int64_t ops = create("Ops");
  int64_t other = create("Other");
  int64_t dead = create("Dead");
  ASSERT_TRUE(s.DeleteGroup(dead, Store::kMoveCommandsToUngrouped));
  create("a\"b\\c");
  create("ΟΔΟΣ");

  struct Case {
    std::string name;
    std::optional<int64_t> parent;
    std::string error;
  } cases[] = {
      {"", std::nullopt, "group name is required"},
      {" \t\u3000\n", std::nullopt, "group name is required"},
      {"  ", 999, "group name is required"},  // the name is checked before the parent
      {"Ops", std::nullopt, "a group called \"Ops\" already exists here"},
      {" OPS ", std::nullopt, "a group called \"OPS\" already exists here"},
      {"A\"B\\C", std::nullopt, "a group called \"A\\\"B\\\\C\" already exists here"},
      // Simple case folding: final sigma and capital sigma fold alike.
      {"οδος", std::nullopt, "a group called \"οδος\" already exists here"},
      {"Child", 999, "parent group not found"},
      {"Child", dead, "parent group not found"},
  };
  for (const auto& c : cases) {
    int64_t rev = s.Revision();
    size_t n = StoreTestAccess::Snapshot(s).Groups.size();
    auto g = s.CreateGroup(c.name, c.parent);
    ASSERT_FALSE(g) << c.name;
    EXPECT_EQ(g.error().message, c.error) << c.name;
    EXPECT_EQ(s.Revision(), rev);
    EXPECT_EQ(StoreTestAccess::Snapshot(s).Groups.size(), n);
  }

  // The same name is fine under another parent, and again once the holder is deleted.
  create("ops", other);
  create("Dead");
  (void)ops;
}

TEST_F(GroupsTest, DepthLimitIsSixBelowARoot) {
  Store& s = open();
  std::optional<int64_t> parent;
  for (int depth = 0; depth <= Store::kMaxGroupDepth; ++depth)
    parent = create("L" + std::to_string(depth), parent);
  EXPECT_EQ(group(StoreTestAccess::Snapshot(s), *parent).Depth, 6);
  int64_t before = StoreTestAccess::Snapshot(s).NextGroupID;
  auto g = s.CreateGroup("L7", parent);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().message, "groups can nest at most 6 deep");
  EXPECT_EQ(StoreTestAccess::Snapshot(s).NextGroupID, before);
}

TEST_F(GroupsTest, RenameChecksSiblingsAndRewritesTheSubtreeTrail) {
  Store& s = open();
  int64_t ops = create("Ops");
  int64_t deploy = create("Deploy", ops);
  int64_t prod = create("Prod", deploy);
  create("Build", ops);
  create("Tools");
  create("Deploy");  // a root of the same name as ops' child is no sibling of it

  // Not found comes first, then the blank name, then the siblings.
  struct Case {
    int64_t id;
    std::string name;
    std::string error;
  } cases[] = {
      {999, "", "group not found"},
      {deploy, " ", "group name is required"},
      {deploy, "BUILD", "a group called \"BUILD\" already exists here"},
      {ops, " tools ", "a group called \"tools\" already exists here"},
  };
  for (const auto& c : cases) {
    int64_t rev = s.Revision();
    auto st = s.RenameGroup(c.id, c.name);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message, c.error);
    EXPECT_EQ(s.Revision(), rev);
  }

  int64_t rev = s.Revision();
  ASSERT_TRUE(s.RenameGroup(ops, "ops"));  // its own name in another case
  ASSERT_TRUE(s.RenameGroup(deploy, " Release "));
  EXPECT_EQ(s.Revision(), rev + 2);
  Vault v = StoreTestAccess::Snapshot(s);
  EXPECT_EQ(group(v, deploy).Name, "Release");
  EXPECT_GT(group(v, deploy).UpdatedAt, group(v, deploy).CreatedAt);
  EXPECT_EQ(group(v, prod).PathNames, "ops / Release / Prod");
  EXPECT_EQ(group(v, prod).Path, "/1/2/3/");

  // The old name is free again; the new one is taken.
  create("Deploy", ops);
  EXPECT_FALSE(s.CreateGroup("release", ops));

  ASSERT_TRUE(s.DeleteGroup(prod, Store::kMoveCommandsToUngrouped));
  auto st = s.RenameGroup(prod, "Again");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "group not found");
}

// Ops(1) > Deploy(2) > Prod(3), and the root Other(4). Commands: 1 in Ops,
// 2 in Deploy, 3 in Prod, 4 in Other, 5 in Deploy but already in the trash,
// 6 ungrouped.
constexpr const char* kFiled = R"({"commands":[
  {"id":1,"groupId":1,"title":"c1","commandText":"a","updatedAt":"2020-01-01T00:00:00Z"},
  {"id":2,"groupId":2,"title":"c2","commandText":"b","updatedAt":"2020-01-01T00:00:00Z"},
  {"id":3,"groupId":3,"title":"c3","commandText":"c","updatedAt":"2020-01-01T00:00:00Z"},
  {"id":4,"groupId":4,"title":"c4","commandText":"d","updatedAt":"2020-01-01T00:00:00Z"},
  {"id":5,"groupId":2,"title":"c5","commandText":"e","updatedAt":"2020-01-01T00:00:00Z",
   "deletedAt":"2021-01-01T00:00:00Z"},
  {"id":6,"title":"c6","commandText":"f","updatedAt":"2020-01-01T00:00:00Z"}],
  "nextCommandId":7})";

class DeleteTest : public GroupsTest {
 protected:
  void SetUp() override {
    GroupsTest::SetUp();
    open(kFiled);
    ASSERT_EQ(create("Ops"), 1);
    ASSERT_EQ(create("Deploy", 1), 2);
    ASSERT_EQ(create("Prod", 2), 3);
    ASSERT_EQ(create("Other"), 4);
  }
  const Timestamp old = *ParseTimestamp("2020-01-01T00:00:00Z");
};

TEST_F(DeleteTest, CascadeTrashesTheSubtreeWithOneTime) {
  int64_t rev = store_->Revision();
  ASSERT_TRUE(store_->DeleteGroup(1, Store::kCascadeSoftDelete));
  EXPECT_EQ(store_->Revision(), rev + 1);
  Vault v = StoreTestAccess::Snapshot(*store_);
  ASSERT_TRUE(group(v, 1).DeletedAt);
  Timestamp t = *group(v, 1).DeletedAt;
  for (int64_t id : {2, 3}) EXPECT_EQ(group(v, id).DeletedAt, t) << id;
  EXPECT_FALSE(group(v, 4).DeletedAt);
  for (int64_t id : {1, 2, 3}) {
    const Command& c = command(v, id);
    EXPECT_EQ(c.DeletedAt, t) << id;
    EXPECT_EQ(c.GroupID, std::optional<int64_t>(id)) << "a trashed command keeps its project";
    EXPECT_EQ(c.UpdatedAt, old);
  }
  EXPECT_EQ(command(v, 5).DeletedAt, ParseTimestamp("2021-01-01T00:00:00Z"));
  EXPECT_FALSE(command(v, 4).DeletedAt);
  EXPECT_TRUE(store_->Groups().size() == 1 && store_->Groups()[0].ID == 4);

  // Restored, it comes back filed in its deleted project.
  ASSERT_TRUE(store_->Restore(2));
  v = StoreTestAccess::Snapshot(*store_);
  EXPECT_FALSE(command(v, 2).DeletedAt);
  EXPECT_EQ(command(v, 2).GroupID, std::optional<int64_t>(2));
  EXPECT_TRUE(group(v, 2).DeletedAt);
}

TEST_F(DeleteTest, MoveUngroupsTheSubtreesLiveCommands) {
  ASSERT_TRUE(store_->DeleteGroup(1, Store::kMoveCommandsToUngrouped));
  Vault v = StoreTestAccess::Snapshot(*store_);
  Timestamp t = *group(v, 1).DeletedAt;
  for (int64_t id : {2, 3}) EXPECT_EQ(group(v, id).DeletedAt, t);
  for (int64_t id : {1, 2, 3}) {
    const Command& c = command(v, id);
    EXPECT_FALSE(c.GroupID) << id;
    EXPECT_FALSE(c.DeletedAt) << id;
    EXPECT_EQ(c.UpdatedAt, t) << id;
  }
  // The trashed command is left as it was, filed in its now deleted project.
  EXPECT_EQ(command(v, 5).GroupID, std::optional<int64_t>(2));
  EXPECT_EQ(command(v, 5).UpdatedAt, old);
  EXPECT_EQ(command(v, 4).GroupID, std::optional<int64_t>(4));
}

TEST_F(DeleteTest, ReparentMovesChildrenUpAndUngroupsOnlyDirectCommands) {
  ASSERT_TRUE(store_->DeleteGroup(2, Store::kReparentChildrenToParent));
  Vault v = StoreTestAccess::Snapshot(*store_);
  Timestamp t = *group(v, 2).DeletedAt;
  const Group& prod = group(v, 3);
  EXPECT_FALSE(prod.DeletedAt);
  EXPECT_EQ(prod.ParentID, std::optional<int64_t>(1));
  EXPECT_EQ(prod.Path, "/1/3/");
  EXPECT_EQ(prod.PathNames, "Ops / Prod");
  EXPECT_EQ(prod.Depth, 1);
  EXPECT_EQ(prod.UpdatedAt, t);
  EXPECT_FALSE(command(v, 2).GroupID);
  EXPECT_EQ(command(v, 2).UpdatedAt, t);
  EXPECT_EQ(command(v, 3).GroupID, std::optional<int64_t>(3));
  EXPECT_EQ(command(v, 1).GroupID, std::optional<int64_t>(1));

  // Deleting a root this way makes its children roots.
  ASSERT_TRUE(store_->DeleteGroup(1, Store::kReparentChildrenToParent));
  v = StoreTestAccess::Snapshot(*store_);
  EXPECT_FALSE(group(v, 3).ParentID);
  EXPECT_EQ(group(v, 3).Path, "/3/");
  EXPECT_EQ(group(v, 3).Depth, 0);
  EXPECT_FALSE(command(v, 1).GroupID);
  EXPECT_EQ(listing(), (std::vector<std::string>{"Other", "Prod"}));
}

TEST_F(DeleteTest, RefusalsChangeNothing) {
  ASSERT_TRUE(store_->DeleteGroup(3, Store::kCascadeSoftDelete));
  Vault before = StoreTestAccess::Snapshot(*store_);
  int64_t rev = store_->Revision();
  struct Case {
    int64_t id;
    std::string mode;
    std::string error;
  } cases[] = {
      {1, "purge", "unknown delete mode \"purge\""},
      {1, "", "unknown delete mode \"\""},
      {1, " cascadeSoftDelete", "unknown delete mode \" cascadeSoftDelete\""},
      {1, "CascadeSoftDelete", "unknown delete mode \"CascadeSoftDelete\""},
      {3, Store::kCascadeSoftDelete.data(), "group not found"},
      {999, "purge", "group not found"},
  };
  for (const auto& c : cases) {
    auto st = store_->DeleteGroup(c.id, c.mode);
    ASSERT_FALSE(st) << c.mode;
    EXPECT_EQ(st.error().message, c.error);
  }
  EXPECT_EQ(store_->Revision(), rev);
  auto enc = [](const Vault& v) { return *json::Encode(v); };
  EXPECT_EQ(enc(StoreTestAccess::Snapshot(*store_)), enc(before));
}

TEST_F(GroupsTest, PathsFromAFileAreKeptWhereTheLinksAreBroken) {
  // Group 2 names a parent that does not exist; group 3 has no stored path.
  Store& s = open(R"({"groups":[
    {"id":1,"name":"A","path":"/1/","pathNames":"A"},
    {"id":2,"parentId":99,"name":"B","path":"/99/2/","pathNames":"Gone / B","depth":1},
    {"id":3,"parentId":99,"name":"C"}],"nextGroupId":4})");
  create("D", 1);
  Vault v = StoreTestAccess::Snapshot(s);
  EXPECT_EQ(group(v, 2).Path, "/99/2/");
  EXPECT_EQ(group(v, 2).PathNames, "Gone / B");
  EXPECT_EQ(group(v, 4).Path, "/1/4/");
  // An empty path must not make every group part of the deleted subtree.
  ASSERT_TRUE(s.DeleteGroup(3, Store::kCascadeSoftDelete));
  EXPECT_EQ(listing(), (std::vector<std::string>{"A", "A / D", "Gone / B"}));
}

// The sibling test looks names up by parent and folded name; each change to
// names, parents or liveness must leave that look-up matching the tree.
TEST_F(GroupsTest, SiblingNamesFollowEveryChangeToTheTree) {
  Store& s = open(R"({"groups":[
    {"id":1,"name":"Ops","path":"/1/","pathNames":"Ops"},
    {"id":2,"parentId":1,"name":"Deploy","path":"/1/2/","pathNames":"Ops / Deploy","depth":1},
    {"id":3,"name":"Misc","path":"/3/","pathNames":"Misc"},
    {"id":4,"name":"Old","path":"/4/","pathNames":"Old","deletedAt":"2024-01-01T00:00:00Z"},
    {"id":5,"name":"Dup","path":"/5/","pathNames":"Dup"},
    {"id":6,"name":"DUP","path":"/6/","pathNames":"DUP"}],"nextGroupId":7})");
  auto refused = [&](const std::string& name, std::optional<int64_t> parent) {
    auto g = s.CreateGroup(name, parent);
    return !g && g.error().message == "a group called \"" + name + "\" already exists here";
  };
  // As loaded: live names are taken, a deleted one is free.
  EXPECT_TRUE(refused("ops", std::nullopt));
  EXPECT_TRUE(refused("DEPLOY", 1));
  create("Old");
  // A rename frees the old name and takes the new one.
  ASSERT_TRUE(s.RenameGroup(3, "Tools"));
  create("misc");
  EXPECT_TRUE(refused("TOOLS", std::nullopt));
  // A group may change the case of its own name, but not take one that a
  // second live sibling already holds.
  EXPECT_TRUE(s.RenameGroup(2, "DEPLOY"));
  auto dup = s.RenameGroup(5, "dup");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "a group called \"dup\" already exists here");
  // Deleting frees the name; moving children up makes them siblings of
  // their grandparent's children.
  ASSERT_TRUE(s.DeleteGroup(3, Store::kCascadeSoftDelete));
  create("tools");
  ASSERT_TRUE(s.DeleteGroup(1, Store::kReparentChildrenToParent));
  EXPECT_TRUE(refused("deploy", std::nullopt));
  create("Deploy", 7);
}

}  // namespace
}  // namespace qb
