// The one normal form every search comparison uses: lower case, with the
// common accented Latin letters reduced to their base letter, and the split
// of text into index terms. Everything here is pure and thread-safe.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// Number of accented letters the fold table reduces (19 base letters).
inline constexpr std::size_t kDiacriticFoldCount = 88;

// Lower-cases r (simple mapping) and reduces the accented letters of the
// fold table to their base letter. Other letters are only lower-cased.
char32_t foldRune(char32_t r);

// foldRune of every code point; nothing is removed or merged. Invalid UTF-8
// bytes come out as U+FFFD.
std::string FoldText(std::string_view s);
// FoldText into out, reusing its space (for loops that fold many texts).
void FoldInto(std::string_view s, std::string& out);

// Letters (category L), decimal digits (Nd) and the joiners "-_.:/@".
bool isTokenRune(char32_t r);

// Runs of token runes, each folded; tokens in order, duplicates kept.
std::vector<std::string> Tokenize(std::string_view s);

// Allocation-free form of Tokenize for hot loops: calls fn(std::string_view)
// once per token. The view is only valid during the call.
template <class Fn>
void ForEachToken(std::string_view s, Fn&& fn);

namespace detail {
// IsSpace (the White_Space property) without a property lookup for ASCII,
// where it is tab to carriage return and the space.
bool isSpaceRune(char32_t r);
// Appends foldRune(r) to out as UTF-8.
void appendFolded(std::string& out, char32_t r);
char32_t decodeAt(std::string_view s, std::size_t& i);

// ASCII, where most text lives, by table: the folded byte, and whether the
// byte joins a token.
struct AsciiTables {
  char folded[128];
  bool token[128];
};
constexpr AsciiTables makeAsciiTables() {
  AsciiTables t{};
  for (int c = 0; c < 128; ++c) {
    t.folded[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    t.token[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '.' || c == ':' || c == '/' || c == '@';
  }
  return t;
}
inline constexpr AsciiTables kAscii = makeAsciiTables();

// Folds the code point at s[i] onto out and steps i past it; an ASCII
// byte goes by table.
inline void foldNext(std::string_view s, std::size_t& i, std::string& out) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    out.push_back(kAscii.folded[c]);
    ++i;
  } else {
    appendFolded(out, decodeAt(s, i));
  }
}
}  // namespace detail

template <class Fn>
void ForEachToken(std::string_view s, Fn&& fn) {
  std::string tok;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    bool joins;
    if (c < 0x80) {
      ++i;
      joins = detail::kAscii.token[c];
      if (joins) tok.push_back(detail::kAscii.folded[c]);
    } else {
      char32_t r = detail::decodeAt(s, i);
      joins = isTokenRune(r);
      if (joins) detail::appendFolded(tok, r);
    }
    if (!joins && !tok.empty()) {
      fn(std::string_view(tok));
      tok.clear();
    }
  }
  if (!tok.empty()) fn(std::string_view(tok));
}

}  // namespace qb
