// Learning from picks: the words of a search before a copy or a fill lift
// that command when they come back, within bounds, never holding a secret,
// and forgotten on request.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "store/learned.hpp"
#include "unit/store/command_fixture.hpp"

namespace qb {
namespace {

using std::chrono::hours;
constexpr auto kDay = hours(24);

class LearnedTest : public testing::StoreFixture {
 protected:
  // A small vault where "who owns a file" finds `who` (a tool name in the
  // query) ahead of chown, and nothing holds the word "owns".
  void SetUp() override {
    StoreFixture::SetUp();
    open();
    chown_ = create("Change the owner of a file", "chown user:group path", {"chown"});
    who_ = create("Show who is logged in", "who", {"who"});
    gitLog_ = create("Show the commit log", "git log --oneline", {"git"});
    gitStatus_ = create("Show the working tree status", "git status", {"git"});
    create("List files in a directory", "ls -la", {"ls"});
    create("Print the current directory", "pwd", {"pwd"});
    create("Count lines in a file", "wc -l file", {"wc"});
    create("Copy a file", "cp a b", {"cp"});
    create("Show disk usage of a file", "du -sh path", {"du"});
    create("Follow a file as it grows", "tail -f file", {"tail"});
  }

  std::vector<int64_t> ranked(const std::string& q, bool explain = false) {
    SearchFilter f;
    f.Query = q;
    f.Explain = explain;
    std::vector<int64_t> ids;
    for (const SearchHit& h : store_->Search(f, 0).Hits) ids.push_back(h.Cmd.ID);
    return ids;
  }
  size_t rankOf(const std::string& q, int64_t id) {
    const std::vector<int64_t> ids = ranked(q);
    return static_cast<size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin());
  }
  void pick(int64_t id, const std::string& query, const PlaceholderValues& values = {}) {
    ASSERT_TRUE(store_->RecordUsage(id, "copy", ""));
    store_->LearnQuery(id, "copy", query, values);
  }

  int64_t chown_ = 0, who_ = 0, gitLog_ = 0, gitStatus_ = 0;
};

TEST_F(LearnedTest, APickRanksTheCommandFirstForTheSameWordsAndHelpsARewording) {
  ASSERT_GT(rankOf("who owns a file", chown_), 0u);  // `who` names a tool in the query
  const size_t before = rankOf("owns the folder", chown_);
  pick(chown_, "who owns a file");
  EXPECT_EQ(rankOf("who owns a file", chown_), 0u);
  // A rewording that shares only the rare learned word.
  EXPECT_LT(rankOf("owns the folder", chown_), before);
  EXPECT_EQ(rankOf("owns the folder", chown_), 0u);
  // Still being typed: the learned word completes from three letters.
  EXPECT_EQ(rankOf("own", chown_), 0u);
  // A view is not a pick, and a use without a query learns nothing.
  const int64_t rev = store_->Revision();
  EXPECT_FALSE(store_->LearnQuery(who_, "view", "owns", {}));
  EXPECT_FALSE(store_->LearnQuery(who_, "copy", "", {}));
  EXPECT_EQ(store_->Revision(), rev);
}

TEST_F(LearnedTest, NeverOvertakesTheToolNameTypedAsTheQuery) {
  for (int i = 0; i < 5; ++i) pick(chown_, "git");
  const std::vector<int64_t> ids = ranked("git");
  ASSERT_GE(ids.size(), 3u);
  EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.begin() + 2), (std::set<int64_t>{gitLog_, gitStatus_}));
  EXPECT_EQ(ids[2], chown_);  // lifted, but below both
  // Words beside the tool name are not the tool name alone.
  pick(chown_, "git owner");
  EXPECT_EQ(rankOf("git owner", chown_), 0u);
}

TEST_F(LearnedTest, ForgettingUndoesTheLiftAndATrashPurgeForgetsToo) {
  // Learned without a use, so that nothing else of the command changes.
  const std::vector<int64_t> before = ranked("who owns a file");
  ASSERT_TRUE(store_->LearnQuery(chown_, "copy", "who owns a file", {}));
  ASSERT_NE(ranked("who owns a file"), before);
  std::vector<std::string> words;
  for (const LearnedWord& w : store_->Learned(chown_)) words.push_back(w.Word);
  EXPECT_EQ(words, (std::vector<std::string>{"who", "owns", "file"}));  // single letters are not learned
  EXPECT_EQ(store_->ForgetLearned(chown_), 3);
  EXPECT_EQ(ranked("who owns a file"), before);
  EXPECT_EQ(store_->ForgetLearned(chown_), 0);

  pick(chown_, "owns");
  ASSERT_TRUE(store_->SoftDelete(chown_));
  EXPECT_EQ(store_->Learned(chown_).size(), 1u);  // a restore brings it back with its words
  store_->EmptyTrash();
  EXPECT_TRUE(store_->Learned(chown_).empty());
  EXPECT_EQ(savedFile().find("learnedWords"), std::string::npos);
}

