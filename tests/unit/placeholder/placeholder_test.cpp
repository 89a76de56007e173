/*
 * Pins, in tables, how text with brace placeholders is parsed, serialised to JSON and filled with
 * values. Rows of input and expected result run through small loops that stop at no mismatch, so
 * one run shows the failing rows together. Parser rows build their expected entries with a helper
 * and compare whole lists, which makes order, byte spans, defaults and choices part of the
 * contract. The filling rows rest on the same parsing rules: what the parser rejects stays literal
 * text, in which doubled braces are then halved.
 */
#include "placeholder/placeholder.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace qb {

// Readable failure output for the table comparisons below.
void PrintTo(const SpanRange& s, std::ostream* os) { *os << "[" << s.Start << "," << s.End << ")"; }
// GoogleTest finds these printers by argument-dependent lookup, which does not search an unnamed
// namespace, so they stand outside the one below. The span overload must be declared before this
// one, which calls it.
void PrintTo(const ParsedPlaceholder& p, std::ostream* os) {
  *os << "{" << p.Name << " type=" << p.Type.Name() << " default=\"" << p.Default << "\" choices=[";
  // Quotes around each choice make spaces visible, so " a " and "a" can be told apart in a
  // failure.
  for (const auto& c : p.Choices) *os << "\"" << c << "\" ";
  *os << "] spans=";
  // Spans are printed back to back, for example [0,16)[21,27) for a name that occurs twice.
  for (const auto& s : p.Spans) PrintTo(s, os);
  *os << " secret=" << p.IsSecret << "}";
}

namespace {

using T = PlaceholderType;

// Builds one expected parser result. Spans are half-open byte ranges that include both braces: in
// "scp {file:path}" the placeholder starts at 4 and is 11 bytes long, giving {4, 15}.
ParsedPlaceholder ph(std::string name, T type, std::vector<SpanRange> spans, std::string def = "",
                     std::vector<std::string> choices = {}) {
  ParsedPlaceholder p;
  p.Name = std::move(name);
  p.Type = type;
  p.Default = std::move(def);
  p.Choices = std::move(choices);
  p.Spans = std::move(spans);
  // Derived from the type alone, so each expected entry also checks that the parser's secret flag
  // agrees with its type.
  p.IsSecret = type == T::kSecret;
  return p;
}

// Joins n copies of piece; zero or a negative n gives an empty string. 500 copies of "{a=" make
// 1500 bytes, which the span arithmetic in the long rows relies on.
std::string repeated(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

// An empty want means the parser must find nothing in the text, not that the check is skipped.
struct ParseCase {
  const char* what;
  std::string text;
  std::vector<ParsedPlaceholder> want;
};

// A failure is reported at the line of the shared EXPECT_EQ, so the trace is what tells the rows
// apart. It lives for one iteration and does not leak into the next row.
void runParseCases(const std::vector<ParseCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.text);
    EXPECT_EQ(ParsePlaceholders(c.text), c.want);
  }
}

