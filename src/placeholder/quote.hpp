// Writing a placeholder value into command text so that the command's shell
// reads it back as exactly that value: one argument, nothing expanded, no
// second command. Which quoting is right depends on the shell and on where the
// placeholder stands (bare, inside the command's own double or single quotes,
// inside a here-document), so the text is lexed up to each placeholder with
// that shell's rules and the value is then quoted for the context found.
//
// Everything here is pure: no state, any thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qb {

// The quoting families. Every stored shell name maps onto one of them.
enum class QuoteShell : uint8_t {
  kPosix,       // sh: POSIX rules only
  kBash,        // bash, zsh, and every name without rules of its own: POSIX plus $'...'
  kFish,        // fish: backslash escapes inside single quotes too
  kPowerShell,  // PowerShell: doubled quotes, backtick escapes, typographic quotes
  kCmd,         // cmd.exe: double quotes only, some characters cannot be quoted at all
  kNushell,     // nushell: double-quoted strings with backslash escapes, raw single quotes
  kSql,         // SQL: string literals with doubled quotes
  kPython,      // Python: string literals with backslash escapes
};

QuoteShell QuoteShellFor(std::string_view shell);
std::string_view QuoteShellName(QuoteShell s);  // "sh", "bash", "fish", "powershell", "cmd", ...

// Where a placeholder stands in the command text.
enum class QuoteContext : uint8_t {
  kBare,            // an ordinary word (possibly joined to other text)
  kDouble,          // inside the command's own double quotes
  kSingle,          // inside the command's own single quotes
  kAnsi,            // inside $'...' (bash, zsh)
  kHeredoc,         // body of a here-document whose delimiter is unquoted
  kHeredocLiteral,  // body of a here-document whose delimiter is quoted
};

std::string_view QuoteContextName(QuoteContext c);

// The full context of one placeholder occurrence.
struct ValueSite {
  QuoteContext context = QuoteContext::kBare;
  bool inBackticks = false;      // inside `...` command substitution (POSIX shells)
  bool backticksQuoted = false;  // ... and that inside double quotes: "`...`"
  std::string heredocEnd;        // delimiter line of the enclosing here-document
  bool heredocTabs = false;      // the here-document was opened with <<- (leading tabs stripped)

  bool operator==(const ValueSite&) const = default;
};

// Lexes text with the shell's rules and returns the site of every offset in
// starts (which must be ascending), skipping the ranges [starts[i], ends[i])
// as opaque words. Never fails: text the shell would reject is read as far
// as it goes.
std::vector<ValueSite> ValueSites(QuoteShell shell, std::string_view text, const std::vector<int64_t>& starts,
                                  const std::vector<int64_t>& ends);

// The value written for the site. A value that needs no quoting there comes
// back unchanged. Fails, with a message naming the character, when the value
// cannot be written safely at all (invalid UTF-8, control characters, or what
// the shell has no quoting for). name is only used in messages.
Result<std::string> QuoteValue(QuoteShell shell, const ValueSite& site, std::string_view name,
                               std::string_view value);

// The checks every inserted value passes, quoted or not: valid UTF-8, no NUL
// or other control character except tab and line feed, no bidirectional
// override (which would let the shown command differ from the one that runs).
Result<void> CheckValue(std::string_view name, std::string_view value);

}  // namespace qb
