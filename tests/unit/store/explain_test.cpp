// The reasons a hit carries when a search asks why.
#include <gtest/gtest.h>

#include <cstdio>

#include "search/fuzzy.hpp"
#include "unit/store/command_fixture.hpp"

namespace qb {
namespace {

class ExplainTest : public testing::StoreFixture {
 protected:
  // The base SetUp comes first because it installs the clock, which creating commands reads.
  void SetUp() override {
    StoreFixture::SetUp();
    open();
    docker_ = create("List running containers", "docker ps", {"docker"});
    kubectl_ = create("Show the pods", "kubectl get pods", {"kubectl"});
    create("Print the current directory", "pwd", {"pwd"});
    create("Count lines", "wc -l file", {"wc"});
    create("Copy a file", "cp a b", {"cp"});
  }
  // The reasons of command id's hit, or one "not found" entry.
  std::vector<std::string> why(const std::string& q, int64_t id, bool explain = true) {
    SearchFilter f;
    f.Query = q;
    f.Explain = explain;
    for (const SearchHit& h : store_->Search(f, 0).Hits)
      if (h.Cmd.ID == id) return h.Why;
    // This marker keeps a missing hit apart from a hit without reasons, so a test that expects an
    // empty list cannot pass because the search found nothing.
    return {"not found"};
  }
  int64_t docker_ = 0, kubectl_ = 0;
};

TEST_F(ExplainTest, EachSignalNamesItsReason) {
  using V = std::vector<std::string>;
  // The whole list is compared, so the order of the reasons counts as well as their wording. A
  // word found in several fields gives one reason naming them all.
  EXPECT_EQ(why("docker ps", docker_),
            (V{R"(matched "docker" in command, tags)", R"(matched "ps" in command)", R"(names the tool "docker")",
               R"(the command holds "docker ps")"}));
  EXPECT_EQ(why("show kub", kubectl_),
            (V{R"(matched "show" in title)", R"(completed "kub" to "kubectl" in command)",
               R"(partly names the tool "kubectl")"}));
  char typo[80];
  // The similarity is computed here and not written out, so the expected text follows the fuzzy
  // matcher if its scoring changes.
  std::snprintf(typo, sizeof typo, R"(read "dokcer" as "docker" (a typo, similarity %.2f))",
                FuzzyQuery("dokcer").Similarity("docker"));
  EXPECT_EQ(why("dokcer", docker_), (V{typo}));

  ASSERT_TRUE(store_->SetFavorite(docker_, true));
  ASSERT_TRUE(store_->RecordUsage(docker_, "copy", ""));
  // The learned query is longer than the one searched below; sharing the word "containers" is
  // enough for the pick to count.
  ASSERT_TRUE(store_->LearnQuery(docker_, "copy", "containers running now", {}));
  const V v = why("containers", docker_);
  EXPECT_EQ(v, (V{R"(matched "containers" in title)", R"(learned from 1 pick after searching "containers")",
                  "used 1 time (frecency 1.00)", "a favourite"}));
  // Not asked, not given.
  EXPECT_TRUE(why("containers", docker_, false).empty());
}

TEST_F(ExplainTest, AnAliasIsNamed) {
  const int64_t id = create("Get nodes", "kubectl get nodes", {"kubectl"});
  {
    // The inner block ends the life of w before the search runs. The alias k8s appears nowhere in
    // the command itself, so it alone links the query to the hit.
    auto w = store_->Write();
    for (Tag& t : w->vaultLocked().Tags)
      if (t.Normalized == "kubectl") w->addTagAliasLocked(t, "k8s");
  }
  const std::vector<std::string> v = why("k8s", id);
  EXPECT_NE(std::find(v.begin(), v.end(), R"("k8s" is an alias of the tag "kubectl")"), v.end())
      << ::testing::PrintToString(v);
}

}  // namespace
}  // namespace qb
