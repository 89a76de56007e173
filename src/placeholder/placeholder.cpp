#include "placeholder/placeholder.hpp"

#include "placeholder/quote.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

namespace qb {
namespace {

// Only ASCII takes part in the syntax; bytes >= 0x80 (any part of a multi-byte
// character) never match, whatever the locale says.
bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isNameStart(unsigned char c) { return isAsciiLetter(c) || c == '_'; }
bool isNameChar(unsigned char c) {
  return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool isKeywordChar(unsigned char c) { return c >= 'a' && c <= 'z'; }

constexpr std::array<std::pair<PlaceholderType, std::string_view>, 7> kTypeNames{{
    {PlaceholderType::kText, "text"},
    {PlaceholderType::kUrl, "url"},
    {PlaceholderType::kPath, "path"},
    {PlaceholderType::kChoice, "choice"},
    {PlaceholderType::kNumber, "number"},
    {PlaceholderType::kSecret, "secret"},
    {PlaceholderType::kBoolean, "boolean"},
}};

// The keyword after ':' as the syntax reads it: "bool" is short for boolean,
// anything unknown (including "text") is plain text.
PlaceholderType typeForKeyword(std::string_view kw) {
  if (kw == "bool") return PlaceholderType::kBoolean;
  if (auto t = PlaceholderType::FromName(kw)) return *t;
  return PlaceholderType::kText;
}

// What the scanner found for one accepted occurrence, as views into the text.
struct Occurrence {
  std::string_view name;
  std::optional<std::string_view> keyword;
  std::string_view defaultText;  // empty when absent or written as "="
  SpanRange span;
};

// Merged state of one distinct name while scanning.
struct PlaceholderAcc {
  std::string_view name;
  PlaceholderType type = PlaceholderType::kText;
  std::string_view defaultText;
  bool hasDefault = false;
  bool raw = false;
  std::vector<SpanRange> spans;
};

// The opt-out keyword: to the type table it is an unknown word, so the type
// stays text, exactly as vaults written before it read it.
constexpr std::string_view kRawKeyword = "raw";

// Finds the next '}' at or after a position. Queries come with positions
// that never decrease, and a default may be probed by many rejected
// candidates (think "{a={a={a=..." without a closing brace), so the last
// answer is reused while it is still ahead; every byte is searched at most
// once and the whole scan stays linear.
class CloseFinder {
 public:
  explicit CloseFinder(std::string_view text) : text_(text) {}

  size_t from(size_t pos) {
    // The cached answer holds for any pos between where it was searched from
    // and the brace it found.
    if (searched_ && pos >= searchedFrom_ && (last_ == std::string_view::npos || last_ >= pos)) return last_;
    last_ = text_.find('}', pos);
    searchedFrom_ = pos;
    searched_ = true;
    return last_;
  }

 private:
  std::string_view text_;
  size_t searchedFrom_ = 0;
  size_t last_ = 0;
  bool searched_ = false;
};

// Tries to read a placeholder whose '{' is at open. Returns nothing when the
// bytes there are no placeholder; the caller then moves on by one byte.
std::optional<Occurrence> readCandidate(std::string_view text, size_t open, CloseFinder& closes) {
  const size_t n = text.size();
  auto at = [&](size_t k) -> unsigned char { return static_cast<unsigned char>(text[k]); };

  // "${HOME}" is a shell variable and "{{" is an escaped brace.
  if (open > 0 && (text[open - 1] == '$' || text[open - 1] == '{')) return std::nullopt;

  size_t j = open + 1;
  if (j >= n || !isNameStart(at(j))) return std::nullopt;
  const size_t nameBegin = j;
  while (j < n && isNameChar(at(j))) ++j;

  Occurrence occ;
  occ.name = text.substr(nameBegin, j - nameBegin);

  if (j < n && text[j] == ':') {
    const size_t kwBegin = ++j;
    while (j < n && isKeywordChar(at(j))) ++j;
    if (j == kwBegin) return std::nullopt;
    occ.keyword = text.substr(kwBegin, j - kwBegin);
  }

  if (j < n && text[j] == '=') {
    const size_t close = closes.from(j + 1);
    if (close == std::string_view::npos) return std::nullopt;
    occ.defaultText = text.substr(j + 1, close - (j + 1));
    j = close;
  }

  if (j >= n || text[j] != '}') return std::nullopt;
  if (j + 1 < n && text[j + 1] == '}') return std::nullopt;

  occ.span = SpanRange{static_cast<int64_t>(open), static_cast<int64_t>(j + 1)};
  return occ;
}

std::vector<std::string> splitChoices(std::string_view def) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= def.size()) {
    size_t bar = def.find('|', start);
    if (bar == std::string_view::npos) bar = def.size();
    if (bar > start) out.emplace_back(def.substr(start, bar - start));
    start = bar + 1;
  }
  return out;
}

}  // namespace

std::string_view PlaceholderType::Name() const {
  for (const auto& [type, name] : kTypeNames)
    if (type == *this) return name;
  return "text";
}

