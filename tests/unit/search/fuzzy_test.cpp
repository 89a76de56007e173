#include "search/fuzzy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qb {
namespace {

struct PairCase {
  std::string a, b;
  double want;
};

TEST(JaroWinkler, WorkedValues) {
  const std::vector<PairCase> cases = {
      {"martha", "marhta", 0.9611},
      {"git", "github", 0.8833},
      {"dcoker", "docker", 0.95},
      {"ca", "ac", 0},  // window 0: nothing matches
      {"same", "same", 1},
      {"", "x", 0},
      {"x", "", 0},
      {"abc", "xyz", 0},
      {"café", "cafe", 0.8833},  // compared by code point: 3 of 4 match
      {"abcdef", "bcadef", (2 + (6 - 1.5) / 6) / 3},  // three half-transpositions
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(jaroWinkler(c.a, c.b), c.want, 5e-5) << c.a << " / " << c.b;
  }
  EXPECT_EQ(jaroWinkler("", ""), 1);
}

TEST(JaroWinkler, PrefixBonusCappedAtFour) {
  // jaro of abcdef/abcdxx is (4/6 + 4/6 + 1) / 3; four prefix letters.
  double jaro = (4.0 / 6 + 4.0 / 6 + 1) / 3;
  EXPECT_NEAR(jaroWinkler("abcdef", "abcdxx"), jaro + 0.4 * (1 - jaro), 1e-12);
  double jaro5 = (5.0 / 6 + 5.0 / 6 + 1) / 3;
  EXPECT_NEAR(jaroWinkler("abcdef", "abcdex"), jaro5 + 0.4 * (1 - jaro5), 1e-12);
}

TEST(DamerauSimilarity, OptimalStringAlignment) {
  const std::vector<PairCase> cases = {
      {"ca", "ac", 0.5},             // one transposition
      {"dcoker", "docker", 1 - 1.0 / 6},
      {"kitten", "sitting", 1 - 3.0 / 7},
      {"ca", "abc", 0},              // OSA distance 3 (unrestricted would be 2)
      {"abc", "abc", 1},
      {"", "abc", 0},
      {"abc", "", 0},
      {"ab", "abcd", 0.5},
      {"é", "e", 0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(damerauSimilarity(c.a, c.b), c.want, 1e-12) << c.a << " / " << c.b;
  }
}

TEST(Similarity, LengthGateAndBestOfBoth) {
  const std::vector<PairCase> cases = {
      {"ab", "abcde", 0},          // ratio 0.4
      {"git", "github", 0.8833},   // ratio exactly 0.5 passes
      {"ca", "ac", 0.5},           // Damerau wins
      {"dcoker", "docker", 0.95},  // Jaro-Winkler wins
      {"", "x", 0},
      {"x", "", 0},
      {"docker", "docker", 1},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(similarity(c.a, c.b), c.want, 5e-5) << c.a << " / " << c.b;
  }
}

TEST(FuzzyQuery, BestOfTitleAndFirstWords) {
  FuzzyQuery dcoker("dcoker");
  // Found through the first word of the command, whatever the title.
  EXPECT_NEAR(dcoker.BestOf("Start a throwaway container", "docker run --rm -it alpine"), 0.95,
              5e-5);
  EXPECT_NEAR(dcoker.BestOf("Start", "  \t docker"), 0.95, 5e-5);
  EXPECT_EQ(dcoker.BestOf("", ""), 0);

  // The first two words joined by one space, whatever space separated them.
  FuzzyQuery gitlog("git log");
  EXPECT_EQ(gitlog.BestOf("History", "git \t log --oneline"), 1);
  EXPECT_LT(gitlog.BestOf("History", "git --no-pager log"), 1);

  // The title is folded before comparison; the query is taken as given.
  FuzzyQuery creme("creme brulee");
  EXPECT_EQ(creme.BestOf("Crème BRÛLÉE", "make"), 1);
  EXPECT_EQ(creme.BestOf("x", "CRÈME brûlée"), 1);

  // Later words take no part.
  FuzzyQuery later("alpine");
  EXPECT_LT(later.BestOf("zz", "docker run alpine"), 0.62);
  EXPECT_EQ(later.BestOf("zz", "alpine run docker"), 1);

  EXPECT_NEAR(later.Similarity("alpina"), similarity("alpine", "alpina"), 1e-15);
  EXPECT_EQ(later.Similarity(""), 0);
}

}  // namespace
}  // namespace qb
