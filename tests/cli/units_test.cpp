#include <gtest/gtest.h>

#include "cli/internal.hpp"

namespace qb::cli {
namespace {

std::vector<Key> decode(const std::vector<std::string>& reads, bool flush = true) {
  KeyDecoder d;
  std::vector<Key> out;
  for (const auto& r : reads) {
    d.Feed(r);
    while (auto k = d.Next()) out.push_back(*k);
  }
  if (flush)
    for (auto& k : d.Flush()) out.push_back(k);
  return out;
}

TEST(Keys, SequencesControlsAndText) {
  struct Case {
    std::vector<std::string> reads;
    std::vector<Key::Kind> kinds;
  };
  const std::vector<Case> cases = {
      {{"\x1b[A\x1b[B\x1bOA\x1bOB"}, {Key::Up, Key::Down, Key::Up, Key::Down}},
      {{"\x1b[5~\x1b[6~\x1b[H\x1b[4~\x1b[3~"},
       {Key::PageUp, Key::PageDown, Key::Home, Key::End, Key::Delete}},
      {{"\x0e\x10\r\x7f\x03\x07\x15\x17"},
       {Key::Down, Key::Up, Key::Enter, Key::Backspace, Key::CtrlC, Key::Escape, Key::KillLine,
        Key::KillWord}},
      // A sequence split across reads is still one key.
      {{"\x1b", "[", "B"}, {Key::Down}},
      {{"\x1b[1;5", "C"}, {Key::WordRight}},
      // Alt keys arrive as Escape and the key: the word keys, never a lone Escape.
      {{"\x1b"
        "b\x1b"
        "f\x1b"
        "d\x1b\x7f\x1bx"},
       {Key::WordLeft, Key::WordRight, Key::KillWordAhead, Key::KillWordBack, Key::Other}},
      {{"\n\x0b\x19\x1f"}, {Key::Down, Key::KillToEnd, Key::Yank, Key::Preview}},
      // A lone Escape is known only when nothing follows it.
      {{"\x1b"}, {Key::Escape}},
      {{"\x1b\x1b"}, {Key::Escape, Key::Escape}},
  };
  for (const auto& c : cases) {
    auto keys = decode(c.reads);
    std::vector<Key::Kind> kinds;
    for (auto& k : keys) kinds.push_back(k.kind);
    EXPECT_EQ(kinds, c.kinds) << ::testing::PrintToString(c.reads);
  }
}

TEST(Keys, TextKeepsCharactersWholeAndPasteCannotPick) {
  // "é" split between two reads arrives as one character.
  auto keys = decode({"caf\xc3", "\xa9"});
  std::string text;
  for (auto& k : keys) {
    ASSERT_EQ(k.kind, Key::Text);
    text += k.text;
  }
  EXPECT_EQ(text, "caf\xc3\xa9");

  // A pasted line break becomes a space instead of an Enter; escape bytes in
  // the paste are neutralised.
  keys = decode({"\x1b[200~git log\n", "--oneline\x1b[31m\x1b[20", "1~\r"});
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].kind, Key::Text);
  EXPECT_EQ(keys[0].text, "git log --oneline [31m");
  EXPECT_EQ(keys[1].kind, Key::Enter);
}

TEST(Text, WidthAndFit) {
  struct Case {
    std::string text;
    int width;  // columns the text takes
  };
  const std::vector<Case> widths = {
      {"abc", 3},
      {"日本語", 6},
      {"cafe\xcc\x81", 4},         // e + combining acute
      {"\xf0\x9f\x9a\x80 go", 5},  // rocket emoji is wide
      {"a\xe2\x80\x8b"
       "b",
       2},                  // zero width space
      {"\xef\xbc\xa1", 2},  // full-width A
  };
  for (const auto& c : widths) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;

  struct FitCase {
    std::string text;
    int width;
    std::string want;
  };
  const std::vector<FitCase> fits = {
      {"abcdef", 6, "abcdef"},
      {"abcdef", 4, "abc\u2026"},
      // A wide character that would straddle the edge is left out whole.
      {"ab日本", 4, "ab\u2026"},
      {"日本語", 5, "日本\u2026"},
      // Marks stay with the character they belong to.
      {"e\xcc\x81"
       "e\xcc\x81"
       "e\xcc\x81",
       3,
       "e\xcc\x81"
       "e\xcc\x81"
       "e\xcc\x81"},
      {"e\xcc\x81"
       "e\xcc\x81"
       "e\xcc\x81",
       2, "e\xcc\x81\u2026"},
      {"abc", 0, ""},
  };
  for (const auto& c : fits) {
    EXPECT_EQ(Fit(c.text, c.width), c.want) << c.text << " in " << c.width;
    EXPECT_LE(DisplayWidth(Fit(c.text, c.width)), c.width);
  }
}

TEST(Text, StoredTextCannotDriveTheTerminal) {
  EXPECT_EQ(Printable("ls\x1b[2J\xc2\x9b"
                      "31m\tx\ny",
                      true),
            "ls [2J 31m x");
  EXPECT_EQ(Printable("\x9b", true), "\ufffd");  // a stray byte is no control either
  EXPECT_EQ(Printable("a\nb", false), "a b");
}

TEST(Text, Numbers) {
  for (const char* yes : {"0", "22", "-3", "+7", "1.5", ".5", "10."}) EXPECT_TRUE(IsNumberText(yes)) << yes;
  for (const char* no : {"", "-", ".", "1e5", "12a", " 1", "1,5", "0x10"})
    EXPECT_FALSE(IsNumberText(no)) << no;
}

TEST(Shells, SnippetsQuoteTheProgramPath) {
  const std::string exe = "/opt/it's here/quillbox";
  auto bash = ShellSnippet("bash", exe);
  ASSERT_TRUE(bash);
  EXPECT_NE(bash->find("'/opt/it'\\''s here/quillbox' find -- \"$READLINE_LINE\""), std::string::npos)
      << *bash;
  auto fish = ShellSnippet("fish", exe);
  ASSERT_TRUE(fish);
  EXPECT_NE(fish->find("'/opt/it\\'s here/quillbox' find -- (commandline)"), std::string::npos) << *fish;
  ASSERT_TRUE(ShellSnippet("zsh", exe));
  EXPECT_FALSE(ShellSnippet("tcsh", exe));
  EXPECT_EQ(ShellQuote("a\\b", true), "'a\\\\b'");
  EXPECT_EQ(ShellQuote("a\\b", false), "'a\\b'");
}

}  // namespace
}  // namespace qb::cli
