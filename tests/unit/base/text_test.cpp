/*
 * Fixes the behaviour of the UTF-8 and Unicode text helpers: decoding and encoding code points,
 * character classes, case mapping, trimming and splitting, quoting, and integer parsing. Most
 * tests are tables of input and expected result, chosen at the edges where a byte-wise or
 * ASCII-only shortcut would go wrong. A common thread is invalid UTF-8: decoding to runes turns
 * bad bytes into U+FFFD, whereas trimming leaves them untouched and quoting shows them as hex.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace qb {
namespace {

std::vector<char32_t> runes(std::initializer_list<char32_t> l) { return l; }

TEST(DecodeRune, ValidSequencesOfEveryLength) {
  const std::string s = "a\u00e9\u20ac\U0001F600";  // 1, 2, 3 and 4 bytes
  size_t i = 0;
  // DecodeRune moves i past what it read, so these calls depend on their order: lengths 1, 2, 3
  // and 4 bring i to 1, 3, 6 and 10.
  EXPECT_EQ(DecodeRune(s, i), U'a');
  EXPECT_EQ(i, 1u);
  EXPECT_EQ(DecodeRune(s, i), U'\u00e9');
  EXPECT_EQ(i, 3u);
  EXPECT_EQ(DecodeRune(s, i), U'\u20ac');
  EXPECT_EQ(i, 6u);
  EXPECT_EQ(DecodeRune(s, i), U'\U0001F600');
  EXPECT_EQ(i, 10u);
  EXPECT_TRUE(ValidUTF8(s));
}

TEST(DecodeRune, InvalidInputYieldsReplacementAndAdvancesOneByte) {
  // One U+FFFD stands for one bad byte, not for one bad sequence. In "\xE2\x82z" the lead byte
  // lacks its third byte and yields one, the stranded \x82 yields another, and z still decodes
  // normally. F4 8F BF BF is U+10FFFF, the last code point; F4 90 80 80 would be 0x110000.
  const struct {
    const char* name;
    std::string bytes;
    std::vector<char32_t> want;
  } cases[] = {
      {"lone continuation", "\x80z", runes({0xFFFD, U'z'})},
      {"overlong slash", "\xC0\xAF", runes({0xFFFD, 0xFFFD})},
      {"overlong three-byte", "\xE0\x80\xAF", runes({0xFFFD, 0xFFFD, 0xFFFD})},
      {"overlong four-byte", "\xF0\x80\x80\xAF", runes({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})},
      {"surrogate", "\xED\xA0\x80", runes({0xFFFD, 0xFFFD, 0xFFFD})},
      {"above U+10FFFF", "\xF4\x90\x80\x80", runes({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})},
      {"truncated at end", "a\xE2\x82", runes({U'a', 0xFFFD, 0xFFFD})},
      {"truncated before ASCII", "\xE2\x82z", runes({0xFFFD, 0xFFFD, U'z'})},
      {"invalid lead byte", "\xFF\xFE", runes({0xFFFD, 0xFFFD})},
      {"highest valid", "\xF4\x8F\xBF\xBF", runes({0x10FFFF})},
      {"real U+FFFD", "\xEF\xBF\xBD", runes({0xFFFD})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToRunes(c.bytes), c.want) << c.name;
  }
  // ToRunes gives U+FFFD both for bad bytes and for a genuine U+FFFD, so only ValidUTF8 can tell
  // the two apart.
  EXPECT_FALSE(ValidUTF8("\xC0\xAF"));
  EXPECT_FALSE(ValidUTF8("ok\xED\xA0\x80"));
  EXPECT_TRUE(ValidUTF8("\xEF\xBF\xBD"));  // the replacement character itself is valid
  EXPECT_TRUE(ValidUTF8(""));
}

TEST(AppendUTF8, EncodesAndReplacesImpossibleCodePoints) {
  EXPECT_EQ(FromRunes(U"a\u00e9\u20ac\U0001F600"), "a\u00e9\u20ac\U0001F600");
  std::string out;
  // A surrogate and the first value past U+10FFFF have no UTF-8 form. Each appends one replacement
  // to what out already holds.
  AppendUTF8(out, 0xD800);
  AppendUTF8(out, 0x110000);
  EXPECT_EQ(out, "\uFFFD\uFFFD");
}

TEST(CharacterData, CategoriesFromUnicode) {
  EXPECT_TRUE(IsLetter(U'x'));
  EXPECT_TRUE(IsLetter(U'\u00df'));  // ß
  EXPECT_TRUE(IsLetter(U'\u4e2d'));  // CJK
  EXPECT_FALSE(IsLetter(U'1'));
  EXPECT_FALSE(IsLetter(U'-'));
  EXPECT_TRUE(IsDigit(U'7'));
  EXPECT_TRUE(IsDigit(U'\u0663'));   // Arabic-Indic three
  EXPECT_FALSE(IsDigit(U'\u00b2'));  // superscript two is No, not Nd
  EXPECT_TRUE(IsNumber(U'\u00b2'));
  EXPECT_TRUE(IsNumber(U'\u2167'));  // Roman numeral eight (Nl)
  EXPECT_TRUE(IsSpace(U'\u3000'));
  EXPECT_TRUE(IsSpace(U'\u0085'));
  EXPECT_FALSE(IsSpace(U'\u200b'));  // zero width space is not White_Space
  EXPECT_TRUE(IsPrint(U' '));
  EXPECT_FALSE(IsPrint(U'\u00a0'));  // only U+0020 of the spaces is printable
  EXPECT_FALSE(IsPrint(U'\u200b'));
  EXPECT_TRUE(IsPrint(U'\u0301'));  // combining mark
  // Values beyond the Unicode range must give a plain false, so callers need no range check first.
  EXPECT_FALSE(IsLetter(0x110000));
}

TEST(CaseMapping, SimpleOneToOneMappings) {
  // Lower case and fold are separate columns because they differ: final sigma is already lower
  // case yet folds to the ordinary sigma, and long s folds to s.
  const struct {
    char32_t in, lower, fold;
  } cases[] = {
      {U'A', U'a', U'a'},
      {U'\u03a3', U'\u03c3', U'\u03c3'},  // Σ
      {U'\u03c2', U'\u03c2', U'\u03c3'},  // final ς folds to σ but is already lower case
      {U'\u00df', U'\u00df', U'\u00df'},  // ß stays one code point (no "ss")
      {U'\u1e9e', U'\u00df', U'\u00df'},  // capital sharp s
      {U'\u0130', U'i', U'\u0130'},       // İ lower-cases to i; default folding leaves it
      {U'\u0131', U'\u0131', U'\u0131'},  // dotless ı
      {U'\u212a', U'k', U'k'},            // Kelvin sign
      {U'\u017f', U'\u017f', U's'},       // long s
      {U'\u00c9', U'\u00e9', U'\u00e9'},
      {U'1', U'1', U'1'},
  };
  for (const auto& c : cases) {
    // The cast makes the failure message show the code point as a hex number; a char32_t is not
    // printed as a character by a narrow stream.
    EXPECT_EQ(ToLower(c.in), c.lower) << std::hex << uint32_t(c.in);
    EXPECT_EQ(FoldCase(c.in), c.fold) << std::hex << uint32_t(c.in);
  }
  EXPECT_EQ(ToLowerText("ÀÉÎ ΣΟΦΙΑ Straße"), "àéî σοφια straße");
  // Both words end up identical because the capital and the final sigma fold to the same letter,
  // which is what caseless comparison relies on.
  EXPECT_EQ(CaseFoldText("ΣΟΦΟΣ σοφος"), "σοφοσ σοφοσ");
  EXPECT_EQ(ToLowerText("A\xFFZ"), "a\uFFFDz");  // invalid bytes come out as U+FFFD
}

TEST(CaseMapping, EqualFold) {
  EXPECT_TRUE(EqualFold("Go Deploy", "gO dEPLOY"));
  EXPECT_TRUE(EqualFold("\u03a3\u03bf\u03c2", "\u03c3\u039f\u03a3"));
  // The Kelvin sign takes three bytes and k takes one, so unequal byte lengths must not be used to
  // rule out a match.
  EXPECT_TRUE(EqualFold("\u212a", "k"));
  EXPECT_FALSE(EqualFold("stra\u00dfe", "strasse"));  // simple folding only
  EXPECT_FALSE(EqualFold("abc", "abcd"));
  EXPECT_FALSE(EqualFold("abc", "ab"));
  EXPECT_TRUE(EqualFold("", ""));
}

TEST(Whitespace, TrimSpaceAndFieldsUseUnicodeWhiteSpace) {
  const std::string ideo = "\u3000", nbsp = "\u00a0", nel = "\u0085";
  EXPECT_EQ(TrimSpace(" \t\n" + ideo + "a b" + nbsp + "\r\n"), "a b");
  EXPECT_EQ(TrimSpace(ideo + nel), "");
  EXPECT_EQ(TrimSpace("x\u200b"), "x\u200b");          // zero width space stays
  EXPECT_EQ(TrimSpace("\xFF x \xFF"), "\xFF x \xFF");  // invalid bytes are not space
  EXPECT_EQ(TrimSpace(""), "");

  using V = std::vector<std::string_view>;
  // A run of separators counts as one, and leading or trailing space yields no empty fields. The
  // results are views, valid here because the temporary text lives until the comparison is done.
  // The parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(Fields("  git\tlog" + ideo + ideo + "--oneline\n"), (V{"git", "log", "--oneline"}));
  EXPECT_EQ(Fields("a" + nbsp + "b"), (V{"a", "b"}));
  EXPECT_EQ(Fields(" \n "), V{});
  EXPECT_EQ(Fields("one"), V{"one"});
}

TEST(Quote, EscapesLikePercentQ) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {R"(C:\dir)", R"("C:\\dir")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b[0m\x7f", R"("\x1b[0m\x7f")"},
      {"bad\xFF\xC0", R"("bad\xff\xc0")"},
      {"caf\u00e9 \u4e2d \U0001F600", "\"caf\u00e9 \u4e2d \U0001F600\""},
      {"nb\u00a0sp", R"("nb\u00a0sp")"},
      {"soft\u00adhyphen", R"("soft\u00adhyphen")"},
      {"\u2028", R"("\u2028")"},
      {"\U000E0001", R"("\U000e0001")"},  // language tag, a format character
      {"\U0010FFFF", R"("\U0010ffff")"},  // noncharacter, not printable
      {"'single'", R"("'single'")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want) << want;
}

TEST(ParseInt64, SignsDigitsAndTheEdgesOfTheRange) {
  // INT64_MIN has a magnitude one larger than INT64_MAX, so it cannot be parsed as a positive
  // int64_t and then negated. 18446744073709551616 is 2^64, which would wrap to 0 in an unsigned
  // 64-bit sum. The whole input must be used: spaces, exponents and prefixes are refused, not
  // skipped.
  const std::pair<std::string_view, std::optional<int64_t>> cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ParseInt64(in), want) << in;
}

TEST(EqualFoldASCII, FoldsOnlyASCIILetters) {
  EXPECT_TRUE(EqualFoldASCII("Content-Length", "content-LENGTH"));
  EXPECT_TRUE(EqualFoldASCII("", ""));
  EXPECT_FALSE(EqualFoldASCII("close", "closed"));
  EXPECT_FALSE(EqualFoldASCII("@", "`"));  // one apart from 'A' and 'a', but not letters
  // '[' is 0x5B and '{' is 0x7B, the same 0x20 apart as the two cases of a letter, so folding by
  // that bit alone would match them.
  EXPECT_FALSE(EqualFoldASCII("[", "{"));
  // The second bytes of the accented letters, 0x89 and 0xA9, also differ by just 0x20.
  EXPECT_FALSE(EqualFoldASCII("\u00c9t\u00e9", "\u00e9t\u00e9"));  // no Unicode folding
}

TEST(LowerInitial, LowersAWordButNotAnAcronym) {
  EXPECT_EQ(LowerInitial("No such file or directory"), "no such file or directory");
  // A capital followed by another capital is left alone, while a lone "X" counts as a word and is
  // lowered.
  EXPECT_EQ(LowerInitial("RPC struct is bad"), "RPC struct is bad");
  EXPECT_EQ(LowerInitial("already lower"), "already lower");
  EXPECT_EQ(LowerInitial("X"), "x");
  EXPECT_EQ(LowerInitial(""), "");
}

TEST(IsBlank, UnicodeWhiteSpaceCounts) {
  // Empty text counts as blank, so callers need no separate check for it.
  EXPECT_TRUE(IsBlank(""));
  EXPECT_TRUE(IsBlank(" \t\n"));
  EXPECT_TRUE(IsBlank("\u00a0\u3000"));
  EXPECT_FALSE(IsBlank(" x "));
  EXPECT_FALSE(IsBlank("\u200b"));  // zero width space is not White_Space
}

}  // namespace
}  // namespace qb
