/*
 * Checks that different spellings and aliases of a name lead to one tag, and that usage counts
 * follow the commands carrying it. The store tests open a store through the fixture, create
 * commands with tag names, then read back the tag list, the stored command or a snapshot. Counts
 * come from live commands, so editing, trashing or restoring one shifts both the numbers and the
 * listing order, highest count first.
 */
#include <gtest/gtest.h>

#include "store/commands.hpp"
#include "unit/store/command_fixture.hpp"

namespace qb {
namespace {

using TagsTest = testing::StoreFixture;

// Trimming covers Unicode blanks too (U+00A0 and U+3000 in the third case), while a space inside
// the name stays, so "git hub" and "github" remain two tags.
TEST(NormalizeTag, TrimsAndLowerCases) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"Docker", "docker"},
      {"  k8s\t", "k8s"},
      {"\u00a0ÄRGER\u3000", "ärger"},
      {"git hub", "git hub"},
      {"   \t\n", ""},
      {"", ""},
      {"ΣΟΦΙΑ", "σοφια"},
      {"MiXeD-Case_1", "mixed-case_1"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeTag(c.in), c.want) << c.in;
}

std::vector<std::string> names(const std::vector<Tag>& tags) {
  std::vector<std::string> out;
  for (const Tag& t : tags) out.push_back(t.Name + "=" + std::to_string(t.UsageCount));
  return out;
}

TEST_F(TagsTest, SpellingsShareOneTagNamedAsFirstGiven) {
  Store& s = open();
  int64_t a = create("a", "ls", {"Docker"});
  int64_t b = create("b", "ls", {"docker", "  k8s\t"});
  int64_t c = create("c", "ls", {"DOCKER", "   ", "git hub", "github"});
  std::vector<Tag> tags = s.Tags();
  ASSERT_EQ(tags.size(), 4u);
  EXPECT_EQ(names(tags), (std::vector<std::string>{"Docker=3", "git hub=1", "github=1", "k8s=1"}));
  EXPECT_EQ(tags[0].Normalized, "docker");
  EXPECT_EQ(stored(a).TagIDs, std::vector<int64_t>{tags[0].ID});
  EXPECT_EQ(stored(b).TagIDs.size(), 2u);
  EXPECT_EQ(stored(c).TagIDs.size(), 3u);  // the blank name made nothing
  EXPECT_EQ(StoreTestAccess::Snapshot(s).NextTagID, 5);
}

TEST_F(TagsTest, AliasFindsTheTagAndFileCountsAreRecounted) {
  // usageCount in the file is wrong on purpose: it is never trusted.
  Store& s = open(R"({"tags":[{"id":7,"uuid":"u","name":"kube","normalizedName":"kube",
    "aliases":["  Kubernetes "],"usageCount":99,"createdAt":"2024-01-01T00:00:00Z"}],"nextTagId":8})");
  EXPECT_EQ(names(s.Tags()), (std::vector<std::string>{"kube=0"}));
  int64_t id = create("a", "kubectl get pods", {"kubernetes", "KUBE"});
  // One name matches through the alias, the other through the normal form; both give tag 7, which
  // the command holds once and which therefore counts 1, not 2.
  EXPECT_EQ(stored(id).TagIDs, (std::vector<int64_t>{7}));
  EXPECT_EQ(names(s.Tags()), (std::vector<std::string>{"kube=1"}));
  EXPECT_EQ(StoreTestAccess::Snapshot(s).NextTagID, 8);
}

TEST_F(TagsTest, AliasesGivenAfterASearchCountInTheNext) {
  // The alias map is kept between searches: a new tag or alias must reach it.
  Store& s = open();
  create("a", "kubectl get pods", {"kube"});
  auto expand = [&](const std::string& word) {
    auto locked = s.Read();
    const std::string terms[] = {word};
    return StoreTestAccess::expandAliasesLocked(s, terms);
  };
  // Searching before the alias exists lets the kept map be built without it, so a stale map would
  // show up in the lookups below.
  EXPECT_TRUE(expand("k8s").empty());
  {
    auto w = s.Write();
    w->addTagAliasLocked(*w->ensureTagLocked("kube"), "K8S");
  }
  EXPECT_EQ(expand("k8s"), std::vector<std::string>{"kube"});
  {
    auto w = s.Write();
    w->addTagAliasLocked(*w->ensureTagLocked("cluster"), "k8s");
  }
  EXPECT_EQ(expand("k8s"), (std::vector<std::string>{"kube", "cluster"}));
}

TEST_F(TagsTest, ListingOrderAndTrash) {
  Store& s = open();
  EXPECT_TRUE(s.Tags().empty());
  create("1", "ls", {"zeta", "äpfel", "beta"});
  int64_t only = create("2", "ls", {"zeta", "solo"});
  // Equal counts go by the bytes of the normal form, so ä (0xC3...) sorts last.
  EXPECT_EQ(names(s.Tags()), (std::vector<std::string>{"zeta=2", "beta=1", "solo=1", "äpfel=1"}));
  // Trashing drops zeta from 2 to 1, where it ties with beta and sorts behind it; solo falls to 0
  // but stays listed.
  ASSERT_TRUE(s.SoftDelete(only));
  EXPECT_EQ(names(s.Tags()), (std::vector<std::string>{"beta=1", "zeta=1", "äpfel=1", "solo=0"}));
  ASSERT_TRUE(s.Restore(only));
  EXPECT_EQ(names(s.Tags()), (std::vector<std::string>{"zeta=2", "beta=1", "solo=1", "äpfel=1"}));
}

TEST_F(TagsTest, UpdateMovesCounts) {
  Store& s = open();
  int64_t id = create("1", "ls", {"old"});
  CommandDraft d;
  d.Title = "1";
  d.Text = "ls";
  // The draft's tag list replaces the old one, so "old" loses its only use yet keeps its entry.
  d.Tags = {"new"};
  ASSERT_TRUE(s.UpdateCommand(id, d));
  EXPECT_EQ(names(s.Tags()), (std::vector<std::string>{"new=1", "old=0"}));
}

}  // namespace
}  // namespace qb
