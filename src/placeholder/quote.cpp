#include "placeholder/quote.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"

namespace qb {
namespace {

// ---------------------------------------------------------------------------
// Lexing: where does each placeholder stand?

enum class Frame : uint8_t {
  kBare,       // the command line itself
  kParen,      // inside $( ... ) or fish's ( ... ): a fresh command line
  kBacktick,   // inside `...`
  kComment,    // from # to the end of the line
  kDouble,     // "..."
  kSingle,     // '...'
  kAnsi,       // $'...'
  kCmdDouble,  // cmd's "...": nothing escapes inside
};

struct FrameState {
  Frame kind;
  int parens = 0;       // unmatched ( inside a kParen frame
  bool triple = false;  // a Python string opened by three quotes
};

struct PendingHeredoc {
  std::string end;
  bool quoted = false;
  bool tabs = false;
};

bool isBlankByte(char c) { return c == ' ' || c == '\t'; }
bool endsWord(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '<' || c == '>' ||
         c == '(' || c == ')';
}

// The typographic quotes PowerShell treats like ' and ".
constexpr std::array<std::string_view, 4> kPsSingleQuotes{"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A",
                                                          "\xE2\x80\x9B"};
constexpr std::array<std::string_view, 3> kPsDoubleQuotes{"\xE2\x80\x9C", "\xE2\x80\x9D", "\xE2\x80\x9E"};

// Length of the PowerShell quote character of the given kind at text[i], or 0.
size_t psQuoteAt(std::string_view text, size_t i, bool single) {
  if (text[i] == (single ? '\'' : '"')) return 1;
  auto rest = text.substr(i);
  if (single) {
    for (auto q : kPsSingleQuotes)
      if (rest.starts_with(q)) return q.size();
  } else {
    for (auto q : kPsDoubleQuotes)
      if (rest.starts_with(q)) return q.size();
  }
  return 0;
}

class Lexer {
 public:
  Lexer(QuoteShell shell, std::string_view text) : shell_(shell), text_(text) {
    stack_.push_back({Frame::kBare});
  }

  std::vector<ValueSite> Run(const std::vector<int64_t>& starts, const std::vector<int64_t>& ends) {
    std::vector<ValueSite> out;
    out.reserve(starts.size());
    size_t k = 0;
    size_t i = 0;
    const size_t n = text_.size();
    while (i < n) {
      // A placeholder is an opaque word; one that a skipped escape swallowed
      // the start of still gets the context of where the lexer stands.
      while (k < starts.size() && static_cast<size_t>(starts[k]) <= i) {
        out.push_back(site());
        if (static_cast<size_t>(starts[k]) == i) {
          i = std::max(i, static_cast<size_t>(ends[k]));
          wordStart_ = false;
        }
        ++k;
      }
      if (i >= n) break;
      i = step(i);
    }
    while (k < starts.size()) {
      out.push_back(site());
      ++k;
    }
    return out;
  }

 private:
  FrameState& top() { return stack_.back(); }

  ValueSite site() const {
    ValueSite s;
    if (inHeredoc_) {
      const PendingHeredoc& h = heredocs_.front();
      s.context = h.quoted ? QuoteContext::kHeredocLiteral : QuoteContext::kHeredoc;
      s.heredocEnd = h.end;
      s.heredocTabs = h.tabs;
      return s;
    }
    switch (stack_.back().kind) {
      case Frame::kDouble:
      case Frame::kCmdDouble:
        s.context = QuoteContext::kDouble;
        break;
      case Frame::kSingle:
        s.context = QuoteContext::kSingle;
        break;
      case Frame::kAnsi:
        s.context = QuoteContext::kAnsi;
        break;
      default:
        s.context = QuoteContext::kBare;
    }
    bool inDouble = false;
    for (const auto& f : stack_) {
      if (f.kind == Frame::kDouble) inDouble = true;
      if (f.kind == Frame::kBacktick) {
        s.inBackticks = true;
        s.backticksQuoted = s.backticksQuoted || inDouble;
      }
    }
    return s;
  }

  bool isPosix() const { return shell_ == QuoteShell::kPosix || shell_ == QuoteShell::kBash; }
  bool at(size_t i, std::string_view s) const { return text_.substr(i).starts_with(s); }

