#include "search/fold.hpp"

#include <array>
#include <cstdint>

#include "base/text.hpp"

namespace qb {
namespace {

// The accented letters reduced by foldRune, grouped by base letter. Every
// key lies in U+00E0..U+017E, so the map is a small direct-indexed table.
struct FoldRow {
  char32_t base;
  std::u32string_view accented;
};

constexpr std::array<FoldRow, 19> kFoldRows{{
    {U'a', U"àáâãäåāăą"},  {U'c', U"çćĉċč"},     {U'd', U"ďđ"},  {U'e', U"èéêëēĕėęě"}, {U'g', U"ĝğġģ"},
    {U'h', U"ĥħ"},         {U'i', U"ìíîïĩīĭįı"}, {U'j', U"ĵ"},   {U'k', U"ķ"},         {U'l', U"ĺļľłŀ"},
    {U'n', U"ñńņňŉ"},      {U'o', U"òóôõöøōŏő"}, {U'r', U"ŕŗř"}, {U's', U"śŝşš"},      {U't', U"ţťŧ"},
    {U'u', U"ùúûüũūŭůűų"}, {U'w', U"ŵ"},         {U'y', U"ýÿŷ"}, {U'z', U"źżž"},
}};

constexpr char32_t kFoldLo = 0x00E0;
constexpr char32_t kFoldHi = 0x017F;  // exclusive

struct FoldTable {
  std::array<char32_t, kFoldHi - kFoldLo> base{};
  std::size_t count = 0;
};

// buildFolds: every accented letter maps to its base letter.
constexpr FoldTable buildFolds() {
  FoldTable t;
  for (const auto& row : kFoldRows) {
    for (char32_t r : row.accented) {
      t.base[r - kFoldLo] = row.base;
      ++t.count;
    }
  }
  return t;
}

constexpr FoldTable kFolds = buildFolds();
static_assert(kFolds.count == kDiacriticFoldCount);

}  // namespace

char32_t foldRune(char32_t r) {
  if (r < 0x80) {
    return (r >= U'A' && r <= U'Z') ? r + (U'a' - U'A') : r;
  }
  char32_t lower = ToLower(r);
  if (lower >= kFoldLo && lower < kFoldHi) {
    char32_t b = kFolds.base[lower - kFoldLo];
    if (b != 0) return b;
  }
  return lower;
}

bool isTokenRune(char32_t r) {
  if (r < 0x80) {
    return (r >= U'a' && r <= U'z') || (r >= U'A' && r <= U'Z') || (r >= U'0' && r <= U'9') || r == U'-' ||
           r == U'_' || r == U'.' || r == U':' || r == U'/' || r == U'@';
  }
  // Above ASCII only letters and decimal digits join tokens (Latin-1 has no
  // Nd digits beyond 0-9, so superscripts stay out).
  return IsLetter(r) || IsDigit(r);
}

namespace detail {

bool isSpaceRune(char32_t r) { return r < 0x80 ? r == U' ' || (r >= U'\t' && r <= U'\r') : IsSpace(r); }

void appendFolded(std::string& out, char32_t r) {
  char32_t f = foldRune(r);
  if (f < 0x80) {
    out.push_back(static_cast<char>(f));
  } else {
    AppendUTF8(out, f);
  }
}

char32_t decodeAt(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  return DecodeRune(s, i);
}

}  // namespace detail

std::string FoldText(std::string_view s) {
  std::string out;
  FoldInto(s, out);
  return out;
}

void FoldInto(std::string_view s, std::string& out) {
  // The leading ASCII run (usually the whole text) keeps its length: copy
  // it and fold in place.
  std::size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  out.assign(s.substr(0, i));
  for (char& c : out) c = detail::kAscii.folded[static_cast<unsigned char>(c)];
  if (i == s.size()) return;
  out.reserve(s.size() + 8);
  while (i < s.size()) detail::foldNext(s, i, out);
}

std::vector<std::string> Tokenize(std::string_view s) {
  std::vector<std::string> out;
  ForEachToken(s, [&](std::string_view t) { out.emplace_back(t); });
  return out;
}

}  // namespace qb
