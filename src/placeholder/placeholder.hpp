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
#include <vector>

namespace qb {

// The kind of value a placeholder asks for. Stored and sent as its text name
// (PlaceholderTypeName); kText is what an untyped placeholder gets.
enum class PlaceholderType {
  kText,
  kUrl,
  kPath,
  kChoice,
  kNumber,
  kSecret,
  kBoolean,
};

// "text", "url", "path", "choice", "number", "secret", "boolean".
std::string_view PlaceholderTypeName(PlaceholderType t);

// The inverse of PlaceholderTypeName (exact, case-sensitive). This reads the
// stored names back; it is not the keyword table of the syntax, where "bool"
// also means boolean and unknown keywords mean text.
std::optional<PlaceholderType> PlaceholderTypeFromName(std::string_view name);

// One occurrence: [Start, End) covers the opening brace through the closing
// brace, in bytes.
struct SpanRange {
  int64_t Start = 0;
  int64_t End = 0;

  bool operator==(const SpanRange&) const = default;
};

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

  int64_t OccurrenceCount() const { return static_cast<int64_t>(Spans.size()); }

  bool operator==(const ParsedPlaceholder&) const = default;
};

// The distinct placeholders of text in order of first appearance; empty when
// there are none. One forward pass over the bytes.
std::vector<ParsedPlaceholder> ParsePlaceholders(std::string_view text);

// Placeholder name -> value, as the fill form sends them.
using PlaceholderValues = std::map<std::string, std::string>;

// Replaces every occurrence of a placeholder that has a non-empty value (names
// compared exactly) and then reduces doubled braces over the whole result,
// inserted values included. Occurrences without a value stay as written;
// defaults are not applied here. Inserted values are never parsed again.
std::string Substitute(std::string_view text, const PlaceholderValues& values);

// "{{" -> "{" left to right without overlap, then "}}" -> "}" likewise, so a
// run of three or four opening braces becomes two.
std::string unescapeBraces(std::string_view text);

}  // namespace qb
