// Placeholders in command text: named, optionally typed slots in braces such
// as {host} or {port:number=22}. ParsePlaceholders finds them (with the byte
// spans of every occurrence, so callers can highlight or replace them), and
// Substitute fills them with values to produce the text the user copies.
//
// Both are pure functions: no state between calls, safe on any thread, and
// they never fail. Offsets are byte offsets into the UTF-8 text.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace qb {

// The kind of value a placeholder asks for: a small value type over the seven
// kinds that converts to its text name ("text", "url", "path", "choice",
// "number", "secret", "boolean"), which is how it is stored and sent, so the
// JSON writer puts it out as that string.
class PlaceholderType {
 public:
  enum Value : uint8_t { kText, kUrl, kPath, kChoice, kNumber, kSecret, kBoolean };

  constexpr PlaceholderType(Value v = kText) : v_(v) {}

  constexpr Value value() const { return v_; }
  std::string_view Name() const;
  operator std::string_view() const { return Name(); }

  friend constexpr bool operator==(PlaceholderType a, PlaceholderType b) { return a.v_ == b.v_; }
  friend constexpr bool operator==(PlaceholderType a, Value b) { return a.v_ == b; }

  // The inverse of Name (exact, case-sensitive), for reading stored names
  // back. This is not the keyword table of the syntax, where "bool" also
  // means boolean and unknown keywords mean text.
  static std::optional<PlaceholderType> FromName(std::string_view name);

 private:
  Value v_;
};

// One occurrence: [Start, End) covers the opening brace through the closing
// brace, in bytes.
struct SpanRange {
  int64_t Start = 0;
  int64_t End = 0;

  bool operator==(const SpanRange&) const = default;
};
constexpr auto jsonFields(const SpanRange*) {
  return std::make_tuple(json::F("start", &SpanRange::Start), json::F("end", &SpanRange::End));
}

// One distinct placeholder name of a text, with everything its occurrences
// say about it merged (the first non-text type and the first non-empty
// default win).
struct ParsedPlaceholder {
  std::string Name;  // case-sensitive, exactly as written
  PlaceholderType Type = PlaceholderType::kText;
  std::string Default;               // always empty for kChoice
  std::vector<std::string> Choices;  // kChoice only: non-empty pieces of the default split at '|'
  std::vector<SpanRange> Spans;      // in text order; never empty
  bool IsSecret = false;             // exactly Type == kSecret
  // Written {name:raw}: the value is shell text of its own and goes in as
  // typed, unquoted. The type stays text, so stored metadata and exports
  // read as they always did.
  bool Raw = false;

  int64_t OccurrenceCount() const { return static_cast<int64_t>(Spans.size()); }

  bool operator==(const ParsedPlaceholder&) const = default;
};
constexpr auto jsonFields(const ParsedPlaceholder*) {
  using P = ParsedPlaceholder;
  using json::F;
  return std::make_tuple(
      F("name", &P::Name), F("type", &P::Type), F("default", &P::Default, json::Omit::Empty),
      F("choices", &P::Choices, json::Omit::Empty), F("spans", &P::Spans), F("isSecret", &P::IsSecret),
      F("raw", &P::Raw, json::Omit::Empty));
}

// The distinct placeholders of text in order of first appearance; empty when
// there are none. One forward pass over the bytes.
std::vector<ParsedPlaceholder> ParsePlaceholders(std::string_view text);

// Placeholder name -> value, as the fill form sends them.
using PlaceholderValues = std::map<std::string, std::string>;

// Replaces every occurrence of a placeholder that has a non-empty value (names
// compared exactly) with that value quoted for the shell (a stored shell name
// such as "bash" or "cmd"; see quote.hpp) at the place the occurrence stands,
// and reduces doubled braces in the command's own text. Values are inserted
// as values: never unescaped, never parsed again. Occurrences without a value
// stay as written; defaults are not applied here. Fails, naming the
// placeholder and the character, when a value cannot be written safely.
Result<std::string> Substitute(std::string_view text, const PlaceholderValues& values,
                               std::string_view shell = "any");

// Text that looks like the shell's or a tool's own braces but that filling
// would misread: a placeholder inside an awk/sed/perl/jq program in quotes
// ("awk '{print}'"), a brace group whose doubled braces filling would halve
// (a JSON body "{"a":{"b":1}}"), or template braces written single
// ("{{.Names}}", "${{ x }}"). Byte ranges in text order; the editor and the
// import report show them, EscapeShellBraces doubles their braces (leaving
// real placeholders inside a group alone) so the filled text is what was
// meant.
struct ShellBrace {
  enum Kind : uint8_t { kToolCode, kHalved, kTemplate };
  size_t Start = 0;
  size_t End = 0;
  Kind What = kToolCode;
};
std::vector<ShellBrace> ShellBraces(std::string_view text);
std::string EscapeShellBraces(std::string_view text);

// "{{" -> "{" left to right without overlap, then "}}" -> "}" likewise, so a
// run of three or four opening braces becomes two.
std::string unescapeBraces(std::string_view text);

}  // namespace qb
