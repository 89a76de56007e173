// The ranked search: hand-worked vaults for the blend, the bonuses, the
// fallback scan, the scope and the orders, and a direct model of the whole
// pipeline that the store must agree with to the last bit.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "base/text.hpp"
#include "search/fold.hpp"
#include "search/fuzzy.hpp"
#include "unit/store/search_fixture.hpp"

namespace qb {
namespace {

using testing::makeCommand;
using testing::makeGroup;
using testing::makeTag;
using Ids = std::vector<int64_t>;

// Checks the ranked search from two sides: small vaults whose scores, orders and scopes are worked
// out by hand, and modelSearch, a plain second implementation that reads the same vault under the
// store's read lock. The hand-worked tests fill a Vault, open it and put SearchFilters through
// run. SearchModelTest draws random vaults and filters, changes the store between searches, and
// compares ids, scores, components and counts with the model. Scores are mostly compared exactly,
// so blend and the formulas here depend on the order of their floating-point operations.
Ids idsOf(const SearchResult& r) {
  Ids out;
  for (const SearchHit& h : r.Hits) out.push_back(h.Cmd.ID);
  return out;
}

// A limit of 0 leaves the choice to the search, which then returns at most 50 hits.
SearchFilter query(std::string q, int64_t limit = 0) {
  SearchFilter f;
  f.Query = std::move(q);
  f.Limit = limit;
  return f;
}

class SearchTest : public testing::SearchFixture {
 protected:
  SearchResult run(const SearchFilter& f, int64_t seq = 0) { return store_->Search(f, seq); }
  // Gives instants relative to kStart, in nanoseconds: at(-100) lies 100 seconds before it. Tests
  // use the sign to place a use, a change or a deletion earlier or later.
  Timestamp at(int64_t seconds) const { return Timestamp{kStart + seconds * 1'000'000'000LL, 0}; }
};

// The blend as written: each part added in turn, left to right.
double blend(double bmNorm, double fz, double frNorm, bool fav, bool prefix, bool phrase) {
  // The weights add up to 1, so a hit with every part at its maximum scores about 1. The brackets
  // fix the order of the additions: floating-point sums depend on it, and the tests compare the
  // result with EXPECT_EQ, so regrouping the terms could change the last bit and fail them.
  return ((((bmNorm * 0.38 + fz * 0.22) + frNorm * 0.18) + (fav ? 1.0 : 0.0) * 0.04) +
          (prefix ? 1.0 : 0.0) * 0.04) +
         (phrase ? 1.0 : 0.0) * 0.14;
}

TEST(SearchPure, FilterPredicatesAndLimits) {
  SearchFilter f;
  EXPECT_FALSE(hasQuery(f));
  f.Query = " \t\u00a0\n";
  EXPECT_FALSE(hasQuery(f));  // Unicode white space too
  f.Query = " x ";
  EXPECT_TRUE(hasQuery(f));

  // Tells filters that restrict the result from those that do not. The scope "all", the danger
  // "any" and blank fields restrict nothing, and a tag mode, sort or project id has no effect
  // without the field it serves. An unknown scope does count as structural, although ScopeTable
  // shows that it then admits every live command.
  struct {
    void (*set)(SearchFilter&);
    bool structural;
  } cases[] = {
      {[](SearchFilter&) {}, false},
      {[](SearchFilter& f) { f.GroupScope = "all"; }, false},
      {[](SearchFilter& f) { f.Danger = "any"; }, false},
      {[](SearchFilter& f) {
         f.TagMode = "and";
         f.Sort = "recent";
         f.GroupID = 3;
       },
       false},
      {[](SearchFilter& f) { f.TagIDs = {1}; }, true},
      {[](SearchFilter& f) { f.GroupScope = "ungrouped"; }, true},
      {[](SearchFilter& f) { f.GroupScope = "elsewhere"; }, true},
      {[](SearchFilter& f) { f.Shells = {"bash"}; }, true},
      {[](SearchFilter& f) { f.FavoritesOnly = true; }, true},
      {[](SearchFilter& f) { f.Danger = "safeOnly"; }, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SearchFilter g;
    cases[i].set(g);
    EXPECT_EQ(hasStructuralFilter(g), cases[i].structural) << i;
  }

  // Zero and negative limits become the default of 50; a positive one stands as given, even well
  // above the default.
  for (auto [limit, want] : {std::pair<int64_t, int64_t>{0, 50}, {-5, 50}, {1, 1}, {500, 500}}) {
    f.Limit = limit;
    EXPECT_EQ(effectiveLimit(f), want);
  }

  // A maximum of 1e-9 or less yields 0 instead of a division, so a column without any real score
  // adds nothing. Otherwise the score is divided by the maximum: 1 / 4 = 0.25.
  EXPECT_EQ(normScore(3, 0), 0);
  EXPECT_EQ(normScore(3, 1e-9), 0);
  EXPECT_EQ(normScore(1, 4), 0.25);
  // The first argument is the BM25 score and the second the fuzzy one. Any nonzero BM25 score
  // passes, even 1e-300; with a BM25 score of 0 the fuzzy score must reach 0.62.
  EXPECT_FALSE(passesCutoff(0, 0.61));
  EXPECT_TRUE(passesCutoff(0, 0.62));
  EXPECT_TRUE(passesCutoff(1e-300, 0));
  BlendInput in{.bm25 = 2,
                .maxBM25 = 4,
                .fuzzy = 0.5,
                .frecency = 1,
                .maxFrecency = 2,
                .favorite = true,
                .titlePrefix = false,
                .phrase = true};
  // BM25 becomes 2 / 4 and frecency 1 / 2, so the blend is 0.19 + 0.11 + 0.09 + 0.04 + 0 + 0.14 =
  // 0.57. In fallback mode the same input gives 0.01 + 0.5 = 0.51: BM25, the favourite mark and
  // the phrase bonus have no part in it.
  EXPECT_EQ(blendScore(in, false), blend(0.5, 0.5, 0.5, true, false, true));
  EXPECT_EQ(blendScore(in, true), 0.5 * 0.02 + 0.5);
}

// Three commands whose titles are two words; the query word is in one
// title. N = 3, n = 1, idf = ln(2.5 / 1.5); tf = 10; dl = avgdl = 28, so
// K = 1 and BM25 = 2.2 x 10 x idf / 11.2 (about 1.0034).
TEST_F(SearchTest, WorkedExample) {
  Vault v;
  // Two title words of weight 10 and one text word of weight 8 make every length 2 x 10 + 8 = 28.
  // All lengths equal the average, which removes length normalisation from the expected score.
  v.Commands = {makeCommand(1, "alpha one", "x1"), makeCommand(2, "beta two", "x2"),
                makeCommand(3, "gamma three", "x3")};
  openVault(v);
  SearchResult r = run(query("Alpha"));
  ASSERT_EQ(idsOf(r), Ids{1});
  const SearchHit& h = r.Hits[0];
  // Written in this order of operations because the comparison is exact; the rounded figure is
  // checked separately on the next line.
  EXPECT_EQ(h.BM25Component, 2.2 * 10 * std::log(2.5 / 1.5) / (1.2 * 1.0 + 10));
  EXPECT_NEAR(h.BM25Component, 1.0034, 1e-4);
  // Fuzzy: the title (ratio 5/9 passes); the text "x1" is too short.
  EXPECT_EQ(h.FuzzyComponent, similarity("alpha", "alpha one"));
  // The figure agrees with Jaro-Winkler: five matching letters give (5/5 + 5/9 + 1) / 3 = 0.85185,
  // and a common prefix of four adds 0.4 x 0.14815 = 0.05926.
  EXPECT_NEAR(h.FuzzyComponent, 0.91111, 1e-5);
  EXPECT_EQ(h.FrecencyComponent, 0);
  // The only hit holds the highest BM25 score, so its normalised part is 1. "alpha" begins the
  // title and ends at a word there, which earns the prefix bonus; the text "x1" does not contain
  // it, so there is no phrase bonus.
  EXPECT_EQ(h.Score, blend(1, h.FuzzyComponent, 0, false, true, false));
  EXPECT_EQ(r.TotalCandidates, 1);
  EXPECT_FALSE(r.UsedFallback);
}

TEST_F(SearchTest, TiesGoToTheLowerIdAndBonusesLift) {
  Vault v;
  // Commands 1 and 2 are identical, so only their ids can order them. The four unrelated ones keep
  // the term's idf above zero: with N = 6 and n = 2 it is ln(4.5 / 2.5), about 0.59. With only the
  // first two commands there would be no relevance to normalise to 1.
  v.Commands = {
      makeCommand(1, "Déploy the app", "make deploy"), makeCommand(2, "Déploy the app", "make deploy"),
      makeCommand(3, "list files", "ls -la"),          makeCommand(4, "show disk usage", "df -h"),
      makeCommand(5, "print directory", "pwd"),        makeCommand(6, "count lines", "wc -l")};
  Store& s = openVault(v);

  SearchResult r = run(query("DEPLOY"));
  ASSERT_EQ(idsOf(r), (Ids{1, 2}));
  EXPECT_EQ(r.Hits[0].Score, r.Hits[1].Score);
  // The fuzzy score is the best of three comparisons: with the whole title, with the first word of
  // the text and with its first two words.
  double fz = std::max({similarity("deploy", "deploy the app"), similarity("deploy", "make"),
                        similarity("deploy", "make deploy")});
  EXPECT_EQ(r.Hits[0].FuzzyComponent, fz);
  EXPECT_EQ(r.Hits[0].Score, blend(1, fz, 0, false, true, true));  // accents and case do not matter

  ASSERT_TRUE(s.SetFavorite(2, true));
  r = run(query("deploy"));
  ASSERT_EQ(idsOf(r), (Ids{2, 1}));
  // The two commands differ only in the favourite mark, so the gap is its weight. The tolerance
  // covers the rounding of the two sums and their difference.
  EXPECT_NEAR(r.Hits[0].Score - r.Hits[1].Score, 0.04, 1e-12);

  // Both tests take the whole folded query, spaces included.
  struct {
    const char* q;
    // A bonus needs the whole query to match up to a word's end. "deploy the" does so at the start
    // of the title and "make deploy" in the text, while "make dep" and "deploy th" stop inside a
    // word. "the app" is in the title but not at its start, and not in the text, so it earns
    // neither.
    bool prefix, phrase;
  } cases[] = {{"deploy the", true, false}, {"make deploy", false, true},        {"make dep", false, false},
               {"the app", false, false},   {"  Déploy The App  ", true, false}, {"deploy th", false, false}};
  for (const auto& c : cases) {
    r = run(query(c.q));
    ASSERT_FALSE(r.Hits.empty()) << c.q;
    const SearchHit& h = r.Hits.back();  // command 1, not a favourite
    ASSERT_EQ(h.Cmd.ID, 1) << c.q;
    // Taking the maximum over the hits is enough: a candidate with a nonzero BM25 score passes the
    // cut-off, so the best one is among them.
    double maxBM = 0;
    for (const SearchHit& x : r.Hits) maxBM = std::max(maxBM, x.BM25Component);
    EXPECT_EQ(h.Score,
              blend(normScore(h.BM25Component, maxBM), h.FuzzyComponent, 0, false, c.prefix, c.phrase))
        << c.q;
  }
}

// An alias two tags share stands for each of them in the fuzzy comparison,
// whichever tag was made first.
TEST_F(SearchTest, ASharedAliasStandsForEachTagInEitherOrder) {
  // Swaps both the ids and the vault order of the two tags, so an alias lookup that kept just the
  // first or just the last tag for "k8s" would fail in one of the rounds.
  for (bool kubeFirst : {true, false}) {
    Vault v;
    Tag kube = makeTag(kubeFirst ? 1 : 2, "kube", {"k8s"});
    Tag containers = makeTag(kubeFirst ? 2 : 1, "containers", {"k8s"});
    v.Tags = kubeFirst ? std::vector<Tag>{kube, containers} : std::vector<Tag>{containers, kube};
    v.Commands = {makeCommand(1, "list pods", "kubectl get pods", std::nullopt, {kube.ID}),
                  makeCommand(2, "list running", "podman ps", std::nullopt, {containers.ID}),
                  makeCommand(3, "show disk usage", "df -h"), makeCommand(4, "print directory", "pwd")};
    openVault(v);
    const SearchResult r = run(query("k8s"));
    Ids ids = idsOf(r);
    std::sort(ids.begin(), ids.end());
    ASSERT_EQ(ids, (Ids{1, 2})) << kubeFirst;
    // The alias is rewritten to each tag's name before the comparison, so command 1 is compared as
    // "kube" with "kube" and command 2 as "containers" with "containers". Both are exact matches
    // and score 1.
    for (const SearchHit& h : r.Hits) EXPECT_EQ(h.FuzzyComponent, 1) << h.Cmd.ID << " " << kubeFirst;
    // Each word of a longer query picks its own tag's name.
    for (const SearchHit& h : run(query("k8s list")).Hits)
      EXPECT_GE(h.FuzzyComponent, h.Cmd.ID == 1 ? similarity("kube list", "kube")
                                                : similarity("containers list", "containers"))
          << h.Cmd.ID << " " << kubeFirst;
  }
}

TEST_F(SearchTest, AWordTheIndexFindsIsAHitEvenAtIdfZero) {
  Vault v;
  v.Commands = {makeCommand(1, "archive the project folder", "tar czf a.tgz dir"),
                makeCommand(2, "list files", "ls")};
  openVault(v);
  // BM25 finds it with score 0 (idf is 0 for N = 2, n = 1) and the fuzzy
  // score is low; the word is in it all the same, so it is a hit.
  SearchResult r = run(query("project"));
  ASSERT_EQ(idsOf(r), Ids{1});
  EXPECT_EQ(r.Hits[0].BM25Component, 0);
  EXPECT_EQ(r.TotalCandidates, 1);
  EXPECT_FALSE(r.UsedFallback);
  // A word of both: each is found, though neither has any relevance.
  EXPECT_EQ(idsOf(run(query("files archive"))).size(), 2u);

  // The idf is now ln(2.5 / 1.5), about 0.51. The command is added through the open store, so the
  // document count behind the idf has to follow the change without a reload.
  create("show disk", "df -h");  // N = 3: the term now scores
  r = run(query("project"));
  ASSERT_EQ(idsOf(r), Ids{1});
  EXPECT_GT(r.Hits[0].BM25Component, 0);
}

TEST_F(SearchTest, FallbackScansTheFirstLiveCommands) {
  Vault v;
  v.Commands = {makeCommand(1, "Start a container", "docker run -it ubuntu"),
                makeCommand(2, "Unrelated", "ls"), makeCommand(3, "Docker", "docker")};
  // A use at at(0) leaves the decay no time to act, so the frecency component checked below is
  // still exactly 2.
  v.Commands[0].LastUsedAt = at(0);
  v.Commands[0].FrecencyScore = 2;
  // The trashed command would be the closest match by title and text. It must neither appear as a
  // hit nor be counted, hence the two candidates below.
  v.Commands[2].DeletedAt = at(0);
  openVault(v);
  // "dcoker" is no index term and its trigram "dco" occurs nowhere.
  SearchResult r = run(query("dcoker"));
  ASSERT_EQ(idsOf(r), Ids{1});
  EXPECT_TRUE(r.UsedFallback);
  EXPECT_EQ(r.TotalCandidates, 2);
  const SearchHit& h = r.Hits[0];
  // Agrees with Jaro-Winkler for "dcoker" and "docker": six matches with one transposition give (1
  // + 1 + 5/6) / 3 = 0.9444, and the shared first letter adds 0.1 x 0.0556.
  EXPECT_NEAR(h.FuzzyComponent, 0.95, 1e-12);  // through the first word of the text
  EXPECT_EQ(h.BM25Component, 0);
  EXPECT_EQ(h.FrecencyComponent, 2);
  // The hit's own frecency is the maximum, so it normalises to 1 and adds the full 0.02. The
  // weight is that small so that similarity decides the order in the fallback.
  EXPECT_EQ(h.Score, 1.0 * 0.02 + h.FuzzyComponent);
}

TEST_F(SearchTest, FallbackCapAndScope) {
  Vault v;
  // These commands take up the 300 places of the scan, and neither their title nor their text is
  // near the queries. What is found beyond them has come through the typo index.
  for (int64_t id = 1; id <= 300; ++id) v.Commands.push_back(makeCommand(id, "filler", "true"));
  // Beyond the scan: one command close to the query by title only, one by
  // its tool name (the first word of its text).
  v.Commands.push_back(makeCommand(301, "dockerr", "true"));
  v.Commands.push_back(makeCommand(302, "Start a container", "docker run"));
  v.Commands.back().IsFavorite = true;
  Store& s = openVault(v);

  // The typo index reaches the tool name, not the title; with a near tool
  // name that passes, the first 300 are not scored at all.
  SearchResult r = run(query("dcoker"));
  EXPECT_EQ(idsOf(r), Ids{302});
  EXPECT_TRUE(r.UsedFallback);
  EXPECT_EQ(r.TotalCandidates, 1);
  // No tool name is one slip from this one: the first 300 are scanned, and
  // the title beyond them is out of reach.
  r = run(query("dockerrr"));
  // "dockerrr" is two letters away from the tool name "docker". The nearer "dockerr" is a title,
  // and titles are not in the typo index.
  EXPECT_EQ(idsOf(r), Ids{});
  EXPECT_TRUE(r.UsedFallback);
  EXPECT_EQ(r.TotalCandidates, 300);

  // The scope applies after the cap and to the tool names alike.
  SearchFilter fav = query("dcoker");
  fav.FavoritesOnly = true;
  r = run(fav);
  EXPECT_EQ(idsOf(r), Ids{302});
  EXPECT_TRUE(r.UsedFallback);
  EXPECT_EQ(r.TotalCandidates, 1);
  fav.FavoritesOnly = false;
  fav.Danger = "dangerousOnly";
  // No command is dangerous, so the scope is empty and the search ends before it gathers
  // candidates. That is why the fallback flag stays false, unlike in a scan that finds nothing.
  r = run(fav);
  EXPECT_EQ(idsOf(r), Ids{});
  EXPECT_FALSE(r.UsedFallback);
  EXPECT_EQ(r.TotalCandidates, 0);

  // Trashed commands do not count toward the cap: the title match moves in,
  // and is found where no tool name is near.
  ASSERT_TRUE(s.SoftDelete(5));
  r = run(query("dockerrr"));
  EXPECT_EQ(idsOf(r), Ids{301});
  EXPECT_EQ(r.TotalCandidates, 300);
  r = run(query("dcoker"));
  EXPECT_EQ(idsOf(r), Ids{302});
  EXPECT_EQ(r.TotalCandidates, 1);
  // Once no more than 300 are live, the scan covers the vault and joins
  // the near tool names, as in any small vault.
  ASSERT_TRUE(s.SoftDelete(6));
  r = run(query("dcoker"));
  // Command 302 leads by similarity, since "docker" is closer to "dcoker" than "dockerr" is. Its
  // favourite mark has no part in a fallback score.
  EXPECT_EQ(idsOf(r), (Ids{302, 301}));
  EXPECT_EQ(r.TotalCandidates, 300);
}

// A small tree with every kind of restriction:
//   1 ops, 2 web (under 1), 3 misc, 4 old (under 1, deleted)
//   command  project  shell  tags   fav  dangerous
//   1        1        bash   a      -    -
//   2        2        zsh    a b    yes  -
//   3        3        bash   b      -    yes
//   4        -        fish   -      yes  yes
//   5        4        bash   c      -    -
//   6        99       bash   -      -    -       (project id names nothing)
//   7        1        bash   a      yes  -       (in the trash)
TEST_F(SearchTest, ScopeTable) {
  Vault v;
  v.Groups = {makeGroup(1, {}, "ops", "/1/", "ops"), makeGroup(2, 1, "web", "/1/2/", "ops / web"),
              makeGroup(3, {}, "misc", "/3/", "misc"), makeGroup(4, 1, "old", "/1/4/", "ops / old", true)};
  v.Tags = {makeTag(1, "a"), makeTag(2, "b"), makeTag(3, "c")};
  struct Row {
    std::optional<int64_t> group;
    const char* shell;
    std::vector<int64_t> tags;
    bool fav, danger;
  } rows[] = {{1, "bash", {1}, false, false}, {2, "zsh", {1, 2}, true, false}, {3, "bash", {2}, false, true},
              {{}, "fish", {}, true, true},   {4, "bash", {3}, false, false},  {99, "bash", {}, false, false},
              {1, "bash", {1}, true, false}};
  for (int64_t id = 1; id <= 7; ++id) {
    // Rows are in id order from 1, so command id takes rows[id - 1]; a new row has to go at the
    // end and the loop bound has to follow.
    const Row& r = rows[id - 1];
    Command c = makeCommand(id, "cmd " + std::to_string(id), "run " + std::to_string(id), r.group, r.tags);
    c.Shell = r.shell;
    c.IsFavorite = r.fav;
    c.IsDangerous = r.danger;
    if (id == 7) c.DeletedAt = at(0);
    v.Commands.push_back(c);
  }
  openVault(v);

  using Set = std::set<int64_t>;
  struct Case {
    const char* name;
    std::function<void(SearchFilter&)> set;
    // Whether the filter restricts at all. It gives an empty want its meaning: with false, no
    // scope was computed and every live command is eligible; with true, nothing matches.
    bool inForce;
    Set want;
  };
  const Set live = {1, 2, 3, 4, 5, 6};
  const std::vector<Case> cases = {
      {"none", [](SearchFilter&) {}, false, {}},
      {"all", [](SearchFilter& f) { f.GroupScope = "all"; }, false, {}},
      {"in 1",
       [](SearchFilter& f) {
         f.GroupScope = "inGroup";
         f.GroupID = 1;
       },
       true,
       {1}},
      {"in 1 and below (deleted child too)",
       [](SearchFilter& f) {
         // Membership goes by path prefix: "/1/", "/1/2/" and "/1/4/" all start with "/1/".
         // Project 4 is deleted, but its record and path still exist, so command 5 belongs;
         // command 7 is left out because it is in the trash.
         f.GroupScope = "inGroup";
         f.GroupID = 1;
         f.IncludeSubgroup = true;
       },
       true,
       {1, 2, 5}},
      {"in unknown",
       [](SearchFilter& f) {
         f.GroupScope = "inGroup";
         f.GroupID = 98;
       },
       true,
       {}},
      {"in the dangling id",
       [](SearchFilter& f) {
         f.GroupScope = "inGroup";
         f.GroupID = 99;
       },
       true,
       {6}},
      {"below unknown: every command whose project exists",
       [](SearchFilter& f) {
         // With no project to take a path from, the prefix falls back to "/", which every path in
         // this vault starts with. Command 4 has no project and command 6 names none that exists,
         // so those two drop out.
         f.GroupScope = "inGroup";
         f.GroupID = 98;
         f.IncludeSubgroup = true;
       },
       true,
       {1, 2, 3, 5}},
      {"ungrouped", [](SearchFilter& f) { f.GroupScope = "ungrouped"; }, true, {4}},
      {"unknown scope restricts nothing", [](SearchFilter& f) { f.GroupScope = "nowhere"; }, true, live},
      {"bash", [](SearchFilter& f) { f.Shells = {"bash"}; }, true, {1, 3, 5, 6}},
      {"bash or fish",
       [](SearchFilter& f) {
         f.Shells = {"bash", "fish"};
       },
       true,
       {1, 3, 4, 5, 6}},
      {"favourites", [](SearchFilter& f) { f.FavoritesOnly = true; }, true, {2, 4}},
      {"dangerous", [](SearchFilter& f) { f.Danger = "dangerousOnly"; }, true, {3, 4}},
      {"safe", [](SearchFilter& f) { f.Danger = "safeOnly"; }, true, {1, 2, 5, 6}},
      {"unknown danger restricts nothing", [](SearchFilter& f) { f.Danger = "spicy"; }, true, live},
      {"tag a", [](SearchFilter& f) { f.TagIDs = {1}; }, true, {1, 2}},
      {"tags a or b",
       [](SearchFilter& f) {
         f.TagIDs = {1, 2};
         f.TagMode = "or";
       },
       true,
       {1, 2, 3}},
      {"tags a and b",
       [](SearchFilter& f) {
         f.TagIDs = {1, 2};
         f.TagMode = "and";
       },
       true,
       {2}},
      {"repeated ids count once",
       [](SearchFilter& f) {
         // The filter ids are compared as a set of two. Command 2 carries both and matches; a
         // count against the three listed ids could not be met by any command here.
         f.TagIDs = {1, 2, 1};
         f.TagMode = "and";
       },
       true,
       {2}},
      {"mode is exact",
       [](SearchFilter& f) {
         // Only the lower-case "and" asks for every tag. Another spelling acts as "or", so one
         // shared tag is enough.
         f.TagIDs = {1, 2};
         f.TagMode = "AND";
       },
       true,
       {1, 2, 3}},
      {"everything at once",
       [](SearchFilter& f) {
         // The conditions narrow one another: project 1 and below gives 1, 2 and 5, bash leaves 1
         // and 5, and tags 1 or 3 keep both.
         f.GroupScope = "inGroup";
         f.GroupID = 1;
         f.IncludeSubgroup = true;
         f.Shells = {"bash"};
         f.TagIDs = {1, 3};
       },
       true,
       {1, 5}},
  };
  for (const Case& c : cases) {
    SearchFilter f;
    f.Limit = 100;
    c.set(f);
    {
      // The read lock is held for the direct call into the store's internals and released at the
      // end of the block, before run starts a search of its own.
      auto locked = store_->Read();
      auto [ids, inForce] = StoreTestAccess::scopedIDsLocked(*store_, f);
      EXPECT_EQ(inForce, c.inForce) << c.name;
      EXPECT_EQ(Set(ids.begin(), ids.end()), c.want) << c.name;
    }
    // Without a query the search lists exactly the scope.
    Ids got = idsOf(run(f));
    EXPECT_EQ(Set(got.begin(), got.end()), c.inForce ? c.want : live) << c.name;
    // A scope that holds nothing ends every search at once.
    if (c.inForce && c.want.empty()) {
      f.Query = "cmd";
      SearchResult r = run(f);
      EXPECT_EQ(idsOf(r), Ids{}) << c.name;
      EXPECT_EQ(r.TotalCandidates, 0) << c.name;
      EXPECT_FALSE(r.UsedFallback) << c.name;
    }
  }
}

TEST_F(SearchTest, OrdersWithoutAQuery) {
  Vault v;
  auto add = [&](int64_t id, std::string title, int64_t created, int64_t updated, int64_t uses,
                 std::optional<int64_t> lastUsed, double frecency, bool fav = false) {
    Command c = makeCommand(id, std::move(title), "true");
    c.CreatedAt = at(created);
    c.UpdatedAt = at(updated);
    c.UseCount = uses;
    if (lastUsed) c.LastUsedAt = at(*lastUsed);
    c.FrecencyScore = frecency;
    c.IsFavorite = fav;
    v.Commands.push_back(c);
  };
  add(1, "beta", 10, 50, 3, -100, 1.0);
  add(2, "Alpha", 20, 50, 5, {}, 0, true);
  add(3, "alpha", 20, 40, 5, -50, 0.5);
  add(4, "Gamma", 5, 60, 0, -100, 3.0);
  add(5, "ÄB", 30, 10, 1, {}, 0);
  // This command would come first under every sort key: latest times, most uses, a favourite, the
  // first title. Being trashed, it must not show up, and a listing that forgot to skip it would
  // fail in each order.
  add(6, "aaa", 99, 99, 99, 0, 99, true);
  v.Commands.back().DeletedAt = at(0);
  openVault(v);

  struct {
    const char* key;
    Ids want;
  } cases[] = {
      {"recent", {3, 1, 4, 2, 5}},   // equal times keep vault order; never used last
      {"created", {5, 2, 3, 1, 4}},  // equal instants: lower id
      {"updated", {4, 1, 2, 3, 5}},
      {"frequent", {2, 3, 1, 5, 4}},
      {"alphabetical", {2, 3, 1, 4, 5}},  // Alpha/alpha by id; bytes put Ä last
      {"relevance", {2, 4, 1, 3, 5}},     // favourite, then decayed frecency
      {"", {2, 4, 1, 3, 5}},
      {"sideways", {2, 4, 1, 3, 5}},
  };
  for (const auto& c : cases) {
    SearchFilter f;
    f.Sort = c.key;
    SearchResult r = run(f);
    EXPECT_EQ(idsOf(r), c.want) << c.key;
    EXPECT_EQ(r.TotalCandidates, 5) << c.key;
    // A listing is ordered by the sort key alone, so the score and its three parts stay at zero.
    for (const SearchHit& h : r.Hits)
      EXPECT_EQ(h.Score + h.BM25Component + h.FuzzyComponent + h.FrecencyComponent, 0);
    // The limit is applied after sorting, so a short page must be the beginning of the full order.
    // Cutting the rows first would return other commands.
    f.Limit = 2;
    EXPECT_EQ(idsOf(run(f)), Ids(c.want.begin(), c.want.begin() + 2)) << c.key;
  }
  SearchFilter f;
  f.Sort = "relevance";
  {
    auto locked = store_->Read();
    // The last two arguments are the scope ids and whether they are in force. An empty set with
    // false lists every live command; with true the rows are limited to the ids given.
    std::vector<Command> sorted = StoreTestAccess::sortedWithoutQueryLocked(*store_, f, {}, false);
    ASSERT_EQ(sorted.size(), 5u);
    EXPECT_EQ(sorted[1].ID, 4);
    sorted = StoreTestAccess::sortedWithoutQueryLocked(*store_, f, {1, 3, 6}, true);
    ASSERT_EQ(sorted.size(), 2u);  // 6 is in the trash
    EXPECT_EQ(sorted[0].ID, 1);
  }
}

TEST_F(SearchTest, LimitsSequenceAndBlankQueries) {
  Vault v;
  for (int64_t id = 1; id <= 60; ++id)
    v.Commands.push_back(makeCommand(id, "cmd " + std::to_string(id), "run " + std::to_string(id)));
  openVault(v);
  for (auto [limit, want] : {std::pair<int64_t, size_t>{0, 50}, {-3, 50}, {55, 55}, {1'000'000'000, 60}}) {
    EXPECT_EQ(run(query("", limit)).Hits.size(), want) << limit;
    // Every command has the term (idf 0); the index found it in each.
    SearchResult r = run(query("cmd", limit));
    EXPECT_EQ(r.Hits.size(), want) << limit;
    EXPECT_EQ(r.TotalCandidates, 60);
  }
  SearchResult r = run(query(" \t\n "));
  EXPECT_EQ(r.Hits.size(), 50u);
  // Without a query TotalCandidates is the number of hits returned, here the default page of 50
  // out of 60 commands. With a query it counts the commands that were scored, which is why "cmd"
  // gives 60 at every limit.
  EXPECT_EQ(r.TotalCandidates, 50);
  EXPECT_EQ(r.Hits[0].Score, 0);
  // The sequence number is handed back unchanged, whether zero, negative or the largest value, on
  // the path with a query and on the one without.
  for (int64_t seq : {int64_t{0}, int64_t{-7}, std::numeric_limits<int64_t>::max()}) {
    EXPECT_EQ(run(query("cmd"), seq).Seq, seq);
    EXPECT_EQ(run(query(""), seq).Seq, seq);
  }
}

// Pages of one filter, read one after another, give the whole ranked list
// once: no hit twice, none left out, and every page knows the total.
TEST_F(SearchTest, PagesTileTheWholeListAndCarryTheTotal) {
  Vault v;
  for (int64_t id = 1; id <= 57; ++id) {
    // The texts repeat every seven ids and no command has been used, so many rows differ by little
    // more than their id. Pages fit together only if such ties are broken the same way in every
    // search.
    Command c = makeCommand(id, "deploy step " + std::to_string(id), "make deploy-" + std::to_string(id % 7));
    c.IsFavorite = id % 5 == 0;
    v.Commands.push_back(c);
  }
  v.Commands.push_back(makeCommand(58, "unrelated", "ls"));
  // Index 3 is command 4. With 58 commands made and this one trashed, 57 are live, the total
  // expected below; the favourites are the 11 multiples of five up to 55.
  v.Commands[3].DeletedAt = at(1);
  openVault(v);
  for (const char* q : {"", "deploy", "make deploy"}) {
    SearchFilter all = query(q, 1000);
    const SearchResult whole = run(all);
    // More than 20 hits are needed for the list to span several pages of 20; with fewer, the
    // comparison would prove nothing about paging.
    ASSERT_GT(whole.Hits.size(), 20u) << q;
    EXPECT_EQ(whole.TotalHits, static_cast<int64_t>(whole.Hits.size())) << q;
    std::vector<int64_t> paged;
    // The offsets are 0, 20, 40 and 60. At most 57 commands can match, so the last page is empty
    // and checks that it still reports the same total.
    for (int64_t offset = 0; offset < 80; offset += 20) {
      SearchFilter f = query(q, 20);
      f.Offset = offset;
      const SearchResult page = run(f);
      EXPECT_EQ(page.TotalHits, whole.TotalHits) << q << " at " << offset;
      EXPECT_LE(page.Hits.size(), 20u);
      for (const SearchHit& h : page.Hits) paged.push_back(h.Cmd.ID);
    }
    std::vector<int64_t> want;
    for (const SearchHit& h : whole.Hits) want.push_back(h.Cmd.ID);
    EXPECT_EQ(paged, want) << q;
  }
  // Without a query the total counts the scope, not the page.
  SearchFilter f = query("", 10);
  EXPECT_EQ(run(f).TotalHits, 57);
  f.FavoritesOnly = true;
  EXPECT_EQ(run(f).TotalHits, 11);
  // A negative offset is the first page; one past the end is an empty page
  // that still carries the total.
  f = query("", 5);
  f.Offset = -4;
  EXPECT_EQ(run(f).Hits.front().Cmd.ID, run(query("", 5)).Hits.front().Cmd.ID);
  f.Offset = 1'000;
  SearchResult r = run(f);
  EXPECT_TRUE(r.Hits.empty());
  EXPECT_EQ(r.TotalHits, 57);
  // The two values cannot be added in an int64_t without overflow, so this checks that the end of
  // the page is found without wrapping round.
  f.Offset = std::numeric_limits<int64_t>::max();
  f.Limit = std::numeric_limits<int64_t>::max();
  EXPECT_TRUE(run(f).Hits.empty());
}

TEST_F(SearchTest, HitsCarryProjectPathAndTagNames) {
  Vault v;
  v.Groups = {makeGroup(1, {}, "ops", "/1/", "ops"), makeGroup(2, 1, "old", "/1/2/", "ops / old", true)};
  v.Tags = {makeTag(1, "Alpha"), makeTag(2, "beta")};
  // Tag names come out in the order of the command's own ids, 2 before 1, and id 99, which names
  // no tag, is passed over. Command 2 points to a project that does not exist.
  v.Commands = {makeCommand(1, "flush caches", "sync", 2, {2, 99, 1}), makeCommand(2, "other", "true", 77),
                makeCommand(3, "third", "true")};
  openVault(v);
  for (const char* q : {"flush", ""}) {
    SearchResult r = run(query(q));
    ASSERT_FALSE(r.Hits.empty()) << q;
    const SearchHit& h = r.Hits[0];
    ASSERT_EQ(h.Cmd.ID, 1) << q;
    EXPECT_EQ(h.GroupName, "ops / old");  // a deleted project still names itself
    EXPECT_EQ(h.TagNames, (std::vector<std::string>{"beta", "Alpha"}));
    EXPECT_EQ(h.Cmd.Title, "flush caches");
  }
  SearchResult r = run(query(""));
  for (const SearchHit& h : r.Hits)
    if (h.Cmd.ID == 2) {
      EXPECT_EQ(h.GroupName, "");  // its project id names nothing
    }

  // The third hit is command 3, which has neither project nor tags: both keys are left out of the
  // JSON instead of being written empty. An empty hit list, by contrast, is written as [] below.
  auto enc = json::Encode(r.Hits[2]);
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->find("groupName"), std::string::npos);
  EXPECT_EQ(enc->find("tagNames"), std::string::npos);
  SearchResult empty;
  EXPECT_EQ(*json::Encode(empty),
            R"({"hits":[],"totalCandidates":0,"usedFallback":false,"elapsedMicros":0,"seq":0,"totalHits":0})");
}

TEST_F(SearchTest, AnyQueryTextGivesAResult) {
  Vault v;
  for (int64_t id = 1; id <= 40; ++id)
    v.Commands.push_back(makeCommand(id, "thing " + std::to_string(id), "run x" + std::to_string(id)));
  v.Commands[6].Text = "docker run";
  openVault(v);
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "w" + std::to_string(i) + " docker ";
  std::string repeated;
  for (int i = 0; i < 100000; ++i) repeated += "docker ";
  // Covers punctuation alone, broken UTF-8, very long and very repetitive text, and letters whose
  // case folding is unusual. The explicit length of 7 keeps the zero byte inside its string, since
  // a plain literal would end there.
  const std::vector<std::string> queries = {"",
                                            "!!! +++ ???",
                                            "\xff\xfe docker \xc3",
                                            std::string(200000, 'a'),
                                            many,
                                            repeated,
                                            std::string("do\0cker", 7),
                                            "ünïcödé ß ı İ",
                                            "---",
                                            "/",
                                            "@@@ :::"};
  for (const std::string& q : queries) {
    SearchResult r = run(query(q));
    EXPECT_LE(r.Hits.size(), 50u) << q.substr(0, 40);
    EXPECT_GE(r.TotalCandidates, static_cast<int64_t>(r.Hits.size()));
    EXPECT_TRUE(json::Encode(r).has_value());
  }
  // "docker" is both the second word and the last, so it stays among the terms however many of the
  // 5000 others are dropped. Only command 7, at index 6, contains it.
  EXPECT_EQ(idsOf(run(query(many))), Ids{7});
}

// ---------------------------------------------------------------------------
// The pipeline written out directly: ordered sets, linear lookups, the
// literal blend and stable sorts. The store must produce the same hits in
// the same order with bit-identical scores, on random vaults and filters,
// while random changes go through the store between searches.

struct ModelHit {
  // One expected hit. The three components are the raw values before normalisation, as SearchHit
  // reports them, so a mismatch shows which part of the score differs.
  int64_t id;
  double score, bm, fz, fr;
  std::string group;
  std::vector<std::string> tags;
};
struct ModelResult {
  std::vector<ModelHit> hits;
  int64_t total = 0;
  bool fallback = false;
};

// Finds deleted projects too, since their path and name are still used for scope and display.
// Returns null when no project has the id, which callers must check: the vaults contain such ids
// on purpose.
const Group* findGroup(const Vault& v, int64_t id) {
  for (const Group& g : v.Groups)
    if (g.ID == id) return &g;
  return nullptr;
}
const Tag* findTag(const Vault& v, int64_t id) {
  for (const Tag& t : v.Tags)
    if (t.ID == id) return &t;
  return nullptr;
}

// Runs the search in plain steps: scope, candidates, fallback, scoring, cut-off, order and limit.
// The caller must hold the store's read lock, because the vault and both indexes are read in
// place; the result owns its strings and may be used after the lock is released.
ModelResult modelSearch(const Store& s, const SearchFilter& f) {
  const Vault& v = s.vaultLocked();
  const int64_t limit = f.Limit < 1 ? 50 : f.Limit;
  const Timestamp now = Now();
  ModelResult out;

  // Whether a restriction is in force, decided by the fields being set and not by their effect. An
  // unknown scope or danger value turns it on, and the loop below then lets every live command
  // through.
  const bool A = !f.TagIDs.empty() || (!f.GroupScope.empty() && f.GroupScope != "all") || !f.Shells.empty() ||
                 f.FavoritesOnly || (!f.Danger.empty() && f.Danger != "any");
  std::set<int64_t> S;
  if (A) {
    std::set<std::string> shells(f.Shells.begin(), f.Shells.end());
    std::set<int64_t> tags(f.TagIDs.begin(), f.TagIDs.end());
    std::string prefix;
    if (f.GroupScope == "inGroup" && f.IncludeSubgroup) {
      const Group* g = findGroup(v, f.GroupID);
      // An unknown project gets the prefix "/", which matches every command whose project exists,
      // as ScopeTable expects.
      prefix = g ? g->Path : "/";
    }
    for (const Command& c : v.Commands) {
      if (c.DeletedAt) continue;
      if (f.GroupScope == "inGroup") {
        if (!c.GroupID) continue;
        if (f.IncludeSubgroup) {
          const Group* g = findGroup(v, *c.GroupID);
          if (!g || !g->Path.starts_with(prefix)) continue;
        } else if (*c.GroupID != f.GroupID) {
          continue;
        }
      }
      if (f.GroupScope == "ungrouped" && c.GroupID) continue;
      if (!shells.empty() && !shells.count(c.Shell)) continue;
      if (f.FavoritesOnly && !c.IsFavorite) continue;
      if (f.Danger == "dangerousOnly" && !c.IsDangerous) continue;
      if (f.Danger == "safeOnly" && c.IsDangerous) continue;
      if (!tags.empty()) {
        size_t n = 0;
        // Counts the command's tags that are wanted. For "and" the count must equal the number of
        // distinct wanted ids, which relies on a command not listing the same tag twice.
        for (int64_t id : c.TagIDs) n += tags.count(id);
        if (f.TagMode == "and" ? n != tags.size() : n < 1) continue;
      }
      S.insert(c.ID);
    }
    // An empty scope ends the search here with no candidates and no fallback. Going on would let
    // the fallback run for commands the filter has already ruled out.
    if (S.empty()) return out;
  }
  auto decorate = [&](ModelHit& h, const Command& c) {
    if (c.GroupID)
      if (const Group* g = findGroup(v, *c.GroupID)) h.group = g->PathNames;
    for (int64_t id : c.TagIDs)
      if (const Tag* t = findTag(v, id)) h.tags.push_back(t->Name);
  };

  if (TrimSpace(f.Query).empty()) {
    std::vector<const Command*> rows;
    for (const Command& c : v.Commands)
      if (!c.DeletedAt && (!A || S.count(c.ID))) rows.push_back(&c);
    // All rows are decayed to the same instant taken at the start, so the comparison gives
    // consistent answers throughout the sort.
    auto frec = [&](const Command* c) { return decayed(c->LastUsedAt, now, c->FrecencyScore); };
    std::function<bool(const Command*, const Command*)> before;
    if (f.Sort == "recent") {
      // A used command comes before one never used, and the later use comes first. Two equal or
      // two unused commands compare as equivalent, so the stable sort leaves them in vault order;
      // the other orders settle ties by id.
      before = [](auto a, auto b) {
        return a->LastUsedAt && (!b->LastUsedAt || *b->LastUsedAt < *a->LastUsedAt);
      };
    } else if (f.Sort == "created") {
      before = [](auto a, auto b) {
        return a->CreatedAt != b->CreatedAt ? b->CreatedAt < a->CreatedAt : a->ID < b->ID;
      };
    } else if (f.Sort == "updated") {
      before = [](auto a, auto b) {
        return a->UpdatedAt != b->UpdatedAt ? b->UpdatedAt < a->UpdatedAt : a->ID < b->ID;
      };
    } else if (f.Sort == "frequent") {
      before = [](auto a, auto b) {
        return a->UseCount != b->UseCount ? a->UseCount > b->UseCount : a->ID < b->ID;
      };
    } else if (f.Sort == "alphabetical") {
      before = [](auto a, auto b) {
        // Titles that differ only in case count as equal and go by id. The rest compare by the
        // bytes of their lower-case form, which puts a title starting with "ä" after all those
        // that start with an ASCII letter.
        if (EqualFold(a->Title, b->Title)) return a->ID < b->ID;
        return ToLowerText(a->Title) < ToLowerText(b->Title);
      };
    } else {
      before = [&](auto a, auto b) {
        if (a->IsFavorite != b->IsFavorite) return a->IsFavorite;
        if (frec(a) != frec(b)) return frec(a) > frec(b);
        return a->ID < b->ID;
      };
    }
    std::stable_sort(rows.begin(), rows.end(), before);
    for (size_t i = 0; i < rows.size() && i < static_cast<size_t>(limit); ++i) {
      ModelHit h{rows[i]->ID, 0, 0, 0, 0, {}, {}};
      decorate(h, *rows[i]);
      out.hits.push_back(h);
    }
    out.total = static_cast<int64_t>(out.hits.size());
    return out;
  }

  const std::string q = TrimSpace(f.Query);
  const std::vector<std::string> tokens = Tokenize(q);
  // The first 31 distinct words and the last, the prefix word.
  std::vector<std::string> terms;
  for (const std::string& t : tokens)
    if (terms.size() < 31 && std::find(terms.begin(), terms.end(), t) == terms.end()) terms.push_back(t);
  if (!tokens.empty() && std::find(terms.begin(), terms.end(), tokens.back()) == terms.end())
    terms.push_back(tokens.back());
  std::vector<std::string> emitted;
  std::vector<BM25Index::QueryWord> words;
  for (const std::string& t : terms) {
    // The prefix mark goes by the word's text, not its place: in "docker ps docker" the single
    // entry for "docker", made at its first occurrence, carries it.
    BM25Index::QueryWord w{t, t == tokens.back(), {}};
    for (const Tag& tag : v.Tags)
      for (const std::string& a : tag.Aliases)
        if (normalizeTag(a) == normalizeTag(t) &&
            std::find(emitted.begin(), emitted.end(), tag.Normalized) == emitted.end()) {
          // A tag name is credited to the first word that is an alias for it and to no later one.
          // With the random vault's tags, "vcs network" gives "git" and "net" to "vcs", and
          // "network" gets nothing because "net" is already taken.
          emitted.push_back(tag.Normalized);
          w.aliases.push_back(tag.Normalized);
        }
    words.push_back(w);
  }

  // Takes at most 120 commands by relevance. The ids join the candidates even at score 0, since a
  // word found in most commands has no idf but was found all the same.
  auto bm = StoreTestAccess::bm25Locked(s).Relevance(words, {10, 8, 3, 4, 1.5, 6, 2}, 120);
  std::set<int64_t> P;
  if (bm)
    for (const auto& [id, sc] : *bm) P.insert(id);
  for (size_t i = 0; i < words.size() && i < 8; ++i) {
    // In a query of several words, one that the index holds as a whole word is not also looked up
    // as a fragment. A single-word query gets the substring lookup in any case.
    if (words.size() > 1 && StoreTestAccess::bm25Locked(s).postingSize(words[i].text) > 0)
      continue;  // found whole
    std::vector<std::string> entries = {words[i].text};
    entries.insert(entries.end(), words[i].aliases.begin(), words[i].aliases.end());
    for (const std::string& e : entries)
      if (ToRunes(e).size() >= 3)
        for (int64_t id : StoreTestAccess::trigramLocked(s).Match(e, 120)) P.insert(id);
  }
  auto scoped = [&](const std::set<int64_t>& in) {
    if (!A) return in;
    std::set<int64_t> r;
    for (int64_t id : in)
      if (S.count(id)) r.insert(id);
    return r;
  };
  const std::string ql = FoldText(q);
  const size_t qRunes = ToRunes(ql).size();
  // The query with each alias word rewritten to one of its tags' names:
  // every choice, the first eight in word order.
  std::vector<std::string> aliasQueries{""};
  std::vector<std::string> aliasNames;
  // Multiplies out the choices word by word: with "vcs" an alias of both git and net, "vcs list"
  // becomes "git list" and "net list". The cap of eight stops a query full of shared aliases from
  // growing without limit.
  for (const BM25Index::QueryWord& w : words) {
    std::vector<std::string> next;
    for (const std::string& head : aliasQueries)
      for (const std::string& c : w.aliases.empty() ? std::vector<std::string>{w.text} : w.aliases)
        if (next.size() < 8) next.push_back(head + (head.empty() ? "" : " ") + c);
    aliasQueries = next;
    aliasNames.insert(aliasNames.end(), w.aliases.begin(), w.aliases.end());
  }
  // Without an alias word the one rewriting would be the query's own words again, so it is dropped
  // and the extra comparisons are skipped.
  if (aliasNames.empty()) aliasQueries.clear();
  const ToolWords tools(terms, aliasNames);
  // Tool names one slip from the query: tags first, then first words.
  auto typos = [&] {
    std::vector<TypoIndex::Entry> entries;
    for (const Command& c : v.Commands)
      if (!c.DeletedAt)
        for (int64_t tid : c.TagIDs)
          if (const Tag* t = findTag(v, tid)) entries.push_back({FoldText(t->Normalized), c.ID, true});
    for (const Command& c : v.Commands) {
      const std::vector<std::string_view> w = Fields(c.Text);
      if (!c.DeletedAt && !w.empty()) entries.push_back({FoldText(w[0]), c.ID, false});
    }
    // The index is built afresh from the live commands at each call, so an entry the store failed
    // to add or remove after a change shows up as a difference.
    TypoIndex ix;
    ix.Build(entries);
    std::set<int64_t> out;
    if (qRunes <= 24)
      for (int64_t id : ix.Probe(ql)) out.insert(id);
    return scoped(out);
  };
  P = scoped(P);
  const size_t used = P.size();
  // Decided after scoping: if the indexes found only commands outside the scope, the fallback runs
  // as though they had found none.
  bool fallback = used == 0;
  // In a vault of more than 300 live commands, near tool names of which one
  // passes the cut-off stand alone; otherwise the first 300 join them.
  // The first 300 live commands within the scope, and the near tool names.
  auto scanAndTypos = [&] {
    std::set<int64_t> out;
    for (const Command& c : v.Commands) {
      if (c.DeletedAt) continue;
      // The 300 are counted over live commands before the scope is applied. A narrow filter
      // therefore sees only its members among those 300, not the first 300 of its own.
      if (out.size() == 300) break;
      out.insert(c.ID);
    }
    out = scoped(out);
    for (int64_t id : typos()) out.insert(id);
    return out;
  };
  bool typosAlone = false;
  if (fallback) {
    size_t live = 0;
    for (const Command& c : v.Commands) live += c.DeletedAt ? 0 : 1;
    const std::set<int64_t> T = typos();
    typosAlone = live > 300 && !T.empty();
    P = typosAlone ? T : scanAndTypos();
  }
  if (P.empty()) return out;

  // One scored candidate. fromTag says that the best fuzzy score came from a tag name, which
  // settles ties in the fallback, and indexed that BM25 found the command, which makes it a hit
  // even at score 0.
  struct R {
    const Command* c;
    double b, fz, fr;
    bool fromTag;
    double name;
    bool indexed;
  };
  auto rowsOf = [&](const std::set<int64_t>& ids) {
    std::vector<R> rows;
    for (int64_t id : ids)
      for (const Command& c : v.Commands)
        if (c.ID == id && !c.DeletedAt) {
          std::vector<std::string> cands = {FoldText(c.Title)};
          // Kept in a named variable because the fields taken from it next are views into this
          // string and would dangle if it were a temporary.
          const std::string folded = FoldText(c.Text);
          const std::vector<std::string_view> w = Fields(folded);
          if (!w.empty()) cands.emplace_back(w[0]);
          if (w.size() >= 2) cands.push_back(std::string(w[0]) + " " + std::string(w[1]));
          auto fuzzyFor = [&](const std::string& query, bool& fromTag) {
            double fz = 0;
            fromTag = false;
            for (const std::string& cand : cands)
              if (!cand.empty()) fz = std::max(fz, similarity(query, cand));
            for (int64_t tid : c.TagIDs)
              if (const Tag* t = findTag(v, tid)) {
                const double x = similarity(query, t->Normalized);
                // A tag that only equals the best score so far still takes the credit, unless both
                // are 0. This matters for the order and not for the score.
                if (x > fz || (x == fz && x > 0)) fz = x, fromTag = true;
              }
            return fz;
          };
          // With an alias word, the query rewritten to its tag's name is
          // compared with the tag names too.
          bool fromTag = false;
          double fz = fuzzyFor(ql, fromTag);
          for (const std::string& aliasQuery : aliasQueries)
            for (int64_t tid : c.TagIDs)
              if (const Tag* t = findTag(v, tid)) {
                const double a = similarity(aliasQuery, t->Normalized);
                if (a > fz) fz = a, fromTag = true;
              }
          std::vector<std::string> names;
          if (!w.empty()) names.emplace_back(w[0]);
          for (int64_t tid : c.TagIDs)
            if (const Tag* t = findTag(v, tid)) names.push_back(t->Normalized);
          // The query as a fragment of a tool name.
          double name = 0;
          // Measures how much of a tool name a one-word query covers: "ompose" is 6 of the 14
          // characters of "docker-compose", about 0.43. The command then passes the cut-off by
          // being a fragment, even if its fuzzy score is below 0.62.
          if (!fallback && qRunes >= 3 && ql.find(' ') == std::string::npos)
            for (const std::string& n : names)
              if (n.find(ql) != std::string::npos)
                name = std::max(name, double(qRunes) / double(std::max(ToRunes(n).size(), qRunes)));
          double b = 0;
          const bool indexed = !fallback && bm && bm->count(id);
          if (indexed) b = bm->at(id);
          rows.push_back({&c, b, fz, decayed(c.LastUsedAt, now, c.FrecencyScore), fromTag, name, indexed});
        }
    return rows;
  };
  auto passes = [](const R& r) { return r.b != 0 || r.fz >= 0.62 || r.name > 0 || r.indexed; };
  std::vector<R> rows = rowsOf(P);
  // Near tool names were tried alone and none reached the cut-off, so the wider scan replaces
  // them. The rows must be rebuilt, because the set of candidates has changed.
  if (typosAlone && std::none_of(rows.begin(), rows.end(), passes)) {
    P = scanAndTypos();
    rows = rowsOf(P);
  }
  // The indexes gave candidates but none is a hit. Near tool names then take their place and the
  // search counts as a fallback; without any, the old candidates stay, so the total can be above
  // zero with no hits.
  if (!fallback && std::none_of(rows.begin(), rows.end(), passes)) {
    std::set<int64_t> T = typos();
    if (!T.empty()) {
      P = T;
      fallback = true;
      rows = rowsOf(P);
    }
  }
  double maxBM = 0, maxFrec = 0;
  // The maxima run over all candidates, also those that the cut-off drops below. Filtering first
  // could raise the normalised frecency of the others and change their scores.
  for (const R& r : rows) maxBM = std::max(maxBM, r.b), maxFrec = std::max(maxFrec, r.fr);
  auto norm = [](double x, double hi) { return hi <= 1e-9 ? 0 : x / hi; };
  // The query as whole words: no token character on either side.
  auto whole = [&](const std::string& text, size_t at) {
    auto tokenRune = [](std::string_view s) { return !s.empty() && isTokenRune(ToRunes(s)[0]); };
    const std::vector<char32_t> before = ToRunes(text.substr(0, at));
    const bool left = !before.empty() && isTokenRune(before.back());
    // The characters next to the match must not belong to a word. "make dep" inside "make deploy"
    // is followed by "l" and fails, whereas the start or end of the text counts as a boundary.
    return !left && !tokenRune(std::string_view(text).substr(at + ql.size()));
  };
  std::vector<std::pair<ModelHit, bool>> hits;
  for (const R& r : rows) {
    if (!passes(r)) continue;
    const std::string title = FoldText(r.c->Title), text = FoldText(r.c->Text);
    bool prefix = title.starts_with(ql) && whole(title, 0);
    bool phrase = false;
    // Goes on past an occurrence inside a longer word: in "dockerd docker" the first "docker"
    // fails the whole-word test and the second earns the bonus.
    for (size_t at = text.find(ql); at != std::string::npos && !phrase; at = text.find(ql, at + 1))
      phrase = whole(text, at);
    // The fragment share enters the blend only where it beats the fuzzy score, and the hit still
    // reports the plain fuzzy value. In the fallback the similarity counts in full and frecency
    // adds at most 0.02.
    double score = !fallback ? blend(norm(r.b, maxBM), std::max(r.fz, r.name), norm(r.fr, maxFrec),
                                     r.c->IsFavorite, prefix, phrase)
                             : norm(r.fr, maxFrec) * 0.02 + r.fz;
    if (!fallback) {
      double tool = 0;
      // Takes the best match among the command's tags instead of a sum, so carrying many tags does
      // not lift a command. The bonus comes on top of the blend.
      for (int64_t tid : r.c->TagIDs)
        if (const Tag* t = findTag(v, tid)) tool = std::max(tool, tools.Match(t->Normalized));
      score += tool * kToolNameWeight;
    }
    ModelHit h{r.c->ID, score, r.b, r.fz, r.fr, {}, {}};
    decorate(h, *r.c);
    hits.push_back({h, r.fromTag});
  }
  std::stable_sort(hits.begin(), hits.end(), [&](const auto& a, const auto& b) {
    if (a.first.score != b.first.score) return a.first.score > b.first.score;
    // In the fallback, equal scores put a match by tag name before one by title or text; after
    // that the lower id wins, which makes the order complete.
    if (fallback && a.second != b.second) return a.second;
    return a.first.id < b.first.id;
  });
  for (const auto& [h, tag] : hits)
    if (out.hits.size() < static_cast<size_t>(limit)) out.hits.push_back(h);
  // Counts the candidates that were scored, before the cut-off and the limit, so it can be larger
  // than the number of hits.
  out.total = static_cast<int64_t>(P.size());
  out.fallback = fallback;
  return out;
}

class SearchModelTest : public SearchTest {
 protected:
  // A fixed seed gives the same vaults, filters and changes on each run, so a failure can be
  // repeated. Adding or reordering a draw shifts everything drawn after it.
  std::mt19937_64 rng{20240612};
  // Uses a plain remainder because the results of the standard distributions differ between
  // libraries. n must not be 0.
  size_t pick(size_t n) { return static_cast<size_t>(rng() % n); }

  // The words are chosen to collide: shared beginnings such as "status" and "stash", the slip
  // "dcoker", accented and plain spellings, paths and options, and aliases of the tags in
  // randomVault.
  const std::vector<std::string> vocab = {"git",
                                          "status",
                                          "stash",
                                          "start",
                                          "docker",
                                          "dcoker",
                                          "run",
                                          "ps",
                                          "list",
                                          "files",
                                          "ls",
                                          "-la",
                                          "network",
                                          "ping",
                                          "host",
                                          "db",
                                          "query",
                                          "select",
                                          "über",
                                          "Ünïcode",
                                          "straße",
                                          "deploy",
                                          "web",
                                          "kubectl",
                                          "get",
                                          "pods",
                                          "log",
                                          "--oneline",
                                          "/var/log/syslog",
                                          "a+b",
                                          "x",
                                          "café",
                                          "CAFE",
                                          "vcs",
                                          "container",
                                          "ops",
                                          "data"};

  std::string words(size_t most) {
    std::string s;
    // The count is drawn once, from 0 to most, so the result may be empty. Some gaps are two
    // spaces wide, which exercises the splitting into words.
    for (size_t i = 0, n = pick(most + 1); i < n; ++i) {
      if (i) s += pick(5) == 0 ? "  " : " ";
      s += vocab[pick(vocab.size())];
    }
    return s;
  }

  Vault randomVault(int64_t n) {
    Vault v;
    v.Groups = {makeGroup(1, {}, "Ops", "/1/", "Ops"), makeGroup(2, 1, "Web", "/1/2/", "Ops / Web"),
                makeGroup(3, {}, "Data", "/3/", "Data"),
                makeGroup(4, 2, "Old", "/1/2/4/", "Ops / Web / Old", true)};
    // "vcs" belongs to two tags, so one word can stand for either, and " SCM " has to be trimmed
    // and lower-cased before it can match.
    v.Tags = {makeTag(1, "docker", {"container"}), makeTag(2, "git", {"vcs", " SCM "}),
              makeTag(3, "net", {"network", "vcs"}), makeTag(4, "db")};
    // Besides the real projects, the choices include none, the deleted project 4 and 77, which
    // does not exist.
    const std::vector<std::optional<int64_t>> projects = {{}, 1, 2, 3, 4, 77};
    const std::vector<std::string> shells = {"bash", "zsh", "fish", "any"};
    for (int64_t id = 1; id <= n; ++id) {
      Command c = makeCommand(id, words(4), words(5), projects[pick(projects.size())]);
      if (c.Text.empty()) c.Text = "true";
      if (pick(2)) c.Desc = words(3);
      if (pick(4) == 0) c.Example = words(3);
      if (pick(6) == 0) c.Prerequisites = words(2);
      // Tag 99 does not exist, so scoring and display both have to pass over a dangling id.
      for (int64_t t : {1, 2, 3, 4, 99})
        if (pick(4) == 0) c.TagIDs.push_back(t);
      c.Shell = shells[pick(shells.size())];
      c.IsFavorite = pick(5) == 0;
      c.IsDangerous = pick(5) == 0;
      c.UseCount = static_cast<int64_t>(pick(4));
      if (pick(2)) {
        // Draws from a few whole weeks and a few scores so that equal frecencies are common and
        // the tie-breaks get used. The occasional extra hour separates some, and with zero weeks
        // it puts the use after kStart.
        c.LastUsedAt = at(-static_cast<int64_t>(pick(4)) * 86400 * 7 + (pick(8) == 0 ? 3600 : 0));
        c.FrecencyScore = static_cast<double>(pick(4)) * 0.5;
      }
      c.CreatedAt = at(static_cast<int64_t>(pick(5)));
      c.UpdatedAt = at(static_cast<int64_t>(pick(5)));
      if (pick(10) == 0) c.DeletedAt = at(0);
      v.Commands.push_back(c);
    }
    return v;
  }

  SearchFilter randomFilter() {
    SearchFilter f;
    switch (pick(6)) {
      case 0:
        f.Query = "";
        break;
      case 1:
        f.Query = "  ";
        break;
      case 2:
        f.Query = "zzqx";
        break;
      default:
        f.Query = words(3);
    }
    // Cuts by bytes, to between 1 and the full length, so it can split an accented letter and also
    // produce queries with broken UTF-8.
    if (!f.Query.empty() && pick(3) == 0) f.Query.resize(pick(f.Query.size()) + 1);  // typed halfway
    if (pick(2)) {
      const char* scopes[] = {"all", "inGroup", "ungrouped", "", "other"};
      f.GroupScope = scopes[pick(5)];
      // Ids 0 and 5 name no project, and 4 is the deleted one.
      f.GroupID = static_cast<int64_t>(pick(6));
      f.IncludeSubgroup = pick(2);
      if (pick(3) == 0) f.Shells = {pick(2) ? "bash" : "zsh"};
      f.FavoritesOnly = pick(4) == 0;
      const char* dangers[] = {"any", "dangerousOnly", "safeOnly", ""};
      f.Danger = dangers[pick(4)];
      // Two draws from 1 to 5 may repeat an id or pick 5, which names no tag, so both cases of the
      // "and" mode get tried.
      if (pick(3) == 0) f.TagIDs = {static_cast<int64_t>(pick(5)) + 1, static_cast<int64_t>(pick(5)) + 1};
      f.TagMode = pick(2) ? "and" : "or";
    }
    const char* sorts[] = {"relevance", "recent", "frequent", "alphabetical", "created", "updated", "bogus"};
    f.Sort = sorts[pick(7)];
    f.Limit = std::array<int64_t, 4>{0, 3, 10, 500}[pick(4)];
    return f;
  }

  void mutate() {
    Store& s = *store_;
    Vault v = StoreTestAccess::Snapshot(s);
    // The snapshot includes trashed commands, so an operation may be refused. The results are
    // discarded because only the state afterwards matters: the indexes must still fit the vault.
    auto anyCommand = [&] { return v.Commands.empty() ? 1 : v.Commands[pick(v.Commands.size())].ID; };
    CommandDraft d;
    // The added letters keep the title and the text from being empty, as words can return nothing.
    d.Title = words(3) + "t";
    d.Text = words(4) + "x";
    d.Tags = {vocab[pick(vocab.size())]};
    d.GroupID = std::array<int64_t, 3>{1, 2, 3}[pick(3)];
    switch (pick(7)) {
      case 0:
        (void)s.CreateCommand(d);
        break;
      case 1:
        (void)s.UpdateCommand(anyCommand(), d);
        break;
      case 2:
        (void)s.SoftDelete(anyCommand());
        break;
      case 3:
        (void)s.Restore(anyCommand());
        break;
      case 4:
        (void)s.SetFavorite(anyCommand(), pick(2));
        break;
      case 5:
        (void)s.RecordUsage(anyCommand(), "copy", "");
        break;
      case 6:
        (void)s.RenameGroup(static_cast<int64_t>(pick(3)) + 1, words(1) + "p" + std::to_string(pick(100)));
        break;
    }
  }
};

TEST_F(SearchModelTest, AgreesWithTheDirectPipeline) {
  // The random mix must reach every path, or agreement would prove little.
  int withHits = 0, fallbackHits = 0, scoped = 0, listed = 0;
  // The sizes cover a tiny vault, a middling one and one at the edge of the scan: about one
  // command in ten is trashed, so 330 leaves close to 300 live.
  for (int64_t size : {6, 40, 330}) {
    openVault(randomVault(size));
    for (int round = 0; round < 150; ++round) {
      if (round % 10 == 9) {
        mutate();
        // Checks the indexes right after each change, so damage to them is reported here and not
        // later as a puzzling difference in some search.
        ASSERT_EQ(problems(), "") << "size " << size << " round " << round;
      }
      SearchFilter f = randomFilter();
      SearchResult got = store_->Search(f, round);
      ModelResult want;
      {
        // The model runs under the read lock and its result is copied out before the comparison.
        // No change happens between the two searches, so both see the same vault.
        auto locked = store_->Read();
        want = modelSearch(*store_, f);
      }
      const std::string what = "size " + std::to_string(size) + " round " + std::to_string(round) +
                               " query \"" + f.Query + "\" sort " + f.Sort;
      ASSERT_EQ(got.Hits.size(), want.hits.size()) << what;
      for (size_t i = 0; i < want.hits.size(); ++i) {
        const SearchHit& h = got.Hits[i];
        const ModelHit& m = want.hits[i];
        ASSERT_EQ(h.Cmd.ID, m.id) << what << " hit " << i;
        // Exact on purpose: a tolerance would hide a changed order of additions, which can also
        // swap hits whose scores are almost equal.
        ASSERT_EQ(h.Score, m.score) << what << " hit " << i;
        ASSERT_EQ(h.BM25Component, m.bm) << what;
        ASSERT_EQ(h.FuzzyComponent, m.fz) << what;
        ASSERT_EQ(h.FrecencyComponent, m.fr) << what;
        ASSERT_EQ(h.GroupName, m.group) << what;
        ASSERT_EQ(h.TagNames, m.tags) << what;
      }
      ASSERT_EQ(got.TotalCandidates, want.total) << what;
      ASSERT_EQ(got.UsedFallback, want.fallback) << what;
      ASSERT_EQ(got.Seq, round);
      withHits += !got.Hits.empty() && hasQuery(f);
      fallbackHits += !got.Hits.empty() && got.UsedFallback;
      scoped += !got.Hits.empty() && hasStructuralFilter(f);
      listed += !got.Hits.empty() && !hasQuery(f);
    }
  }
  EXPECT_GT(withHits, 50);
  EXPECT_GT(fallbackHits, 5);
  EXPECT_GT(scoped, 30);
  EXPECT_GT(listed, 30);
}

}  // namespace
}  // namespace qb
