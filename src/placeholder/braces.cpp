// Braces that belong to the shell or a tool rather than to a placeholder.
#include <algorithm>
#include <iterator>

#include "placeholder/placeholder.hpp"

namespace qb {
namespace {

// Tools whose programs are written in quotes and use braces of their own.
bool isBraceTool(std::string_view w) {
  static constexpr std::string_view kTools[] = {"awk", "gawk", "mawk", "nawk", "sed", "gsed", "perl"};
  return std::find(std::begin(kTools), std::end(kTools), w) != std::end(kTools);
}

// What those programs put alone in braces: awk and perl statements, sed's
// one-letter commands. Any other name in an awk program ("/{pattern}/") is
// far more likely a placeholder meant as one.
bool isToolWord(std::string_view w) {
  static constexpr std::string_view kWords[] = {
      "print", "printf", "next", "nextfile", "exit", "getline", "delete", "last", "p", "d", "q", "Q",
      "n",     "N",      "P",    "D",        "h",    "H",       "g",      "G",    "x", "l", "z", "F"};
  return std::find(std::begin(kWords), std::end(kWords), w) != std::end(kWords);
}

// Whether pos lies inside a quoted argument that follows one of those tools
// on the same line: "awk '{print}'" or sed -n "/x/{p}".
bool inToolProgram(std::string_view text, size_t pos) {
  size_t lineStart = text.rfind('\n', pos == 0 ? 0 : pos - 1);
  lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
  std::string_view line = text.substr(lineStart, pos - lineStart);
  // Walk the words of the line, tracking the quote that is open at pos.
  char open = 0;
  bool toolSeen = false, quotedForTool = false;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (open) {
      if (c == open) open = 0;
      ++i;
      continue;
    }
    if (c == '\'' || c == '"') {
      open = c;
      quotedForTool = toolSeen;
      ++i;
      continue;
    }
    if (c == ';' || c == '|' || c == '&') {
      toolSeen = false;
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\'' && line[j] != '"' &&
           line[j] != ';' && line[j] != '|' && line[j] != '&')
      ++j;
    std::string_view word = line.substr(i, j - i);
    if (auto slash = word.rfind('/'); slash != std::string_view::npos) word.remove_prefix(slash + 1);
    if (isBraceTool(word)) toolSeen = true;
    i = j;
  }
  return open != 0 && quotedForTool;
}

struct Span {
  size_t start, end;
};

bool insideAny(const std::vector<Span>& spans, size_t pos) {
  for (const auto& s : spans)
    if (pos >= s.start && pos < s.end) return true;
  return false;
}

// "{{.Name}}", "{{ $x }}", "${{ secrets.X }}": template syntax, whose doubled
// braces are meant as written.
bool templateLike(std::string_view text, size_t open) {
  if (open > 0 && text[open - 1] == '$') return true;
  size_t i = open + 2;
  while (i < text.size() && (text[i] == ' ' || text[i] == '-')) ++i;
  return i < text.size() && (text[i] == '.' || text[i] == '$');
}

}  // namespace

std::vector<ShellBrace> ShellBraces(std::string_view text) {
  std::vector<Span> spans;
  std::vector<ShellBrace> out;
  for (const auto& p : ParsePlaceholders(text)) {
    for (const auto& s : p.Spans) {
      spans.push_back({static_cast<size_t>(s.Start), static_cast<size_t>(s.End)});
      // Only a bare {word}: a type or a default says it is meant.
      const bool bare = static_cast<size_t>(s.End - s.Start) == p.Name.size() + 2;
      if (bare && isToolWord(p.Name) && inToolProgram(text, static_cast<size_t>(s.Start)))
        out.push_back({static_cast<size_t>(s.Start), static_cast<size_t>(s.End), ShellBrace::kToolCode});
    }
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });

  // Top-level brace groups, placeholders skipped as opaque words.
  std::vector<size_t> stack;
  size_t k = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    while (k < spans.size() && spans[k].end <= i) ++k;
    if (k < spans.size() && i >= spans[k].start) {
      i = spans[k].end - 1;
      continue;
    }
    if (text[i] == '{') {
      stack.push_back(i);
    } else if (text[i] == '}' && !stack.empty()) {
      const size_t open = stack.back();
      stack.pop_back();
      if (!stack.empty()) continue;
      // Runs of the same brace inside the group: filling halves every
      // doubled one. All runs even means the group is written escaped.
      bool doubled = false, allEven = true, allTwo = true;
      for (size_t j = open; j <= i;) {
        if ((text[j] != '{' && text[j] != '}') || insideAny(spans, j)) {
          ++j;
          continue;
        }
        size_t r = j;
        while (r <= i && text[r] == text[j] && !insideAny(spans, r)) ++r;
        const size_t len = r - j;
        if (len >= 2) doubled = true;
        if (len % 2) allEven = false;
        if (len != 2) allTwo = false;
        j = r;
      }
      if (!doubled) continue;
      if (!allEven)
        out.push_back({open, i + 1, ShellBrace::kHalved});
      else if (allTwo && templateLike(text, open))
        out.push_back({open, i + 1, ShellBrace::kTemplate});
    }
  }
  std::sort(out.begin(), out.end(),
            [](const ShellBrace& a, const ShellBrace& b) { return a.Start < b.Start; });
  return out;
}

std::string EscapeShellBraces(std::string_view text) {
  const auto found = ShellBraces(text);
  if (found.empty()) return std::string(text);
  // Braces of placeholders inside a flagged group stay single: a JSON body
  // may hold real placeholders. A flagged placeholder is itself escaped.
  std::vector<Span> keep;
  for (const auto& p : ParsePlaceholders(text))
    for (const auto& s : p.Spans) keep.push_back({static_cast<size_t>(s.Start), static_cast<size_t>(s.End)});
  std::erase_if(keep, [&](const Span& s) {
    return std::any_of(found.begin(), found.end(), [&](const ShellBrace& f) {
      return f.What == ShellBrace::kToolCode && f.Start == s.start;
    });
  });
  std::string out;
  out.reserve(text.size() + 16);
  size_t f = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    while (f < found.size() && found[f].End <= i) ++f;
    const bool flagged = f < found.size() && i >= found[f].Start;
    out += text[i];
    if (flagged && (text[i] == '{' || text[i] == '}') && !insideAny(keep, i)) out += text[i];
  }
  return out;
}

}  // namespace qb