// A default runs up to the first closing brace and swallows opening braces on the way: "{a=x{b}"
// is one placeholder over bytes 0 to 7 with default "x{b", and no b is reported. A candidate that
// fails before reaching a default gives its text back, so "{a {b}" still yields b at 3 to 6. After
// the equals sign, colons and bars are ordinary characters.
TEST(ParsePlaceholders, SyntaxAndSpans) {
  runParseCases({
      {"types and spans in order of appearance",
       "scp {file:path} {user}:{dir}",
       {ph("file", T::kPath, {{4, 15}}), ph("user", T::kText, {{16, 22}}), ph("dir", T::kText, {{23, 28}})}},
      {"adjacent placeholders", "{a}{b}", {ph("a", T::kText, {{0, 3}}), ph("b", T::kText, {{3, 6}})}},
      {"empty text", "", {}},
      {"plain text", "ls -la /tmp", {}},
      {"name characters",
       "{my-host_2} {_x}",
       {ph("my-host_2", T::kText, {{0, 11}}), ph("_x", T::kText, {{12, 16}})}},
      {"names are case-sensitive",
       "{Host} {host}",
       {ph("Host", T::kText, {{0, 6}}), ph("host", T::kText, {{7, 13}})}},
      {"dollar not directly before the brace", "$ {x}", {ph("x", T::kText, {{2, 5}})}},
      {"default with spaces, colon, equals and bar",
       "{q=a b:c=d|e}",
       {ph("q", T::kText, {{0, 13}}, "a b:c=d|e")}},
      {"colon after equals belongs to the default", "{x=a:url}", {ph("x", T::kText, {{0, 9}}, "a:url")}},
      {"type then default", "{x:url=http://h:8080/}", {ph("x", T::kUrl, {{0, 22}}, "http://h:8080/")}},
      {"brace inside a default is consumed", "{a=x{b}", {ph("a", T::kText, {{0, 7}}, "x{b")}},
      {"default reaching over a later candidate", "{a= {b}", {ph("a", T::kText, {{0, 7}}, " {b")}},
      {"rejected candidate consumes nothing", "{a {b}", {ph("b", T::kText, {{3, 6}})}},
      {"keyword stopped by a brace", "{a:url{b}", {ph("b", T::kText, {{6, 9}})}},
      {"empty default alone", "{x=}", {ph("x", T::kText, {{0, 4}})}},
  });
}

// Well-formed names are still rejected when a second closing brace follows directly, as in "{x}}",
// because doubled braces are the escape. A dollar sign right before the brace marks a shell
// variable. Keywords must be lower-case letters: "Url" and "url2" reject the whole placeholder,
// while an unknown lower-case word is accepted as text in the keyword table below.
TEST(ParsePlaceholders, Rejections) {
  runParseCases({
      {"shell variable, doubled braces", "echo ${HOME} {{literal}} {x}}", {}},
      {"colon without keyword", "{name:}", {}},
      {"upper-case keyword", "{name:Url}", {}},
      {"keyword followed by a digit", "{name:url2}", {}},
      {"digit first", "{9lives}", {}},
      {"hyphen first", "{-x}", {}},
      {"no closing brace", "{name", {}},
      {"lone brace", "{", {}},
      {"empty braces", "{}", {}},
      {"space in name", "{a b}", {}},
      {"non-ASCII name start", "{\xC3\xA9}", {}},
      {"non-ASCII inside name", "{a\xC3\xA9}", {}},
      {"default without closing brace", "{a=xyz {b", {}},
      {"doubled closing brace after a default", "{x=}}", {}},
      {"escaped with three braces", "{{{x}}}", {}},
  });
}

// In "{a=1}} {b=2}" the brace at 4 is followed by another at 5, so a is rejected and the scan goes
// on to find b at 7 to 12. In "{a=x{b=y} }" a space follows the brace at 8, so a takes bytes 0 to
// 9 and b is part of its default. In the last row the first of 500 candidates takes all 1500 + 3
// bytes, leaving 499 copies and "{b" as its default.
TEST(ParsePlaceholders, RejectedDefaultsDoNotHideLaterPlaceholders) {
  // Several candidates probe for the same closing brace; each must still see
  // the right one.
  runParseCases({
      {"rule of two closing braces, then a fresh default",
       "{a=1}} {b=2}",
       {ph("b", T::kText, {{7, 12}}, "2")}},
      {"nested defaults both end in }}", "{a=x{b=y}}", {}},
      {"nested default accepted once", "{a=x{b=y} }", {ph("a", T::kText, {{0, 9}}, "x{b=y")}},
      {"many unterminated defaults", repeated("{a=", 500) + " z", {}},
      {"many defaults sharing one closing brace",
       repeated("{a=", 500) + "{b}",
       {ph("a", T::kText, {{0, 1503}}, repeated("{a=", 499) + "{b")}},
  });
}