  // One lexical step from i; returns where the next step starts.
  size_t step(size_t i) {
    if (inHeredoc_) return heredocStep(i);
    const char c = text_[i];
    const Frame f = top().kind;
    switch (f) {
      case Frame::kBare:
      case Frame::kParen:
      case Frame::kBacktick:
        return commandStep(i);
      case Frame::kComment:
        if (c == '\n') {
          stack_.pop_back();
          return i;  // the line break itself is read on the command line
        }
        return i + 1;
      case Frame::kSingle:
        if ((shell_ == QuoteShell::kFish || shell_ == QuoteShell::kPython) && c == '\\') return i + 2;
        if (shell_ == QuoteShell::kSql && at(i, "''")) return i + 2;
        if (shell_ == QuoteShell::kPython && top().triple) {
          if (at(i, "'''")) stack_.pop_back();
          return at(i, "'''") ? i + 3 : i + 1;
        }
        if (shell_ == QuoteShell::kPowerShell) {
          if (size_t q = psQuoteAt(text_, i, true)) {
            if (i + q < text_.size() && psQuoteAt(text_, i + q, true))
              return i + q + psQuoteAt(text_, i + q, true);
            stack_.pop_back();
            return i + q;
          }
          return i + 1;
        }
        if (c == '\'') stack_.pop_back();
        return i + 1;
      case Frame::kAnsi:
        if (c == '\\') return i + 2;
        if (c == '\'') stack_.pop_back();
        return i + 1;
      case Frame::kCmdDouble:
        if (c == '"') stack_.pop_back();
        return i + 1;
      case Frame::kDouble:
        return doubleStep(i);
    }
    return i + 1;
  }

  size_t doubleStep(size_t i) {
    const char c = text_[i];
    if (shell_ == QuoteShell::kSql) {
      if (at(i, "\"\"")) return i + 2;
      if (c == '"') stack_.pop_back();
      return i + 1;
    }
    if (shell_ == QuoteShell::kPython && top().triple) {
      if (c == '\\') return i + 2;
      if (at(i, "\"\"\"")) {
        stack_.pop_back();
        return i + 3;
      }
      return i + 1;
    }
    if (shell_ == QuoteShell::kPowerShell) {
      if (c == '`') return i + 2;
      if (size_t q = psQuoteAt(text_, i, false)) {
        if (i + q < text_.size() && psQuoteAt(text_, i + q, false))
          return i + q + psQuoteAt(text_, i + q, false);
        stack_.pop_back();
        return i + q;
      }
    } else {
      if (c == '\\') return i + 2;
      if (c == '"') {
        stack_.pop_back();
        return i + 1;
      }
      if (isPosix() && c == '`') {
        stack_.push_back({Frame::kBacktick});
        wordStart_ = true;
        return i + 1;
      }
    }
    if (shell_ != QuoteShell::kPython && at(i, "$(")) {
      stack_.push_back({Frame::kParen});
      wordStart_ = true;
      return i + 2;
    }
    return i + 1;
  }

  size_t commandStep(size_t i) {
    const char c = text_[i];
    const bool wasWordStart = wordStart_;
    wordStart_ = endsWord(c);

    if (c == '\n' && !heredocs_.empty()) {
      inHeredoc_ = true;
      lineStart_ = i + 1;
      return i + 1;
    }
    if (c == '#' && wasWordStart && shell_ != QuoteShell::kCmd && shell_ != QuoteShell::kSql) {
      stack_.push_back({Frame::kComment});
      return i + 1;
    }
    if (shell_ == QuoteShell::kSql || shell_ == QuoteShell::kPython) return codeStep(i);
    if (shell_ == QuoteShell::kCmd) {
      if (c == '^') return i + 2;
      if (c == '"') stack_.push_back({Frame::kCmdDouble});
      return i + 1;
    }
    if (shell_ == QuoteShell::kPowerShell) {
      if (c == '`') return i + 2;
      if (size_t q = psQuoteAt(text_, i, true)) {
        stack_.push_back({Frame::kSingle});
        return i + q;
      }
      if (size_t q = psQuoteAt(text_, i, false)) {
        stack_.push_back({Frame::kDouble});
        return i + q;
      }
    } else {
      if (c == '\\') return i + 2;
      if (shell_ == QuoteShell::kBash && at(i, "$'")) {
        stack_.push_back({Frame::kAnsi});
        return i + 2;
      }
      if (c == '\'') {
        stack_.push_back({Frame::kSingle});
        return i + 1;
      }
      if (c == '"') {
        stack_.push_back({Frame::kDouble});
        return i + 1;
      }
    }
    if (isPosix() && c == '`') {
      if (top().kind == Frame::kBacktick)
        stack_.pop_back();
      else
        stack_.push_back({Frame::kBacktick});
      wordStart_ = true;
      return i + 1;
    }
    if (at(i, "$(") || ((shell_ == QuoteShell::kFish || shell_ == QuoteShell::kNushell) && c == '(')) {
      stack_.push_back({Frame::kParen});
      wordStart_ = true;
      return i + (c == '$' ? 2 : 1);
    }
    if (c == '(') ++top().parens;
    if (c == ')') {
      if (top().parens > 0)
        --top().parens;
      else if (top().kind == Frame::kParen)
        stack_.pop_back();
    }
    // Inside parentheses "<<" may be an arithmetic shift ($((1<<2)),
    // ((x<<2))); taking it for a here-document would quote what follows too
    // little, while missing one only quotes its body more than needed.
    if (isPosix() && at(i, "<<") && top().parens == 0) return heredocOperator(i);
    return i + 1;
  }