std::optional<PlaceholderType> PlaceholderType::FromName(std::string_view name) {
  for (const auto& [type, n] : kTypeNames)
    if (n == name) return type;
  return std::nullopt;
}

std::vector<ParsedPlaceholder> ParsePlaceholders(std::string_view text) {
  std::vector<PlaceholderAcc> accs;  // in order of first appearance
  std::unordered_map<std::string_view, size_t> byName;
  CloseFinder closes(text);

  size_t i = text.find('{');
  while (i != std::string_view::npos) {
    auto occ = readCandidate(text, i, closes);
    if (!occ) {
      // A rejected candidate consumes nothing.
      i = text.find('{', i + 1);
      continue;
    }

    auto [it, fresh] = byName.try_emplace(occ->name, accs.size());
    if (fresh) {
      PlaceholderAcc acc;
      acc.name = occ->name;
      if (occ->keyword) acc.type = typeForKeyword(*occ->keyword);
      accs.push_back(std::move(acc));
    }
    PlaceholderAcc& acc = accs[it->second];
    // The first occurrence that names a non-text type settles the type.
    if (!fresh && occ->keyword && acc.type == PlaceholderType::kText)
      acc.type = typeForKeyword(*occ->keyword);
    // "{x=}" gives no default; the first non-empty one wins.
    if (!acc.hasDefault && !occ->defaultText.empty()) {
      acc.defaultText = occ->defaultText;
      acc.hasDefault = true;
    }
    // One occurrence marked raw makes the name raw: it is one value, and it
    // is either shell text or it is not.
    if (occ->keyword == kRawKeyword) acc.raw = true;
    acc.spans.push_back(occ->span);

    // Nothing inside an accepted placeholder starts another one.
    i = text.find('{', static_cast<size_t>(occ->span.End));
  }

  std::vector<ParsedPlaceholder> out;
  out.reserve(accs.size());
  for (auto& acc : accs) {
    ParsedPlaceholder p;
    p.Name = std::string(acc.name);
    p.Type = acc.type;
    p.IsSecret = acc.type == PlaceholderType::kSecret;
    p.Raw = acc.raw;
    if (acc.type == PlaceholderType::kChoice)
      p.Choices = splitChoices(acc.defaultText);
    else
      p.Default = std::string(acc.defaultText);
    p.Spans = std::move(acc.spans);
    out.push_back(std::move(p));
  }
  return out;
}

Result<std::string> Substitute(std::string_view text, const PlaceholderValues& values,
                               std::string_view shell) {
  struct Item {
    SpanRange span;
    const ParsedPlaceholder* placeholder;
    const std::string* value;  // null: left as written
  };
  const std::vector<ParsedPlaceholder> parsed = ParsePlaceholders(text);
  std::vector<Item> items;
  for (const auto& p : parsed) {
    auto v = values.find(p.Name);
    // No value, or an empty one, leaves every occurrence as written.
    const std::string* value = v == values.end() || v->second.empty() ? nullptr : &v->second;
    for (const auto& s : p.Spans) items.push_back(Item{s, &p, value});
  }
  // Spans never overlap, so ordering by start lets us copy the text once,
  // front to back, splicing values in.
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.span.Start < b.span.Start; });

  // Every occurrence, filled or not, is one opaque word to the lexer.
  std::vector<int64_t> starts, ends;
  starts.reserve(items.size());
  ends.reserve(items.size());
  for (const auto& it : items) {
    starts.push_back(it.span.Start);
    ends.push_back(it.span.End);
  }
  const QuoteShell family = QuoteShellFor(shell);
  const std::vector<ValueSite> sites = ValueSites(family, text, starts, ends);

  std::string resolved;
  resolved.reserve(text.size());
  size_t pos = 0;
  for (size_t k = 0; k < items.size(); ++k) {
    const Item& it = items[k];
    const auto start = static_cast<size_t>(it.span.Start);
    const auto end = static_cast<size_t>(it.span.End);
    // Only the command's own text is unescaped. No escaped brace pair can
    // straddle a placeholder (a placeholder never follows '{' or precedes
    // '}'), so unescaping piece by piece equals unescaping the whole.
    resolved.append(unescapeBraces(text.substr(pos, start - pos)));
    if (it.value == nullptr) {
      resolved.append(unescapeBraces(text.substr(start, end - start)));
    } else if (it.placeholder->Raw) {
      if (auto st = CheckValue(it.placeholder->Name, *it.value); !st) return std::unexpected(st.error());
      resolved.append(*it.value);
    } else {
      auto q = QuoteValue(family, sites[k], it.placeholder->Name, *it.value);
      if (!q) return std::unexpected(q.error());
      resolved.append(*q);
    }
    pos = end;
  }
  resolved.append(unescapeBraces(text.substr(pos)));
  return resolved;
}

std::string unescapeBraces(std::string_view text) {
  // One pass does both reductions: they touch different characters, and runs
  // of either brace are paired from their left end just as two passes would.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    out.push_back(c);
    if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) ++i;
  }
  return out;
}

}  // namespace qb