// "bool" and "boolean" give the same type, and an unknown keyword falls back to text instead of
// rejecting the placeholder. A secret's default is kept as written.
TEST(ParsePlaceholders, TypeKeywords) {
  runParseCases({
      {"url", "{x:url}", {ph("x", T::kUrl, {{0, 7}})}},
      {"path", "{x:path}", {ph("x", T::kPath, {{0, 8}})}},
      {"number", "{x:number}", {ph("x", T::kNumber, {{0, 10}})}},
      {"secret", "{x:secret}", {ph("x", T::kSecret, {{0, 10}})}},
      {"bool", "{x:bool}", {ph("x", T::kBoolean, {{0, 8}})}},
      {"boolean", "{x:boolean}", {ph("x", T::kBoolean, {{0, 11}})}},
      {"text", "{x:text}", {ph("x", T::kText, {{0, 8}})}},
      {"unknown keyword", "{x:colour}", {ph("x", T::kText, {{0, 10}})}},
      {"secret default kept", "{pw:secret=hunter2}", {ph("pw", T::kSecret, {{0, 19}}, "hunter2")}},
      {"secrecy comes from the type, not the name",
       "{secret} {password}",
       {ph("secret", T::kText, {{0, 8}}), ph("password", T::kText, {{9, 19}})}},
  });
}

// Occurrences of a name fold into one entry at the place of the first. Type and default are
// settled separately: the type changes only while it is still text, the default only while it is
// still empty. "{x=1} {x:number}" therefore takes number from the second occurrence and "1" from
// the first.
TEST(ParsePlaceholders, MergingRepeatedNames) {
  runParseCases({
      {"type and default from the first, span from both",
       "{port:number=22} and {port}",
       {ph("port", T::kNumber, {{0, 16}, {21, 27}}, "22")}},
      {"later keyword upgrades text", "{x=1} {x:number}", {ph("x", T::kNumber, {{0, 5}, {6, 16}}, "1")}},
      {"first non-text type wins", "{x:url} {x:path}", {ph("x", T::kUrl, {{0, 7}, {8, 16}})}},
      {"explicit text is still upgradable", "{x:text} {x:url}", {ph("x", T::kUrl, {{0, 8}, {9, 16}})}},
      {"unknown keyword is still upgradable", "{x:foo} {x:url}", {ph("x", T::kUrl, {{0, 7}, {8, 15}})}},
      {"third occurrence changes nothing",
       "{x:number} {x:url} {x}",
       {ph("x", T::kNumber, {{0, 10}, {11, 18}, {19, 22}})}},
      {"empty default counts as none", "{x=} {x=b}", {ph("x", T::kText, {{0, 4}, {5, 10}}, "b")}},
      {"first non-empty default wins", "{x=a} {x=b}", {ph("x", T::kText, {{0, 5}, {6, 11}}, "a")}},
      {"secret named later", "{pw} {pw:secret}", {ph("pw", T::kSecret, {{0, 4}, {5, 16}})}},
      {"interleaved names keep first-appearance order",
       "{b} {a} {b}",
       {ph("b", T::kText, {{0, 3}, {8, 11}}), ph("a", T::kText, {{4, 7}})}},
  });
}

// For a choice the default is split at the bars into Choices, and Default itself ends up empty.
// "{env=a|b}" alone would be text with default "a|b"; a later "{env:choice}" turns it into a list,
// so the split depends on the merged type and default, whichever comes first.
TEST(ParsePlaceholders, Choices) {
  runParseCases({
      {"empty pieces dropped, no default",
       "{env:choice=dev|test||prod}",
       {ph("env", T::kChoice, {{0, 27}}, "", {"dev", "test", "prod"})}},
      {"no default, no choices", "{env:choice}", {ph("env", T::kChoice, {{0, 12}})}},
      {"spaces kept, duplicates kept",
       "{e:choice= a | b |a|a}",
       {ph("e", T::kChoice, {{0, 22}}, "", {" a ", " b ", "a", "a"})}},
      {"only bars", "{e:choice=||}", {ph("e", T::kChoice, {{0, 13}})}},
      {"choices from a later default",
       "{env:choice} {env=a|b}",
       {ph("env", T::kChoice, {{0, 12}, {13, 22}}, "", {"a", "b"})}},
      {"choice type from a later keyword",
       "{env=a|b} {env:choice}",
       {ph("env", T::kChoice, {{0, 9}, {10, 22}}, "", {"a", "b"})}},
  });
}

