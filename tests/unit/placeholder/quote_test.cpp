// How a value is written into the filled text, per shell and per place the
// placeholder stands. The round trip through real shells is in
// roundtrip_test.cpp; these tables pin the exact text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "placeholder/placeholder.hpp"
#include "placeholder/quote.hpp"

namespace qb {
namespace {

struct FillCase {
  const char* shell;
  std::string text;  // with one placeholder {v}
  std::string value;
  std::string want;
};

TEST(Substitute, QuotesForTheShellAndThePlace) {
  const std::vector<FillCase> cases = {
      // POSIX shells, bare: untouched when nothing needs quoting.
      {"bash", "ls {v}", "/tmp/a-b_c.txt", "ls /tmp/a-b_c.txt"},
      {"bash", "ssh -p {v}", "22", "ssh -p 22"},
      {"bash", "rm {v}", "-rf", "rm -rf"},  // a leading dash is the user's business
      {"bash", "cat {v}", "caf\xC3\xA9.txt", "cat caf\xC3\xA9.txt"},
      {"bash", "cp {v} b", "My Documents/report.pdf", "cp 'My Documents/report.pdf' b"},
      {"bash", "echo {v}", "x; rm -rf ~", "echo 'x; rm -rf ~'"},
      {"bash", "echo {v}", "it's", "echo 'it'\\''s'"},
      {"bash", "echo {v}", "$(id) `id` *", "echo '$(id) `id` *'"},
      {"bash", "echo --name={v}.txt", "a b", "echo --name='a b'.txt"},
      {"zsh", "echo {v}", "=ls", "echo '=ls'"},
      {"any", "echo {v}", "a{{b}}", "echo 'a{{b}}'"},  // a value is never unescaped
      {"other", "echo {v}", "{y}", "echo '{y}'"},
      // Inside the command's double quotes: escape what they would expand;
      // ! steps outside, where interactive shells leave it alone.
      {"bash", "grep \"{v}\" f", "a\"b $x `y` \\ !", "grep \"a\\\"b \\$x \\`y\\` \\\\ \"'!'\"\" f"},
      {"bash", "echo \"[{v}]\"", "it's", "echo \"[it's]\""},
      // Inside single quotes: close, escape, reopen.
      {"bash", "echo '{v}'", "it's $x", "echo 'it'\\''s $x'"},
      {"bash", "curl -d '{{\"k\": \"{v}\"}}'", "a'b", "curl -d '{\"k\": \"a'\\''b\"}'"},
      // Quote and bang as hex escapes inside $'...': history expansion scans
      // the line without knowing \' or $'...'.
      {"bash", "echo $'{v}'", "a\\'b!", "echo $'a\\\\\\x27b\\x21'"},
      // bash and zsh keep a multi-line value on one line, where a continuation
      // line would be read afresh by history expansion.
      {"zsh", "echo {v}", "a\n^b", "echo $'a\\n^b'"},
      {"bash", "echo \"x{v}y\"", "a\nb!", "echo \"x\"$'a\\nb\\x21'\"y\""},
      {"bash", "echo 'x{v}y'", "a\nb", "echo 'x'$'a\\nb''y'"},
      {"sh", "echo {v}", "a\nb", "echo 'a\nb'"},          // sh: no history expansion, no $'...'
      {"sh", "echo $'{v}'", "it's", "echo $'it'\\''s'"},  // sh has no $'...'
      // Command substitution starts a fresh command line.
      {"bash", "echo \"$(cat {v})\"", "a b", "echo \"$(cat 'a b')\""},
      {"bash", "echo \"x\" $(ls \"{v}\")", "$y", "echo \"x\" $(ls \"\\$y\")"},
      {"bash", "echo `cat {v}`", "a$b", "echo `cat 'a\\$b'`"},
      // A comment does not open quotes.
      {"bash", "echo {v} # it's", "a b", "echo 'a b' # it's"},
      {"bash", "echo a#'{v}'", "x y", "echo a#'x y'"},
      // Here-documents: the body is not split into words.
      {"bash", "cat <<EOF\nhost={v}\nEOF\necho {v}", "a b$c", "cat <<EOF\nhost=a b\\$c\nEOF\necho 'a b$c'"},
      {"sh", "cat <<'EOF' >f\n{v} 'x'\nEOF", "$HOME 'q'", "cat <<'EOF' >f\n$HOME 'q' 'x'\nEOF"},
      {"bash", "cat <<-\"END\"\n\t{v}\n\tEND\necho '{v}'", "it's",
       "cat <<-\"END\"\n\tit's\n\tEND\necho 'it'\\''s'"},
      {"bash", "cat <<<{v}", "a b", "cat <<<'a b'"},
      // fish: backslashes escape inside its single quotes too.
      {"fish", "echo {v}", "it's \\n", "echo 'it\\'s \\\\n'"},
      {"fish", "echo \"{v}\"", "$x \"q\" \\", "echo \"\\$x \\\"q\\\" \\\\\""},
      {"fish", "echo '{v}'", "it's", "echo 'it\\'s'"},
      {"fish", "echo (cat {v})", "a b", "echo (cat 'a b')"},
      {"fish", "echo \"$(cat {v})\"", "a\"b", "echo \"$(cat 'a\"b')\""},
      // PowerShell: doubled quotes, backtick escapes, typographic quotes.
      {"powershell", "Get-Item {v}", "C:\\dir\\x.txt", "Get-Item C:\\dir\\x.txt"},
      {"powershell", "Get-Item {v}", "C:\\My Files\\x.txt", "Get-Item 'C:\\My Files\\x.txt'"},
      {"powershell", "echo {v}", "it\xE2\x80\x99s", "echo 'it\xE2\x80\x99\xE2\x80\x99s'"},
      {"powershell", "echo {v}", "caf\xC3\xA9", "echo 'caf\xC3\xA9'"},
      {"powershell", "Write-Host \"{v}\"", "$env:X `\"q\"", "Write-Host \"`$env:X ```\"q`\"\""},
      {"powershell", "Write-Host '{v}'", "it's", "Write-Host 'it''s'"},
      {"powershell", "echo \"$(Get-Item {v})\"", "a b", "echo \"$(Get-Item 'a b')\""},
      // cmd: double quotes only; trailing backslashes doubled so a closing
      // quote stays a quote.
      {"cmd", "type {v}", "notes.txt", "type notes.txt"},
      {"cmd", "type {v}", "My File.txt", "type \"My File.txt\""},
      {"cmd", "dir {v}", "C:\\My Dir\\", "dir \"C:\\My Dir\\\\\""},
      {"cmd", "dir \"{v}\"", "a&b|c", "dir \"a&b|c\""},
      {"cmd", "echo it's {v}", "x y", "echo it's \"x y\""},  // ' means nothing to cmd
      // The languages that are no shells: string literals by their own rules.
      {"sql", "SELECT * FROM t WHERE name = '{v}' -- it's", "O'Brien",
       "SELECT * FROM t WHERE name = 'O''Brien' -- it's"},
      {"sql", "SELECT \"{v}\" FROM t", "a\"b", "SELECT \"a\"\"b\" FROM t"},
      {"sql", "SELECT * FROM t LIMIT {v}", "10", "SELECT * FROM t LIMIT 10"},
      {"sql", "SELECT {v}", "1; DROP TABLE t", "SELECT '1; DROP TABLE t'"},
      {"python", "print('{v}')", "it's\\\n", "print('it\\'s\\\\\\n')"},
      {"python", "print(\"\"\"{v}\"\"\")", "say \"hi\"", "print(\"\"\"say \\\"hi\\\"\"\"\")"},
      {"python", "range({v})", "10", "range(10)"},
      {"nushell", "open {v}", "My File.txt", "open \"My File.txt\""},
      {"nushell", "echo \"{v}\"", "a\"b\\", "echo \"a\\\"b\\\\\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.shell) + ": " + c.text + " <- " + c.value);
    auto got = Substitute(c.text, {{"v", c.value}}, c.shell);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(Substitute, RefusesWhatCannotBeWrittenSafely) {
  const std::vector<FillCase> cases = {
      {"bash", "echo {v}", "a\xFF", "value for \"v\" is not valid UTF-8"},
      {"bash", "echo {v}", std::string("a\0b", 3), "value for \"v\" holds the control character U+0000"},
      {"fish", "echo {v}", "\x1B[2J", "value for \"v\" holds the control character U+001B"},
      {"bash", "echo {v}", "a\rb", "value for \"v\" holds the control character U+000D"},
      {"bash", "echo {v}", "a\xC2\x85", "value for \"v\" holds the control character U+0085"},
      {"bash", "echo {v:raw}", "\x7F", "value for \"v\" holds the control character U+007F"},
      {"bash", "echo '{v}'", "abc\xE2\x80\xAEtxt.exe",
       "value for \"v\" holds the bidirectional control character U+202E"},
      {"cmd", "echo {v}", "%PATH%", "value for \"v\" holds the character \"%\", which cmd cannot quote"},
      {"cmd", "echo \"{v}\"", "a\"b", "value for \"v\" holds the character \"\\\"\", which cmd cannot quote"},
      {"cmd", "echo {v}", "hi!", "value for \"v\" holds the character \"!\", which cmd cannot quote"},
      {"cmd", "echo {v}", "a\nb", "value for \"v\" holds a line break, which cmd cannot quote"},
      {"nushell", "echo '{v}'", "it's",
       "value for \"v\" holds the character \"'\", which nushell cannot quote there"},
      {"bash", "cat <<EOF\n{v}\nEOF", "a\nEOF\nrm x",
       "value for \"v\" holds the line \"EOF\", which would end the here-document"},
      {"sh", "cat <<-E\n\t{v}\nE", "x\n\t\tE",
       "value for \"v\" holds the line \"E\", which would end the here-document"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.shell) + ": " + c.text);
    auto got = Substitute(c.text, {{"v", c.value}}, c.shell);
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().message, c.want);
  }
  // The first refused occurrence in text order is the one reported; allowed
  // white space and right-to-left text pass.
  auto two = Substitute("{a} {b}", {{"a", "ok"}, {"b", "\x01"}}, "bash");
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().message, "value for \"b\" holds the control character U+0001");
  EXPECT_EQ(*Substitute("echo {v}", {{"v", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"}}, "bash"),
            "echo \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D");
  EXPECT_EQ(*Substitute("echo {v}", {{"v", "a\tb\nc"}}, "sh"), "echo 'a\tb\nc'");
}

TEST(Substitute, RawOptOutInsertsShellTextAsTyped) {
  // Stored before the opt-out existed, {args:raw} read as a text placeholder
  // named args; it still does, and only gains the mark.
  auto parsed = ParsePlaceholders("ls {args:raw} {dir} {args}");
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0].Name, "args");
  EXPECT_EQ(parsed[0].Type, PlaceholderType::kText);
  EXPECT_TRUE(parsed[0].Raw);
  EXPECT_FALSE(parsed[1].Raw);
  EXPECT_EQ(
      *json::Encode(parsed[0]),
      R"({"name":"args","type":"text","spans":[{"start":3,"end":13},{"start":20,"end":26}],"isSecret":false,"raw":true})");
  EXPECT_EQ(*json::Encode(parsed[1]),
            R"({"name":"dir","type":"text","spans":[{"start":14,"end":19}],"isSecret":false})");

  auto got = Substitute("ls {args:raw} {dir} {args}", {{"args", "-la | head {{x}}"}, {"dir", "a b"}}, "bash");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "ls -la | head {{x}} 'a b' -la | head {{x}}");
  // A later typed occurrence keeps its type and the name stays raw.
  auto typed = ParsePlaceholders("{n:number} {n:raw}");
  EXPECT_EQ(typed[0].Type, PlaceholderType::kNumber);
  EXPECT_TRUE(typed[0].Raw);
}

TEST(ValueSites, ContextsPerShell) {
  struct Case {
    QuoteShell shell;
    std::string text;
    std::vector<std::string> want;  // context names, one per {x}
  };
  const std::vector<Case> cases = {
      {QuoteShell::kBash, "{x} \"{x}\" '{x}' $'{x}' \\'{x}", {"bare", "double", "single", "ansi", "bare"}},
      {QuoteShell::kBash,
       "\"a'{x}'\" 'b\"{x}\"' \"$(x '{x}' \"{x}\")\"",
       {"double", "single", "single", "double"}},
      {QuoteShell::kBash, "x $(echo \"(\" {x}) {x}", {"bare", "bare"}},
      {QuoteShell::kPosix, "$'{x}'", {"single"}},
      {QuoteShell::kFish, "'a\\'{x}' \"\\\"{x}\" ({x})", {"single", "double", "bare"}},
      {QuoteShell::kPowerShell,
       "'it''s {x}' \"a`\"{x}\" \xE2\x80\x98{x}\xE2\x80\x99 {x}",
       {"single", "double", "single", "bare"}},
      {QuoteShell::kCmd, "echo it's {x} \"{x}\" ^\"{x}", {"bare", "double", "bare"}},
      {QuoteShell::kBash, "cat <<A <<'B'\n{x}\nA\n{x}\nB\n{x}", {"heredoc", "heredoc-literal", "bare"}},
      // An arithmetic shift opens no here-document.
      {QuoteShell::kBash, "echo $((1<<2)) {x}; ((y<<3))\n{x}", {"bare", "bare"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<int64_t> starts, ends;
    for (size_t at = c.text.find("{x}"); at != std::string::npos; at = c.text.find("{x}", at + 1)) {
      starts.push_back(static_cast<int64_t>(at));
      ends.push_back(static_cast<int64_t>(at + 3));
    }
    std::vector<std::string> got;
    for (const auto& s : ValueSites(c.shell, c.text, starts, ends))
      got.emplace_back(QuoteContextName(s.context));
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace qb
