/*
 * Checks letter folding and the tokenizing built on it, from single code points up to whole
 * strings. A hand-written table is expanded into one expected result per code point and compared
 * with foldRune across a whole range, while short lists of input and output pairs cover upper
 * case, invalid UTF-8 and word splitting. The character class tests settle which code points may
 * stand inside a token, and the Tokenize cases show the same choices in whole texts.
 */
#include "search/fold.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace qb {
namespace {

// The fold table written out by code point, independently of the source's
// letter strings: {base, {code point ranges}}.
struct FoldCase {
  // Must not be 0, which marks a code point without an entry in the expanded table.
  char32_t base;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive
};
// Each code point belongs in one range only: a repeat would be counted twice and the later row's
// base would win. Entries are lower case, since upper-case letters are skipped by the comparison.
const std::vector<FoldCase> kTable = {
    {'a', {{0xE0, 0xE5}, {0x101, 0x101}, {0x103, 0x103}, {0x105, 0x105}}},
    {'c', {{0xE7, 0xE7}, {0x107, 0x107}, {0x109, 0x109}, {0x10B, 0x10B}, {0x10D, 0x10D}}},
    {'d', {{0x10F, 0x10F}, {0x111, 0x111}}},
    {'e', {{0xE8, 0xEB}, {0x113, 0x113}, {0x115, 0x115}, {0x117, 0x117}, {0x119, 0x119}, {0x11B, 0x11B}}},
    {'g', {{0x11D, 0x11D}, {0x11F, 0x11F}, {0x121, 0x121}, {0x123, 0x123}}},
    {'h', {{0x125, 0x125}, {0x127, 0x127}}},
    {'i', {{0xEC, 0xEF}, {0x129, 0x129}, {0x12B, 0x12B}, {0x12D, 0x12D}, {0x12F, 0x12F}, {0x131, 0x131}}},
    {'j', {{0x135, 0x135}}},
    {'k', {{0x137, 0x137}}},
    {'l', {{0x13A, 0x13A}, {0x13C, 0x13C}, {0x13E, 0x13E}, {0x142, 0x142}, {0x140, 0x140}}},
    {'n', {{0xF1, 0xF1}, {0x144, 0x144}, {0x146, 0x146}, {0x148, 0x148}, {0x149, 0x149}}},
    {'o', {{0xF2, 0xF6}, {0xF8, 0xF8}, {0x14D, 0x14D}, {0x14F, 0x14F}, {0x151, 0x151}}},
    {'r', {{0x155, 0x155}, {0x157, 0x157}, {0x159, 0x159}}},
    {'s', {{0x15B, 0x15B}, {0x15D, 0x15D}, {0x15F, 0x15F}, {0x161, 0x161}}},
    {'t', {{0x163, 0x163}, {0x165, 0x165}, {0x167, 0x167}}},
    {'u',
     {{0xF9, 0xFC},
      {0x169, 0x169},
      {0x16B, 0x16B},
      {0x16D, 0x16D},
      {0x16F, 0x16F},
      {0x171, 0x171},
      {0x173, 0x173}}},
    {'w', {{0x175, 0x175}}},
    {'y', {{0xFD, 0xFD}, {0xFF, 0xFF}, {0x177, 0x177}}},
    {'z', {{0x17A, 0x17A}, {0x17C, 0x17C}, {0x17E, 0x17E}}},
};

TEST(FoldRune, EveryTableEntryFoldsToItsBaseAndNothingElseDoes) {
  // Indexed by code point, so an entry at U+0250 or above would need a larger vector.
  std::vector<char32_t> expected(0x250, 0);
  std::size_t n = 0;
  for (const auto& row : kTable) {
    for (auto [lo, hi] : row.ranges) {
      for (char32_t r = lo; r <= hi; ++r) {
        expected[r] = row.base;
        // Counts code points, not ranges: 0xE0 to 0xE5 adds 6, and the whole 'a' row 9.
        ++n;
      }
    }
  }
  // Ties the two tables in size as well, since the loop below looks at nothing above U+024F.
  ASSERT_EQ(n, kDiacriticFoldCount);
  // Over Latin-1 and Latin Extended-A/B, a code point that is its own
  // lower case folds to a different letter only when it is in the table.
  for (char32_t r = 0x80; r < 0x250; ++r) {
    // U+00C0 has no entry of its own but folds to 'a' by way of U+00E0, so expecting it unchanged
    // would be wrong. The next test covers such letters.
    if (ToLower(r) != r) continue;
    char32_t want = expected[r] != 0 ? expected[r] : r;
    EXPECT_EQ(foldRune(r), want) << "U+" << std::hex << static_cast<uint32_t>(r);
  }
}

TEST(FoldRune, CaseAndSpecialLetters) {
  const std::vector<std::pair<char32_t, char32_t>> cases = {
      {U'A', U'a'}, {U'Z', U'z'}, {U'q', U'q'}, {U'À', U'a'}, {U'Ç', U'c'}, {U'Ł', U'l'},     {U'Ő', U'o'},
      {U'Ž', U'z'}, {U'Ÿ', U'y'}, {U'ı', U'i'},  // dotless i is in the table
      {U'İ', U'i'},                              // lower-cases to plain i
      {U'ß', U'ß'}, {U'Æ', U'æ'}, {U'Œ', U'œ'}, {U'Þ', U'þ'}, {U'Ð', U'ð'}, {U'ǎ', U'ǎ'},  // accented, but
                                                                                           // not in the table
      {U'Σ', U'σ'}, {U'Ж', U'ж'}, {U'1', U'1'}, {U'-', U'-'}, {U' ', U' '}, {0xFFFD, 0xFFFD},
  };
  for (auto [in, out] : cases) {
    EXPECT_EQ(foldRune(in), out) << "U+" << std::hex << static_cast<uint32_t>(in);
  }
}

TEST(FoldText, KeepsEverythingButFoldsLetters) {
  // The literals with hex escapes are split before "byte" because 'b' is a hex digit and would be
  // read as part of the escape. An invalid or truncated sequence comes out as U+FFFD, encoded as
  // EF BF BD.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ÀÉÎ Ø", "aei o"},
      {"Æ", "æ"},
      {"", ""},
      {"Git LOG --OneLine", "git log --oneline"},
      {"a+b = 3, x/y: @z!", "a+b = 3, x/y: @z!"},
      {"Ünïcode Straße", "unicode straße"},
      {"ΑΒΓ", "αβγ"},
      {"tab\there\nnew", "tab\there\nnew"},
      {"bad\xff"
       "byte",
       "bad\xEF\xBF\xBD"
       "byte"},
      {"cut\xC3", "cut\xEF\xBF\xBD"},  // truncated sequence
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(FoldText(in), out) << in;
}

TEST(IsTokenRune, LettersDigitsAndSixJoiners) {
  // Wrapping the literal in a string leaves out its terminating null, which looping over the bare
  // array would test too.
  for (char32_t r : std::u32string(U"aZé日ж09٣-_.:/@")) {
    EXPECT_TRUE(isTokenRune(r)) << "U+" << std::hex << static_cast<uint32_t>(r);
  }
  // ² ³ ¹ ½ are numbers but not decimal digits; Ⅻ is Nl.
  for (char32_t r : std::u32string(U" \t+!?,;'\"()[]{}<>=|&*#$%^~`\\²³¹½Ⅻ€\uFFFD")) {
    EXPECT_FALSE(isTokenRune(r)) << "U+" << std::hex << static_cast<uint32_t>(r);
  }
}

TEST(IsSpaceRune, AgreesWithTheWhiteSpaceProperty) {
  // The bound takes in U+3000, the highest code point with the White_Space property.
  for (char32_t r = 0; r < 0x3100; ++r) EXPECT_EQ(detail::isSpaceRune(r), IsSpace(r)) << uint32_t(r);
}

TEST(Tokenize, Cases) {
  using V = std::vector<std::string>;
  // Tokens are folded, kept in order and not deduplicated, and runs of separators yield no empty
  // tokens. In "user@host:~/dir" only '~' separates, as '@', ':' and '/' are joiners, giving
  // "user@host:" and "/dir".
  const std::vector<std::pair<std::string, V>> cases = {
      {"Ünïcode Straße", {"unicode", "straße"}},
      {"git log --oneline -n 5", {"git", "log", "--oneline", "-n", "5"}},
      {"docker-compose up", {"docker-compose", "up"}},
      {"/var/log/syslog.1", {"/var/log/syslog.1"}},
      {"x++", {"x"}},
      {"a+b", {"a", "b"}},
      {"a", {"a"}},
      {"", {}},
      {"   ", {}},
      {" +!? ,;() ", {}},
      {"user@host:~/dir", {"user@host:", "/dir"}},
      {"DOCKER docker Docker", {"docker", "docker", "docker"}},
      {"bad\xff"
       "byte",
       {"bad", "byte"}},
      {"x²", {"x"}},
      {"日本語 テキスト", {"日本語", "テキスト"}},
      {"ÀÉÎ_Ø", {"aei_o"}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Tokenize(in), out) << in;
}

}  // namespace
}  // namespace qb