// In "h\xC3\xA9llo {x}" the accented letter takes two bytes, so the word fills 0 to 6, the space
// is at 6 and the placeholder starts at 7, not 6 as a character count would give. A byte that is
// not valid UTF-8 counts as one and does not stop the parser.
TEST(ParsePlaceholders, OffsetsAreBytes) {
  runParseCases({
      {"two-byte letter in a default",
       "{c=\xC3\xA9} {d}",
       {ph("c", T::kText, {{0, 6}}, "\xC3\xA9"), ph("d", T::kText, {{7, 10}})}},
      {"two-byte letter before", "h\xC3\xA9llo {x}", {ph("x", T::kText, {{7, 10}})}},
      {"four-byte emoji before", "\xF0\x9F\x9A\x80 {x}", {ph("x", T::kText, {{5, 8}})}},
      {"invalid byte before", "\xFF{x}", {ph("x", T::kText, {{1, 4}})}},
      {"CJK around",
       "\xE6\x97\xA5{x}\xE8\xAA\x9E{y}",
       {ph("x", T::kText, {{3, 6}}), ph("y", T::kText, {{9, 12}})}},
  });
}

TEST(ParsePlaceholders, OccurrenceCountIsSpanCount) {
  auto got = ParsePlaceholders("{a} {b} {a} {a}");
  // Must be fatal, since the lines below index two entries.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].OccurrenceCount(), 3);
  EXPECT_EQ(got[1].OccurrenceCount(), 1);
}

// Name and FromName must undo each other for the types listed here.
TEST(PlaceholderTypeNames, RoundTripAndStrictness) {
  const std::vector<std::pair<PlaceholderType::Value, std::string>> names = {
      {T::kText, "text"},     {T::kUrl, "url"},       {T::kPath, "path"},       {T::kChoice, "choice"},
      {T::kNumber, "number"}, {T::kSecret, "secret"}, {T::kBoolean, "boolean"},
  };
  for (const auto& [type, name] : names) {
    EXPECT_EQ(PlaceholderType(type).Name(), name);
    EXPECT_EQ(PlaceholderType::FromName(name), PlaceholderType(type));
  }
  // "bool" is only a keyword of the syntax, not a stored name.
  EXPECT_EQ(PlaceholderType::FromName("bool"), std::nullopt);
  // Unlike the parser, which turns an unknown keyword into text, the lookup reports no match for a
  // wrong case or an empty name.
  EXPECT_EQ(PlaceholderType::FromName("Text"), std::nullopt);
  EXPECT_EQ(PlaceholderType::FromName(""), std::nullopt);
}

// The detail reply carries the parser's result as it is; the field tables fix
// keys, order and which members are left out.
TEST(ParsedPlaceholderJSON, KeysOrderAndOmission) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "[]"},
      {"{env:choice=a|b} {port:number=22}",
       R"([{"name":"env","type":"choice","choices":["a","b"],"spans":[{"start":0,"end":16}],"isSecret":false},)"
       R"({"name":"port","type":"number","default":"22","spans":[{"start":17,"end":33}],"isSecret":false}])"},
      {"{pw:secret} {pw}",
       R"([{"name":"pw","type":"secret","spans":[{"start":0,"end":11},{"start":12,"end":16}],"isSecret":true}])"},
      {"{b:bool=<y>}",
       R"([{"name":"b","type":"boolean","default":"\u003cy\u003e","spans":[{"start":0,"end":12}],"isSecret":false}])"},
  };
  for (const auto& [text, want] : cases) {
    // Encoding can fail, so the result is checked before it is dereferenced; that check ends the
    // whole test, while a mismatch lets the next row run.
    auto got = json::Encode(ParsePlaceholders(text));
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(*got, want) << text;
  }
}

