// The search indexes follow every change of the vault: after each store
// operation every live command is indexed exactly once from its current
// fields, tag names and project path, and no trashed one is.
#include <gtest/gtest.h>

#include <functional>

#include "search/fold.hpp"
#include "unit/store/search_fixture.hpp"

namespace qb {
namespace {

using testing::makeCommand;
using testing::makeGroup;
using testing::makeTag;

class IndexingTest : public testing::SearchFixture {
 protected:
  std::optional<std::string> body(int64_t id) {
    auto locked = store_->Read();
    auto b = StoreTestAccess::trigramLocked(*store_).body(id);
    return b ? std::optional<std::string>(*b) : std::nullopt;
  }

  // A small tree: ops (1) > deploy (2), misc (3); tags docker (1) and
  // k8s (2); commands filed across it, one with a dangling tag, one with a
  // dangling project, one in the trash.
  Vault tree() {
    Vault v;
    v.Groups = {makeGroup(1, {}, "Ops", "/1/", "Ops"), makeGroup(2, 1, "Deploy", "/1/2/", "Ops / Deploy"),
                makeGroup(3, {}, "Misc", "/3/", "Misc")};
    v.Tags = {makeTag(1, "docker"), makeTag(2, "k8s")};
    v.Commands = {makeCommand(1, "Roll out web", "kubectl rollout restart deploy/web", 2, {2}),
                  makeCommand(2, "Tail ops log", "journalctl -fu opsd", 1),
                  makeCommand(3, "Prune images", "docker image prune -a", 3, {2, 99, 1}),
                  makeCommand(4, "Lost project", "echo lost", 77),
                  makeCommand(5, "Old deploy", "helm rollback web", 2)};
    v.Commands[2].Example = "docker image prune --filter until=24h";
    v.Commands[2].Prerequisites = "a running daemon";
    v.Commands[2].Notes = "zanzibar";
    v.Commands[4].DeletedAt = Timestamp{5, 0};
    return v;
  }
};

TEST_F(IndexingTest, WhatOneCommandContributes) {
  openVault(tree());
  ASSERT_EQ(problems(), "");
  // Title, text, description, tag names and project path names, folded,
  // with four separators also around the empty description; the dangling
  // tag id is skipped.
  EXPECT_EQ(body(3), "prune images docker image prune -a  k8s docker misc");
  // A project id that names no project gives an empty path.
  EXPECT_EQ(body(4), "lost project echo lost   ");
  EXPECT_EQ(body(5), std::nullopt);  // trashed

  auto locked = store_->Read();
  const BM25Index& bm = StoreTestAccess::bm25Locked(*store_);
  EXPECT_EQ(bm.fieldLength(3, fTagsFlat), 2u);
  EXPECT_EQ(bm.frequency(3, fTagsFlat, "docker"), 1u);
  EXPECT_EQ(bm.frequency(3, fGroupPath, "misc"), 1u);
  EXPECT_EQ(bm.frequency(1, fGroupPath, "deploy"), 1u);
  EXPECT_EQ(bm.fieldLength(4, fGroupPath), 0u);
  // Example and prerequisites are BM25 fields but not part of the body;
  // notes are indexed nowhere.
  EXPECT_EQ(bm.frequency(3, fExampleUsage, "24h"), 1u);
  EXPECT_EQ(bm.frequency(3, fPrerequisites, "daemon"), 1u);
  EXPECT_TRUE(bm.termsFor("zanzibar", false).empty());
  EXPECT_EQ(StoreTestAccess::trigramLocked(*store_).Match("daemon", 0), std::vector<int64_t>{});
  EXPECT_EQ(bm.total(), 4);
}

TEST_F(IndexingTest, InvariantHoldsAfterEveryOperation) {
  Store& s = openVault(tree());
  ASSERT_EQ(problems(), "") << "load";

  struct Step {
    const char* name;
    std::function<void()> run;
  };
  int64_t made = 0;
  CommandDraft d;
  d.Title = "Build image";
  d.Text = "docker build -t app .";
  d.Tags = {"docker", "ci"};
  d.GroupID = 3;
  const std::vector<Step> steps = {
      {"create", [&] { made = s.CreateCommand(d)->ID; }},
      {"update",
       [&] {
         CommandDraft u = d;
         u.Text = "podman build -t app .";
         u.Tags = {"k8s"};
         u.GroupID = 2;
         ASSERT_TRUE(s.UpdateCommand(made, u));
       }},
      {"trash", [&] { ASSERT_TRUE(s.SoftDelete(1)); }},
      {"restore", [&] { ASSERT_TRUE(s.Restore(5)); }},
      {"favourite", [&] { ASSERT_TRUE(s.SetFavorite(2, true)); }},
      {"usage", [&] { ASSERT_TRUE(s.RecordUsage(2, "copy", "")); }},
      {"rename leaf project", [&] { ASSERT_TRUE(s.RenameGroup(2, "Rollout")); }},
      {"rename root project", [&] { ASSERT_TRUE(s.RenameGroup(1, "Platform")); }},
      {"delete reparenting", [&] { ASSERT_TRUE(s.DeleteGroup(1, Store::kReparentChildrenToParent)); }},
      {"delete cascading", [&] { ASSERT_TRUE(s.DeleteGroup(2, Store::kCascadeSoftDelete)); }},
      {"delete ungrouping", [&] { ASSERT_TRUE(s.DeleteGroup(3, Store::kMoveCommandsToUngrouped)); }},
      {"restore into a deleted project", [&] { ASSERT_TRUE(s.Restore(made)); }},
      {"empty trash", [&] { s.EmptyTrash(); }},
  };
  for (const Step& st : steps) {
    st.run();
    ASSERT_EQ(problems(), "") << "after " << st.name;
  }
}

TEST_F(IndexingTest, SearchSeesChangesAtOnce) {
  Store& s = openVault(tree());
  int64_t id = create("Quux frobnicate", "qzxv frob");
  EXPECT_EQ(found("qzxv"), std::vector<int64_t>{id});

  ASSERT_TRUE(s.SoftDelete(id));
  EXPECT_EQ(found("qzxv"), std::vector<int64_t>{});
  ASSERT_TRUE(s.Restore(id));
  EXPECT_EQ(found("qzxv"), std::vector<int64_t>{id});
  CommandDraft d;
  d.Title = "Quux frobnicate";
  d.Text = "qzxv walk";
  ASSERT_TRUE(s.UpdateCommand(id, d));
  EXPECT_EQ(found("walk"), std::vector<int64_t>{id});
  EXPECT_EQ(found("frob"), std::vector<int64_t>{id});  // still in the title, as a prefix

  // Renaming a project re-derives the path of its whole subtree and of no
  // other command.
  EXPECT_EQ(found("ops"), (std::vector<int64_t>{1, 2}));
  ASSERT_TRUE(s.RenameGroup(1, "Platform"));
  EXPECT_EQ(found("platform"), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(found("ops"), std::vector<int64_t>{2});  // its own title
  ASSERT_TRUE(s.DeleteGroup(1, Store::kCascadeSoftDelete));
  EXPECT_EQ(found("platform"), std::vector<int64_t>{});
  EXPECT_EQ(problems(), "");
}

// Re-indexing a project's subtree takes the batch path for a small share of
// the vault and the full rebuild for a large one; both must leave exact
// indexes.
TEST_F(IndexingTest, SubtreeReindexSmallAndLarge) {
  Vault v;
  v.Groups = {makeGroup(1, {}, "Big", "/1/", "Big"), makeGroup(2, 1, "Small", "/1/2/", "Big / Small"),
              makeGroup(3, {}, "Side", "/3/", "Side"),
              makeGroup(4, 2, "Gone", "/1/2/4/", "Big / Small / Gone", true)};
  for (int64_t id = 1; id <= 60; ++id) {
    std::optional<int64_t> g = id <= 3 ? 2 : id == 4 ? 4 : id <= 40 ? 1 : 3;
    v.Commands.push_back(
        makeCommand(id, "task " + std::to_string(id), "run step" + std::to_string(id % 7), g));
  }
  v.Commands[9].DeletedAt = Timestamp{9, 0};
  Store& s = openVault(v);

  ASSERT_TRUE(s.RenameGroup(2, "Tiny"));  // 4 live commands, one in a deleted child
  ASSERT_EQ(problems(), "");
  EXPECT_EQ(found("tiny"), (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(body(4), "task 4 run step4   big / tiny / gone");  // paths are recomputed first

  ASSERT_TRUE(s.RenameGroup(1, "Huge"));  // 39 live commands of 59
  ASSERT_EQ(problems(), "");
  auto locked = s.Read();
  EXPECT_EQ(StoreTestAccess::bm25Locked(s).postingSize("huge"), 39u);
  EXPECT_EQ(StoreTestAccess::bm25Locked(s).postingSize("big"), 0u);
  EXPECT_EQ(StoreTestAccess::bm25Locked(s).postingSize("side"), 20u);
  EXPECT_EQ(StoreTestAccess::trigramLocked(s).Match("huge", 0).size(), 39u);
}

// A vault large enough to build the two indexes side by side, with its
// commands out of id order, so posting lists must be ordered by id.
TEST_F(IndexingTest, LargeVaultOutOfIdOrder) {
  Vault v;
  v.Groups = {makeGroup(1, {}, "Bulk", "/1/", "Bulk")};
  v.Tags = {makeTag(1, "shared")};
  for (int64_t i = 0; i < 3000; ++i) {
    int64_t id = i < 1500 ? 3000 - i : i - 1499;  // 3000..1501, then 1..1500
    v.Commands.push_back(makeCommand(id, "common step " + std::to_string(id),
                                     "tool --n " + std::to_string(id % 13),
                                     id % 3 ? std::optional<int64_t>(1) : std::nullopt, {1}));
    if (id % 10 == 0) v.Commands.back().DeletedAt = Timestamp{1, 0};
  }
  openVault(v);
  ASSERT_EQ(problems(), "");
  auto locked = store_->Read();
  EXPECT_EQ(StoreTestAccess::trigramLocked(*store_).Match("common", 3), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(StoreTestAccess::bm25Locked(*store_).postingSize("bulk"),
            1800u);  // two thirds, less the trashed tenth
}

TEST_F(IndexingTest, AliasesExpandToTagNames) {
  Vault v;
  v.Tags = {makeTag(1, "Kubernetes", {"k8s", "  KUBE "}), makeTag(2, "kubectl", {"kube"}),
            makeTag(3, "docker", {"dock", "Container"}), makeTag(4, "café", {"crème"})};
  v.Commands = {makeCommand(1, "Show pods", "podman ps", std::nullopt, {3}), makeCommand(2, "a", "b"),
                makeCommand(3, "c", "d")};
  openVault(v);
  using Names = std::vector<std::string>;
  struct {
    const char* query;
    Names want;
  } cases[] = {
      {"kube", {"kubernetes", "kubectl"}},      // one word, two tags, in tag order
      {"K8S kube", {"kubernetes", "kubectl"}},  // each tag once
      {"kube k8s", {"kubernetes", "kubectl"}},
      {"container dock", {"docker"}},  // two aliases of one tag
      {"crème", {}},                   // the token folds to creme, the alias does not
      {"docker", {}},                  // a tag's own name is no alias
      {"", {}},
  };
  for (const auto& c : cases) {
    auto locked = store_->Read();
    EXPECT_EQ(StoreTestAccess::expandAliasesLocked(*store_, Tokenize(c.query)), c.want) << c.query;
  }
  // The alias finds the command through its tag name.
  EXPECT_EQ(found("container"), std::vector<int64_t>{1});
}

}  // namespace
}  // namespace qb
