#include "search/fuzzy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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
      {"café", "cafe", 0.8833},                       // compared by code point: 3 of 4 match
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
      {"ca", "ac", 0.5},  // one transposition
      {"dcoker", "docker", 1 - 1.0 / 6},
      {"kitten", "sitting", 1 - 3.0 / 7},
      {"ca", "abc", 0},  // OSA distance 3 (unrestricted would be 2)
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
  EXPECT_NEAR(dcoker.BestOf("Start a throwaway container", "docker run --rm -it alpine"), 0.95, 5e-5);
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

// The measures by their definition, with none of the shortcuts FuzzyQuery
// takes (stopping at twice the query's length, skipping the Damerau table).
double plainSimilarity(std::u32string_view q, std::u32string_view c) {
  if (q.empty() || c.empty()) return 0;
  if (2 * std::min(q.size(), c.size()) < std::max(q.size(), c.size())) return 0;
  return std::max(jaroWinkler(q, c), damerauSimilarity(q, c));
}

TEST(FuzzyQuery, ShortcutsGiveTheSameScores) {
  // Damerau wins (transpositions), Jaro-Winkler wins (shared prefix), the
  // length bound at, just under and over the gate, non-ASCII, identical.
  const std::vector<std::u32string> queries{U"dcoker", U"ngnix", U"psotgres", U"git log", U"crème", U"ab"};
  const std::vector<std::u32string> cands{
      U"docker", U"nginx",        U"postgres", U"postgresql", U"git", U"gitlog", U"git log --oneline",
      U"creme",  U"crème brûlée", U"abcd",     U"abcde",      U"ba",  U"a",      U"dockerd",
      U"ngin"};
  auto utf8 = [](std::u32string_view s) {
    std::string out;
    for (char32_t r : s) {
      if (r < 0x80) {
        out += static_cast<char>(r);
      } else {  // two bytes cover the letters used here
        out += static_cast<char>(0xC0 | (r >> 6));
        out += static_cast<char>(0x80 | (r & 0x3F));
      }
    }
    return out;
  };
  for (const std::u32string& q : queries) {
    FuzzyQuery fq(utf8(q));
    for (const std::u32string& c : cands) {
      SCOPED_TRACE(utf8(q) + " / " + utf8(c));
      const double want = plainSimilarity(q, c);
      EXPECT_EQ(fq.Similarity(utf8(c)), want);
      EXPECT_EQ(similarity(std::u32string_view(q), std::u32string_view(c)), want);
      for (double floor : {0.5, want, 0.99}) {
        const double got = fq.Similarity(utf8(c), floor);
        if (want >= floor) {
          EXPECT_EQ(got, want);
        } else {
          EXPECT_LT(got, floor);
        }
      }
    }
  }
  // The first word scores although the first two words together are over
  // twice the query's length; a first word that long scores nothing.
  FuzzyQuery ngnix("ngnix");
  EXPECT_EQ(ngnix.BestOf("", "nginx -s reload-everything-now"), plainSimilarity(U"ngnix", U"nginx"));
  EXPECT_EQ(ngnix.BestOf("", "nginxconfigurator -t"), 0);
  EXPECT_EQ(ngnix.BestOf("Nginx", "x"), plainSimilarity(U"ngnix", U"nginx"));

  // Texts in a row that share their first word or first two words, then
  // change them, then come back: each scored as if alone.
  const std::vector<std::pair<std::string, std::u32string>> texts{
      {"nginx -s", U"nginx -s"}, {"nginx -t", U"nginx -t"}, {"nginx  -t", U"nginx -t"},
      {"ngix -t", U"ngix -t"},   {"nginx -s", U"nginx -s"}, {"nginx", U""}};
  for (const auto& [text, pair] : texts) {
    SCOPED_TRACE(text);
    const std::u32string first = pair.empty() ? U"nginx" : pair.substr(0, pair.find(U' '));
    const double want = std::max(plainSimilarity(U"ngnix", first), plainSimilarity(U"ngnix", pair));
    EXPECT_EQ(ngnix.BestOf("", text), want);
  }
}

TEST(FuzzyMasks, BitParallelMeasuresMatchTheTables) {
  // Random texts over small alphabets, so that matches, repeats and
  // swapped neighbours are common; one alphabet mixes in code points above
  // ASCII. Lengths from 1 to the mask width, both ways round.
  const std::vector<std::u32string> alphabets{U"ab", U"abc", U"abcdefgh", U"aéb\u4e2d"};
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&](uint64_t n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % n;
  };
  auto randomText = [&](const std::u32string& alpha) {
    std::u32string s(1 + next(detail::kMaskRunes), U' ');
    for (char32_t& r : s) r = alpha[next(alpha.size())];
    return s;
  };
  detail::RuneMasks am;
  for (int round = 0; round < 4000; ++round) {
    const std::u32string& alpha = alphabets[next(alphabets.size())];
    std::u32string a = randomText(alpha), b = randomText(alpha);
    if (round % 3 == 0) b.resize(std::min(b.size(), a.size() + 2));  // near lengths, as typos are
    if (round % 5 == 0 && a.size() > 2) {  // a with one swapped pair
      b = a;
      const std::size_t i = next(b.size() - 1);
      std::swap(b[i], b[i + 1]);
    }
    if (a == b) continue;
    am.Set(a);
    EXPECT_EQ(detail::jaroWinklerMasked(a, b), jaroWinkler(a, b)) << round;
    EXPECT_EQ(detail::damerauMasked(am, a.size(), b), damerauSimilarity(a, b)) << round;
    am.Reset(a);
  }
}

}  // namespace
}  // namespace qb