  // SQL and Python: comments and string literals, nothing else matters here.
  size_t codeStep(size_t i) {
    const char c = text_[i];
    if (shell_ == QuoteShell::kSql && at(i, "--")) {
      stack_.push_back({Frame::kComment});
      return i + 2;
    }
    if (shell_ == QuoteShell::kPython && c == '#') {
      stack_.push_back({Frame::kComment});
      return i + 1;
    }
    if (c == '\'' || c == '"') {
      FrameState f{c == '\'' ? Frame::kSingle : Frame::kDouble};
      if (shell_ == QuoteShell::kPython && at(i, std::string(3, c))) {
        f.triple = true;
        stack_.push_back(f);
        return i + 3;
      }
      stack_.push_back(f);
    }
    return i + 1;
  }

  // Reads "<<[-] word" and queues the here-document it opens; "<<<" is a
  // here-string and opens nothing.
  size_t heredocOperator(size_t i) {
    size_t j = i + 2;
    if (j < text_.size() && text_[j] == '<') return j + 1;
    PendingHeredoc h;
    if (j < text_.size() && text_[j] == '-') {
      h.tabs = true;
      ++j;
    }
    while (j < text_.size() && isBlankByte(text_[j])) ++j;
    char quote = 0;
    for (; j < text_.size(); ++j) {
      const char c = text_[j];
      if (quote) {
        if (c == quote)
          quote = 0;
        else
          h.end += c;
        continue;
      }
      if (c == '\'' || c == '"') {
        quote = c;
        h.quoted = true;
        continue;
      }
      if (c == '\\' && j + 1 < text_.size()) {
        h.quoted = true;
        h.end += text_[++j];
        continue;
      }
      if (endsWord(c)) break;
      h.end += c;
    }
    if (!h.end.empty()) heredocs_.push_back(std::move(h));
    wordStart_ = false;
    return j;
  }

  // Inside here-document bodies, one line at a time; a line equal to the
  // delimiter (after its leading tabs, for <<-) ends the current one.
  size_t heredocStep(size_t i) {
    if (i == lineStart_) {
      size_t eol = text_.find('\n', i);
      if (eol == std::string_view::npos) eol = text_.size();
      std::string_view line = text_.substr(i, eol - i);
      const PendingHeredoc& h = heredocs_.front();
      if (h.tabs) line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
      if (line == h.end) {
        heredocs_.erase(heredocs_.begin());
        inHeredoc_ = !heredocs_.empty();
        lineStart_ = inHeredoc_ ? eol + 1 : std::string_view::npos;
        wordStart_ = true;
        return eol + (eol < text_.size() ? 1 : 0);
      }
    }
    if (text_[i] == '\n') lineStart_ = i + 1;
    return i + 1;
  }