// The rows name no shell, so they pin what Substitute does when that argument is omitted.
struct SubstituteCase {
  const char* what;
  std::string text;
  PlaceholderValues values;
  std::string want;
};

TEST(Substitute, Cases) {
  // Filling works on the spans of the original text, and inserted values are neither parsed again
  // nor unescaped: with x="{y}" the result holds '{y}', quoted because of its braces. In "echo
  // {{x}} {x}" the doubled form is no placeholder and shrinks to {x}, while the other becomes 5. A
  // missing or empty value leaves the placeholder as typed, default included. One expected literal
  // is split before the digit 1, which the hex escape would otherwise absorb.
  const std::vector<SubstituteCase> cases = {
      {"missing value stays", "scp {file} {host}:/tmp", {{"file", "a.txt"}}, "scp a.txt {host}:/tmp"},
      {"empty value stays", "ssh {host}", {{"host", ""}}, "ssh {host}"},
      {"every occurrence", "{x} and {x}", {{"x", "1"}}, "1 and 1"},
      {"no defaults applied", "{port:number=22}", {}, "{port:number=22}"},
      {"typed with default replaced whole", "{port:number=22}", {{"port", "2222"}}, "2222"},
      {"escaped occurrence loses a brace each side", "echo {{x}} {x}", {{"x", "5"}}, "echo {x} 5"},
      {"no placeholders, only unescaping", "awk '{{print $1}}' file", {}, "awk '{print $1}' file"},
      {"inserted value not parsed again", "{x} {y}", {{"x", "{y}"}, {"y", "Y"}}, "'{y}' Y"},
      {"inserted value never unescaped", "{x}", {{"x", "a{{b}}c"}}, "'a{{b}}c'"},
      {"multi-byte text kept",
       "\xC3\xA4 {x} \xC3\xB6{y}\xE8\xAA\x9E",
       {{"x", "\xC3\xBC"}, {"y", "1"}},
       "\xC3\xA4 \xC3\xBC \xC3\xB6"
       "1\xE8\xAA\x9E"},
      {"name differing in case ignored", "{Host}", {{"host", "h"}}, "{Host}"},
      {"unknown names ignored", "ls {dir}", {{"other", "x"}, {"dir", "/tmp"}}, "ls /tmp"},
      {"rejected candidate unescaped", "{x}}", {{"x", "1"}}, "{x}"},
      {"default with brace replaced as one span", "{a=x{b} {b}", {{"a", "A"}, {"b", "B"}}, "A B"},
      {"shell variable untouched", "echo ${HOME} {x}", {{"HOME", "no"}, {"x", "y"}}, "echo ${HOME} y"},
      {"empty text", "", {{"x", "1"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.text);
    auto got = Substitute(c.text, c.values);
    // The error message is read only when this check fails, as a filled result has no error to ask
    // for.
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
}

// Pairs of the same brace are halved from left to right and an odd one is kept: three become one
// for the pair plus the leftover, two in all, and four also become two. Braces that differ or are
// separated by a space form no pair.
TEST(UnescapeBraces, Cases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},     {"{{", "{"},    {"{{{", "{{"},        {"{{{{", "{{"}, {"}}}", "}}"}, {"}}}}", "}}"},
      {"{}", "{}"}, {"{{}}", "{}"}, {"a}}b{{c", "a}b{c"}, {"{ {", "{ {"}, {"x", "x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(unescapeBraces(in), want) << in;
}

}  // namespace
}  // namespace qb
