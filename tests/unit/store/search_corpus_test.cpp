// The search on real commands: a few hundred examples drawn from the corpus
// (tests/fixtures/search-fixture.json), where a plain query must find the
// command a user means, a typo must find its tool wherever it lies in the
// vault, and hostile queries must cost bounded work.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "search/fuzzy.hpp"
#include "search/typo.hpp"
#include "unit/store/search_fixture.hpp"

namespace qb {
namespace {

using testing::makeCommand;
using Tags = std::set<std::string>;

// The fixture as a vault: commands in file order with ids from firstID,
// one tag per page name and platform (aliases kept), no projects.
Vault fixtureVault(int64_t firstID = 1) {
  std::ifstream in(std::string(QB_SOURCE) + "/tests/fixtures/search-fixture.json");
  std::stringstream ss;
  ss << in.rdbuf();
  const boost::json::object doc = boost::json::parse(ss.str()).as_object();
  Vault v;
  std::map<std::string, int64_t> tagID;
  for (const auto& t : doc.at("tags").as_array()) {
    const auto& o = t.as_object();
    std::vector<std::string> aliases;
    if (const auto* a = o.if_contains("aliases"))
      for (const auto& x : a->as_array()) aliases.emplace_back(x.as_string());
    Tag tag = testing::makeTag(static_cast<int64_t>(v.Tags.size()) + 1, std::string(o.at("name").as_string()),
                               aliases);
    tagID[tag.Normalized] = tag.ID;
    v.Tags.push_back(tag);
  }
  int64_t id = firstID;
  for (const auto& x : doc.at("commands").as_array()) {
    const auto& o = x.as_object();
    std::vector<int64_t> tags;
    for (const auto& t : o.at("tags").as_array()) tags.push_back(tagID.at(std::string(t.as_string())));
    Command c = makeCommand(id++, std::string(o.at("title").as_string()),
                            std::string(o.at("command_text").as_string()), std::nullopt, tags);
    c.Desc = std::string(o.at("description").as_string());
    v.Commands.push_back(c);
  }
  return v;
}

class CorpusSearchTest : public testing::SearchFixture {
 protected:
  SearchResult run(const std::string& q, int64_t limit = 10) {
    SearchFilter f;
    f.Query = q;
    f.Limit = limit;
    return store_->Search(f, 0);
  }
  // Whether the hit carries one of the tags.
  static bool tagged(const SearchHit& h, const Tags& want) {
    for (const std::string& t : h.TagNames)
      if (want.contains(t)) return true;
    return false;
  }
  // The page names (first tag) of the top hits, for failure messages.
  static std::string pages(const SearchResult& r) {
    std::string out;
    for (const SearchHit& h : r.Hits)
      out += (h.TagNames.empty() ? "?" : h.TagNames[0]) + "(" + std::to_string(h.Cmd.ID) + " " +
             std::to_string(h.Score) + " bm " + std::to_string(h.BM25Component) + " fz " +
             std::to_string(h.FuzzyComponent) + ") ";
    return out;
  }
};

TEST_F(CorpusSearchTest, TheWordTypedBeatsItsCompletions) {
  openVault(fixtureVault());
  // curl is also the start of curlie, and xh mentions --curl: the curl
  // examples come first all the same; likewise docker before docker-compose.
  struct {
    const char* q;
    Tags want;
    size_t top;  // this many first hits all carry the tag
  } cases[] = {
      {"curl", {"curl"}, 5}, {"docker", {"docker"}, 2}, {"kill", {"kill"}, 3}, {"find", {"find"}, 5}};
  for (const auto& c : cases) {
    SearchResult r = run(c.q);
    ASSERT_GE(r.Hits.size(), c.top) << c.q;
    for (size_t i = 0; i < c.top; ++i) EXPECT_TRUE(tagged(r.Hits[i], c.want)) << c.q << ": " << pages(r);
  }
}

TEST_F(CorpusSearchTest, TheToolAQueryNamesComesFirst) {
  openVault(fixtureVault());
  // A tool's own page before pages that only mention it or extend its
  // name; an alias stands for its tag's name; a hyphenated tool is named
  // by its parts.
  struct {
    const char* q;
    Tags want;
  } cases[] = {
      {"systemctl", {"systemctl"}},
      {"systemd", {"systemctl"}},
      {"container", {"docker"}},
      {"tarball", {"tar"}},
      {"docker compose", {"docker-compose"}},
      {"git commit", {"git-commit"}},
  };
  for (const auto& c : cases) {
    SearchResult r = run(c.q);
    ASSERT_FALSE(r.Hits.empty()) << c.q;
    EXPECT_TRUE(tagged(r.Hits[0], c.want)) << c.q << ": " << pages(r);
  }
}

TEST_F(CorpusSearchTest, AMultiWordTaskFindsItsCommand) {
  openVault(fixtureVault());
  struct {
    const char* q;
    Tags want;
  } cases[] = {
      {"kill process on port", {"fuser", "kill", "lsof", "killall", "pkill", "ss", "netstat"}},
      {"find large files", {"find", "du", "ncdu"}},
      {"systemctl restart service", {"systemctl", "service"}},
      {"git undo last commit", {"git-reset", "git-revert", "git-commit"}},
      {"ffmpeg extract audio", {"ffmpeg"}},
  };
  for (const auto& c : cases) {
    SearchResult r = run(c.q);
    ASSERT_FALSE(r.Hits.empty()) << c.q;
    EXPECT_TRUE(tagged(r.Hits[0], c.want)) << c.q << ": " << pages(r);
  }
}

TEST_F(CorpusSearchTest, ATypoFindsAToolBeyondTheFirst300) {
  Store& s = openVault(fixtureVault());
  struct {
    const char* q;
    const char* tool;
  } cases[] = {{"ngnix", "nginx"},   {"psotgres", "postgres"}, {"pyhton", "python"},
               {"Pytohn", "python"}, {"nginxx", "nginx"},      {"ngix", "nginx"}};
  for (const auto& c : cases) {
    SearchResult r = run(c.q);
    ASSERT_FALSE(r.Hits.empty()) << c.q;
    EXPECT_GT(r.Hits[0].Cmd.ID, 300) << "the fixture must hold the tool beyond the scan of the first 300";
    EXPECT_TRUE(tagged(r.Hits[0], {c.tool})) << c.q << ": " << pages(r);
    EXPECT_TRUE(r.UsedFallback) << c.q;
  }
  // The typo index follows changes: a new tool is found by its typo too,
  // and a trashed one no longer is.
  CommandDraft d;
  d.Title = "Show the cluster state";
  d.Text = "zookeepercli -c show";
  auto made = s.CreateCommand(d);
  ASSERT_TRUE(made);
  SearchResult r = run("zookeeprecli");
  ASSERT_FALSE(r.Hits.empty());
  EXPECT_EQ(r.Hits[0].Cmd.ID, made->ID);
  ASSERT_TRUE(s.SoftDelete(made->ID));
  for (const SearchHit& h : run("zookeeprecli").Hits) EXPECT_NE(h.Cmd.ID, made->ID);
}

TEST_F(CorpusSearchTest, AFragmentIsFoundBeyondTheFirst120Matches) {
  // 150 commands ahead of the corpus that mention the fragment deep in
  // their description: by id they would fill every place of the lookup.
  Vault v = fixtureVault(1000);
  std::vector<Command> filler;
  for (int64_t id = 1; id <= 150; ++id) {
    Command c = makeCommand(id, "note " + std::to_string(id), "echo " + std::to_string(id));
    c.Desc = "a long remark that at last says recomposed";
    filler.push_back(c);
  }
  v.Commands.insert(v.Commands.begin(), filler.begin(), filler.end());
  openVault(v);
  SearchResult r = run("ompose");
  ASSERT_FALSE(r.Hits.empty());
  EXPECT_TRUE(tagged(r.Hits[0], {"docker-compose"})) << pages(r);
}

TEST_F(CorpusSearchTest, HostileQueriesCostBoundedWork) {
  openVault(fixtureVault());
  std::string words1000, repeated, shortWords;
  for (int i = 0; i < 1000; ++i) words1000 += "word" + std::to_string(i) + " ";
  for (int i = 0; i < 500; ++i) repeated += "kill ";
  for (int i = 0; i < 300; ++i)
    shortWords += std::string(1, static_cast<char>('a' + i % 26)) + (i % 2 ? "x " : " ");
  const std::vector<std::string> queries = {std::string(10000, 'x'),
                                            words1000,
                                            "!!! ??? +++ ((( )))",
                                            "a b c d e f g h",
                                            "ls ps du df cd",
                                            shortWords,
                                            repeated,
                                            "docker docker docker ps",
                                            "ключ процесс найти",
                                            "查找 文件 进程",
                                            "كيل بروسيس",
                                            "ファイル",
                                            std::string(10000, '/')};
  // Candidates: at most 120 by relevance, 120 per substring lookup of the
  // first 8 words and their aliases, and the fallback's 300 plus the typo
  // index's share.
  const int64_t bound = 120 + 8 * 2 * 120 + 300 + static_cast<int64_t>(kTypoMaxCandidates);
  for (const std::string& q : queries) {
    SearchResult r = run(q, 50);
    EXPECT_LE(r.Hits.size(), 50u) << q.substr(0, 40);
    EXPECT_LE(r.TotalCandidates, bound) << q.substr(0, 40);
    EXPECT_GE(r.TotalCandidates, static_cast<int64_t>(r.Hits.size()));
    EXPECT_TRUE(json::Encode(r).has_value());
  }
}

TEST(TypoIndex, OneSlipOfANameMeetsIt) {
  std::vector<TypoIndex::Entry> entries = {
      {"nginx", 1, true}, {"nginx", 2, false}, {"postgres", 3, true}, {"psql", 4, true}, {"ng", 5, true}};
  TypoIndex ix;
  ix.Build(entries);
  struct {
    const char* q;
    std::vector<int64_t> want;  // in order
  } cases[] = {
      {"nginx", {1, 2}},                                                     // the name itself
      {"ngnix", {1, 2}},                                                     // two neighbours swapped
      {"ngin", {1, 2}},                                                      // a letter dropped
      {"nginxs", {1, 2}},                                                    // a letter added
      {"nglnx", {1, 2}},                                                     // a letter changed
      {"psotgres", {3}},  {"postgers", {3}}, {"pgsql", {4}}, {"mysql", {}},  // two letters away
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ix.Probe(c.q), c.want) << c.q;
  // Names past the length bound enter under themselves only.
  const std::string longName(kTypoMaxNameRunes + 1, 'a');
  ix.Build(std::vector<TypoIndex::Entry>{{longName, 9, true}});
  EXPECT_EQ(ix.Probe(longName), std::vector<int64_t>{9});
  EXPECT_EQ(ix.Probe(longName.substr(1)), std::vector<int64_t>{});
}

TEST(FuzzyBound, LongTextsAreAlikeOnlyWhenIdentical) {
  const std::string a(kMaxFuzzyRunes + 1, 'a');
  std::string b = a;
  b[3] = 'b';
  EXPECT_EQ(similarity(a, a), 1);
  EXPECT_EQ(similarity(a, b), 0);
  EXPECT_GT(similarity(a.substr(1), b.substr(1)), 0.9);  // within the bound the measures run
}

}  // namespace
}  // namespace qb