  QuoteShell shell_;
  std::string_view text_;
  std::vector<FrameState> stack_;
  std::vector<PendingHeredoc> heredocs_;
  bool inHeredoc_ = false;
  size_t lineStart_ = std::string_view::npos;
  bool wordStart_ = true;
};

// ---------------------------------------------------------------------------
// Quoting

bool asciiAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether a value can stand bare: every character is one the shell reads as
// itself in a word, wherever in the word it stands. Letters and digits
// outside ASCII count as such only in the POSIX shells and fish, which read
// UTF-8 words; PowerShell treats some of them (dashes, quotes) as syntax.
bool bareSafe(QuoteShell shell, std::string_view v) {
  std::string_view extra;
  bool unicodeLetters = false;
  switch (shell) {
    case QuoteShell::kPosix:
    case QuoteShell::kBash:
    case QuoteShell::kFish:
      extra = "_@%+=:,./-";
      unicodeLetters = true;
      // zsh expands a word that starts with = to a command's path.
      if (v.front() == '=') return false;
      break;
    case QuoteShell::kPowerShell:
      extra = "_./:-\\+";
      break;
    case QuoteShell::kCmd:
      extra = "_./:-\\+@";
      break;
    case QuoteShell::kNushell:
      extra = "_./:-+@=";
      unicodeLetters = true;
      break;
    case QuoteShell::kSql:
    case QuoteShell::kPython:
      extra = "_.";
      break;
  }
  for (size_t i = 0; i < v.size();) {
    const auto b = static_cast<unsigned char>(v[i]);
    if (b < 0x80) {
      if (!asciiAlnum(b) && extra.find(static_cast<char>(b)) == std::string_view::npos) return false;
      ++i;
      continue;
    }
    if (!unicodeLetters) return false;
    const char32_t r = DecodeRune(v, i);
    if (!IsLetter(r) && !IsNumber(r)) return false;
  }
  return true;
}

std::string replaceEach(std::string_view v, std::string_view chars, std::string_view prefix) {
  std::string out;
  out.reserve(v.size() + 8);
  for (char c : v) {
    if (chars.find(c) != std::string_view::npos) out += prefix;
    out += c;
  }
  return out;
}

std::string posixSingle(std::string_view v) {
  std::string out;
  out.reserve(v.size() + 8);
  for (char c : v) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out;
}

std::string posixDouble(std::string_view v) {
  std::string out;
  out.reserve(v.size() + 8);
  for (char c : v) {
    if (c == '!') {
      // Interactive bash and zsh expand history after ! even in double
      // quotes, and a backslash there would stay in the text: step out of
      // the quotes for it.
      out += "\"'!'\"";
      continue;
    }
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

// The body of a $'...' string (bash, zsh). Quote and bang go as hex escapes:
// interactive history expansion scans the line before the shell parses it and
// knows neither \' nor $'...'. A line break goes as \n, which keeps the
// value on one line: history expansion runs line by line and reads a
// continuation line as a fresh one, where ^ at its start or a ! would be
// expanded whatever quotes an earlier line opened.
std::string ansiBody(std::string_view v) {
  std::string out;
  out.reserve(v.size() + 8);
  for (char c : v) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\x27";
        break;
      case '!':
        out += "\\x21";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string ansiQuoted(std::string_view v) { return "$'" + ansiBody(v) + "'"; }

// PowerShell ends a single-quoted string at any of its single quotes and
// reads a doubled one as one.
std::string psSingle(std::string_view v) {
  std::string out;
  out.reserve(v.size() + 8);
  for (size_t i = 0; i < v.size();) {
    if (size_t q = psQuoteAt(v, i, true)) {
      out.append(v.substr(i, q));
      out.append(v.substr(i, q));
      i += q;
    } else {
      out += v[i++];
    }
  }
  return out;
}

std::string psDouble(std::string_view v) {
  std::string out;
  out.reserve(v.size() + 8);
  for (size_t i = 0; i < v.size();) {
    if (size_t q = psQuoteAt(v, i, false)) {
      out += '`';
      out.append(v.substr(i, q));
      i += q;
      continue;
    }
    if (v[i] == '`' || v[i] == '$') out += '`';
    out += v[i++];
  }
  return out;
}

Result<std::string> cmdQuote(std::string_view name, std::string_view v, bool wrap) {
  for (char c : v) {
    if (c == '\n') return Err("value for " + Quote(name) + " holds a line break, which cmd cannot quote");
    if (c == '"' || c == '%' || c == '!')
      return Err("value for " + Quote(name) + " holds the character " + Quote(std::string(1, c)) +
                 ", which cmd cannot quote");
  }
  // Programs split their command line by the C runtime's rules, where
  // backslashes before a closing quote escape it; doubled, they stay.
  size_t trailing = 0;
  while (trailing < v.size() && v[v.size() - 1 - trailing] == '\\') ++trailing;
  std::string out;
  if (wrap) out += '"';
  out.append(v);
  out.append(trailing, '\\');
  if (wrap) out += '"';
  return out;
}

Status checkHeredocLines(std::string_view name, const ValueSite& site, std::string_view v) {
  size_t start = 0;
  while (start <= v.size()) {
    size_t eol = v.find('\n', start);
    if (eol == std::string_view::npos) eol = v.size();
    std::string_view line = v.substr(start, eol - start);
    if (site.heredocTabs) line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
    if (line.starts_with(site.heredocEnd))
      return Err("value for " + Quote(name) + " holds the line " + Quote(site.heredocEnd) +
                 ", which would end the here-document");
    start = eol + 1;
  }
  return {};
}

// Inside a Python string literal, single-line or triple-quoted alike.
std::string pyEscape(std::string_view v, char quote) {
  std::string out;
  out.reserve(v.size() + 8);
  for (char c : v) {
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '\\' || c == quote) out += '\\';
    out += c;
  }
  return out;
}

std::string nuEscape(std::string_view v) {
  std::string out;
  out.reserve(v.size() + 8);
  for (char c : v) {
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string doubledQuote(std::string_view v, char quote) {
  std::string out;
  out.reserve(v.size() + 8);
  for (char c : v) {
    if (c == quote) out += c;
    out += c;
  }
  return out;
}

// The languages that are no shells: a bare value is code when it is a plain
// word or number, and otherwise becomes a string literal.
Result<std::string> quoteForLanguage(QuoteShell shell, const ValueSite& site, std::string_view name,
                                     std::string_view v) {
  const bool bare = site.context == QuoteContext::kBare || site.context == QuoteContext::kAnsi;
  switch (shell) {
    case QuoteShell::kSql:
      if (bare) return bareSafe(shell, v) ? std::string(v) : "'" + doubledQuote(v, '\'') + "'";
      return doubledQuote(v, site.context == QuoteContext::kDouble ? '"' : '\'');
    case QuoteShell::kPython:
      if (bare) return bareSafe(shell, v) ? std::string(v) : "'" + pyEscape(v, '\'') + "'";
      return pyEscape(v, site.context == QuoteContext::kDouble ? '"' : '\'');
    default:  // nushell
      if (bare) return bareSafe(shell, v) ? std::string(v) : "\"" + nuEscape(v) + "\"";
      if (site.context == QuoteContext::kDouble) return nuEscape(v);
      if (v.find('\'') != std::string_view::npos)
        return Err("value for " + Quote(name) +
                   " holds the character \"'\", which nushell cannot quote there");
      return std::string(v);
  }
}

Result<std::string> quoteForContext(QuoteShell shell, const ValueSite& site, std::string_view name,
                                    std::string_view v) {
  if (shell == QuoteShell::kCmd)
    return cmdQuote(name, v, site.context == QuoteContext::kBare && !bareSafe(shell, v));
  if (shell == QuoteShell::kSql || shell == QuoteShell::kPython || shell == QuoteShell::kNushell)
    return quoteForLanguage(shell, site, name, v);
  const bool fish = shell == QuoteShell::kFish;
  // bash and zsh take a multi-line value as one $'...' line (see ansiBody),
  // stepping out of the command's own quotes for it.
  // Inside backquotes a ! escapes even single quotes, as far as history
  // expansion can tell.
  const bool oneLine =
      shell == QuoteShell::kBash &&
      (v.find('\n') != std::string_view::npos || (site.inBackticks && v.find('!') != std::string_view::npos));
  switch (site.context) {
    case QuoteContext::kBare:
      if (bareSafe(shell, v)) return std::string(v);
      if (shell == QuoteShell::kPowerShell) return "'" + psSingle(v) + "'";
      if (fish) return "'" + replaceEach(v, "\\'", "\\") + "'";
      if (oneLine) return ansiQuoted(v);
      return "'" + posixSingle(v) + "'";
    case QuoteContext::kDouble:
      if (shell == QuoteShell::kPowerShell) return psDouble(v);
      if (fish) return replaceEach(v, "\\\"$", "\\");
      if (oneLine) return "\"" + ansiQuoted(v) + "\"";
      return posixDouble(v);
    case QuoteContext::kSingle:
      if (shell == QuoteShell::kPowerShell) return psSingle(v);
      if (fish) return replaceEach(v, "\\'", "\\");
      if (oneLine) return "'" + ansiQuoted(v) + "'";
      return posixSingle(v);
    case QuoteContext::kAnsi:
      return ansiBody(v);
    case QuoteContext::kHeredoc:
      if (auto st = checkHeredocLines(name, site, v); !st) return std::unexpected(st.error());
      return replaceEach(v, "\\$`", "\\");
    case QuoteContext::kHeredocLiteral:
      if (auto st = checkHeredocLines(name, site, v); !st) return std::unexpected(st.error());
      return std::string(v);
  }
  return std::string(v);
}

std::string hexRune(char32_t r) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "U+";
  int digits = r > 0xFFFF ? 6 : 4;
  for (int d = digits - 1; d >= 0; --d) out += kHex[(r >> (4 * d)) & 0xF];
  return out;
}

}  // namespace

QuoteShell QuoteShellFor(std::string_view shell) {
  if (shell == "sh") return QuoteShell::kPosix;
  if (shell == "fish") return QuoteShell::kFish;
  if (shell == "powershell") return QuoteShell::kPowerShell;
  if (shell == "cmd") return QuoteShell::kCmd;
  if (shell == "nushell") return QuoteShell::kNushell;
  if (shell == "sql") return QuoteShell::kSql;
  if (shell == "python") return QuoteShell::kPython;
  return QuoteShell::kBash;
}

std::string_view QuoteShellName(QuoteShell s) {
  switch (s) {
    case QuoteShell::kPosix:
      return "sh";
    case QuoteShell::kBash:
      return "bash";
    case QuoteShell::kFish:
      return "fish";
    case QuoteShell::kPowerShell:
      return "powershell";
    case QuoteShell::kCmd:
      return "cmd";
    case QuoteShell::kNushell:
      return "nushell";
    case QuoteShell::kSql:
      return "sql";
    case QuoteShell::kPython:
      return "python";
  }
  return "bash";
}

std::string_view QuoteContextName(QuoteContext c) {
  switch (c) {
    case QuoteContext::kBare:
      return "bare";
    case QuoteContext::kDouble:
      return "double";
    case QuoteContext::kSingle:
      return "single";
    case QuoteContext::kAnsi:
      return "ansi";
    case QuoteContext::kHeredoc:
      return "heredoc";
    case QuoteContext::kHeredocLiteral:
      return "heredoc-literal";
  }
  return "bare";
}

std::vector<ValueSite> ValueSites(QuoteShell shell, std::string_view text, const std::vector<int64_t>& starts,
                                  const std::vector<int64_t>& ends) {
  return Lexer(shell, text).Run(starts, ends);
}

Result<void> CheckValue(std::string_view name, std::string_view value) {
  if (!ValidUTF8(value)) return Err("value for " + Quote(name) + " is not valid UTF-8");
  for (size_t i = 0; i < value.size();) {
    const char32_t r = DecodeRune(value, i);
    const bool control = (r < 0x20 && r != '\t' && r != '\n') || (r >= 0x7F && r <= 0x9F);
    if (control) return Err("value for " + Quote(name) + " holds the control character " + hexRune(r));
    if ((r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069))
      return Err("value for " + Quote(name) + " holds the bidirectional control character " + hexRune(r));
  }
  return {};
}

Result<std::string> QuoteValue(QuoteShell shell, const ValueSite& site, std::string_view name,
                               std::string_view value) {
  if (auto st = CheckValue(name, value); !st) return std::unexpected(st.error());
  if (value.empty()) return std::string();
  auto q = quoteForContext(shell, site, name, value);
  if (!q || !site.inBackticks) return q;
  // Inside `...` the shell first removes one level of backslashes before
  // \, ` and $ (and " when the backquotes stand in double quotes, where a
  // bare " would end those); escaping them once more hands the inner command
  // the quoting above unchanged.
  return replaceEach(*q, site.backticksQuoted ? "\\`$\"" : "\\`$", "\\");
}

}  // namespace qb