TEST_F(LearnedTest, ASecretsValueIsNeverLearned) {
  const int64_t deploy = create("Deploy with a token", "deploy --token {token:secret} --host {host}");
  const std::string query = "deploy hunter s3cr3tvalue ghp1234abcd";
  store_->LearnQuery(deploy, "fill", query, {{"token", "Hunter"}, {"host", "example"}});
  std::vector<std::string> words;
  for (const LearnedWord& w : store_->Learned(deploy)) words.push_back(w.Word);
  // hunter: the secret's value; the other two look like keys.
  EXPECT_EQ(words, (std::vector<std::string>{"deploy"}));
  const std::string file = savedFile();
  for (const char* secret : {"hunter", "s3cr3tvalue", "ghp1234abcd"})
    EXPECT_EQ(file.find(secret), std::string::npos) << secret;
  EXPECT_NE(file.find("\"learnedWords\""), std::string::npos);
}

TEST(LearnedBounds, CapsPerQueryPerCommandInAllAndFadesOldPicks) {
  const Timestamp t0{1'700'000'000LL * 1'000'000'000LL, 0};
  EXPECT_EQ(LearnableWords("a bb cc dd ee ff gg hh ii jj kk bb", {}).size(), kMaxLearnedQueryWords);
  EXPECT_TRUE(LearnableWords(std::string(kMaxLearnedWordBytes + 1, 'x'), {}).empty());
  EXPECT_EQ(LearnableWords("port 3000 v2", {}), (std::vector<std::string>{"port", "3000", "v2"}));

  std::vector<LearnedWord> list;
  std::vector<std::string> words;
  for (size_t i = 0; i < kMaxLearnedPerCommand + 10; ++i) words.push_back("word" + std::to_string(i));
  LearnPick(list, 1, words, t0);
  EXPECT_EQ(list.size(), kMaxLearnedPerCommand);

  words.resize(kMaxLearnedPerCommand);
  list.clear();
  const int64_t commands = kMaxLearnedEntries / kMaxLearnedPerCommand + 3;
  for (int64_t id = 1; id <= commands; ++id) LearnPick(list, id, words, t0.Add(std::chrono::seconds(id)));
  EXPECT_EQ(list.size(), kMaxLearnedEntries);
  // The oldest went first: the last command keeps every word, the first none.
  auto count = [&](int64_t id) {
    return std::count_if(list.begin(), list.end(), [&](const LearnedWord& e) { return e.CommandID == id; });
  };
  EXPECT_EQ(count(commands), static_cast<std::ptrdiff_t>(kMaxLearnedPerCommand));
  EXPECT_EQ(count(1), 0);

  // A single pick unused for about two months fades below the floor and
  // goes at the next pick; a repeated pick adds to the decayed weight.
  list.clear();
  LearnPick(list, 1, std::vector<std::string>{"old"}, t0);
  LearnPick(list, 2, std::vector<std::string>{"new"}, t0.Add(kDay * 14));
  ASSERT_EQ(list.size(), 2u);
  LearnPick(list, 2, std::vector<std::string>{"new"}, t0.Add(kDay * 28));
  EXPECT_DOUBLE_EQ(list[1].Weight, 1.5);
  EXPECT_EQ(list[1].Picks, 2);
  LearnPick(list, 2, std::vector<std::string>{"new"}, t0.Add(kDay * 61));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Word, "new");
}

// The vault as a build that predates learning read it: the same members,
// matched by key, unknown ones skipped.
struct PreviousVault {
  std::vector<Group> Groups;
  std::vector<Command> Commands;
  std::vector<Tag> Tags;
  std::vector<UsageEvent> Events;
  int64_t NextGroupID = 1, NextCommandID = 1, NextTagID = 1, NextEventID = 1, SchemaVersion = 0;
};
constexpr auto jsonFields(const PreviousVault*) {
  using V = PreviousVault;
  return std::make_tuple(F("groups", &V::Groups), F("commands", &V::Commands), F("tags", &V::Tags),
                         F("usageEvents", &V::Events), F("nextGroupId", &V::NextGroupID),
                         F("nextCommandId", &V::NextCommandID), F("nextTagId", &V::NextTagID),
                         F("nextEventId", &V::NextEventID), F("schemaVersion", &V::SchemaVersion));
}

TEST_F(LearnedTest, AVaultWithLearnedWordsReadsUnderThePreviousRulesAndLoadsBack) {
  pick(chown_, "who owns a file");
  const std::string file = savedFile();
  PreviousVault old;
  ASSERT_TRUE(json::Decode(file, old));
  const Vault now = StoreTestAccess::Snapshot(*store_);
  EXPECT_EQ(old.Commands.size(), now.Commands.size());
  EXPECT_EQ(old.Events.size(), now.Events.size());
  EXPECT_EQ(old.NextEventID, now.NextEventID);
  EXPECT_EQ(json::EncodePretty(old.Commands).value(), json::EncodePretty(now.Commands).value());

  // Loaded again, the words still lift the command.
  store_ = testing::LoadVaultText(*dir_, file);
  EXPECT_EQ(store_->Learned(chown_).size(), 3u);
  EXPECT_EQ(rankOf("owns the folder", chown_), 0u);
}

}  // namespace
}  // namespace qb
