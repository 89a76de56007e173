// UTF-8 is decoded by hand (strict: no overlongs, no surrogates, nothing past
// U+10FFFF); everything about what a code point *is* comes from ICU, so the
// whole program agrees on one version of the Unicode data.
#include "base/text.hpp"

#include <unicode/uchar.h>

#include <charconv>
#include <limits>

namespace qb {

namespace {

constexpr char32_t kMaxRune = 0x10FFFF;

bool isCont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Gates every ICU lookup below and the encoder: surrogates U+D800 to U+DFFF lie inside the numeric
// range but are not characters UTF-8 may carry.
bool validRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

// Decodes at s[i]; width is the number of bytes consumed (1 for an invalid byte).
char32_t decode(std::string_view s, size_t i, size_t& width) {
  // Set before any check, so each early return consumes one byte and callers' loops always move
  // on; only a fully checked sequence raises it to n.
  width = 1;
  if (i >= s.size()) return kReplacementChar;
  unsigned char b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return b0;
  size_t n;
  // Narrowing the second byte is enough to reject bad values early: E0 9F BF would give U+07FF,
  // which fits in two bytes, so after E0 the range starts at A0.
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t r;
  // C0 and C1 are left out because they could only spell values below 0x80 (C1 BF would be 0x7F).
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    r = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return kReplacementChar;
  }
  // Must come before the reads of s[i + 1] and beyond, which rely on the whole sequence lying
  // inside s.
  if (i + n > s.size()) return kReplacementChar;
  unsigned char b1 = static_cast<unsigned char>(s[i + 1]);
  if (b1 < lo || b1 > hi) return kReplacementChar;
  // Each continuation byte adds six low bits: E2 82 AC starts as 2, becomes 0x82 here and 0x20AC
  // in the loop.
  r = (r << 6) | (b1 & 0x3F);
  for (size_t k = 2; k < n; ++k) {
    unsigned char b = static_cast<unsigned char>(s[i + k]);
    if (!isCont(b)) return kReplacementChar;
    r = (r << 6) | (b & 0x3F);
  }
  width = n;
  return r;
}

UChar32 icu(char32_t r) { return static_cast<UChar32>(r); }

// Decodes, maps and encodes again, so the result may differ in length from s; an invalid byte
// comes out as U+FFFD, three bytes for one.
template <class F>
std::string mapRunes(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) AppendUTF8(out, f(DecodeRune(s, i)));
  return out;
}

}  // namespace

char32_t DecodeRune(std::string_view s, size_t& i) {
  size_t width;
  char32_t r = decode(s, i, width);
  i += width;
  return r;
}

void AppendUTF8(std::string& out, char32_t r) {
  // Done before the length is chosen, so a surrogate or too large value is written as EF BF BD.
  if (!validRune(r)) r = kReplacementChar;
  if (r < 0x80) {
    out += char(r);
  } else if (r < 0x800) {
    out += char(0xC0 | (r >> 6));
    out += char(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += char(0xE0 | (r >> 12));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  } else {
    out += char(0xF0 | (r >> 18));
    out += char(0x80 | ((r >> 12) & 0x3F));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  }
}

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t width;
    // The width tells an error from a real U+FFFD in the text, which decodes to the same value but
    // is three bytes wide.
    if (decode(s, i, width) == kReplacementChar && width == 1) return false;
    i += width;
  }
  return true;
}

std::vector<char32_t> ToRunes(std::string_view s) {
  std::vector<char32_t> out;
  // A code point takes at least one byte, so the byte count is enough room.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(DecodeRune(s, i));
  return out;
}

std::string FromRunes(const std::u32string& runes) {
  std::string out;
  out.reserve(runes.size());
  for (char32_t r : runes) AppendUTF8(out, r);
  return out;
}

// The macro turns the category into a single bit, so one AND tests all the letter categories
// together.
bool IsLetter(char32_t r) { return validRune(r) && (U_GET_GC_MASK(icu(r)) & U_GC_L_MASK) != 0; }

bool IsDigit(char32_t r) { return validRune(r) && u_charType(icu(r)) == U_DECIMAL_DIGIT_NUMBER; }

bool IsNumber(char32_t r) { return validRune(r) && (U_GET_GC_MASK(icu(r)) & U_GC_N_MASK) != 0; }

bool IsSpace(char32_t r) { return validRune(r) && u_isUWhiteSpace(icu(r)); }

bool IsPrint(char32_t r) {
  // U+0020 is a separator, which the mask leaves out; other separators such as U+00A0 thus count
  // as non-printable and Quote escapes them.
  if (r == U' ') return true;
  if (!validRune(r)) return false;
  constexpr uint32_t kPrintable = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return (U_GET_GC_MASK(icu(r)) & kPrintable) != 0;
}

char32_t ToLower(char32_t r) { return validRune(r) ? static_cast<char32_t>(u_tolower(icu(r))) : r; }

char32_t FoldCase(char32_t r) {
  return validRune(r) ? static_cast<char32_t>(u_foldCase(icu(r), U_FOLD_CASE_DEFAULT)) : r;
}

std::string TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t w;
    char32_t r = decode(s, start, w);
    if (!IsSpace(r)) break;
    start += w;
  }
  // Find the end by scanning forward: the last non-space rune's end.
  size_t end = start;
  // For "a b" with two trailing spaces, end goes to 1, then 3, and stays there; inner spaces are
  // kept, and all-space text leaves end at start.
  for (size_t i = start; i < s.size();) {
    size_t w;
    char32_t r = decode(s, i, w);
    i += w;
    if (!IsSpace(r)) end = i;
  }
  return std::string(s.substr(start, end - start));
}

// The fields are views into s, so its bytes must outlive them. Runs of space never produce empty
// fields.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  bool inField = false;
  for (size_t i = 0; i < s.size();) {
    size_t w;
    char32_t r = decode(s, i, w);
    if (IsSpace(r)) {
      if (inField) out.push_back(s.substr(start, i - start));
      inField = false;
    } else if (!inField) {
      inField = true;
      start = i;
    }
    i += w;
  }
  // A field that reaches the end of the text has no space after it to close it.
  if (inField) out.push_back(s.substr(start));
  return out;
}

std::string ToLowerText(std::string_view s) { return mapRunes(s, ToLower); }

std::string CaseFoldText(std::string_view s) { return mapRunes(s, FoldCase); }

bool IsBlank(std::string_view s) { return TrimSpace(s).empty(); }

std::optional<int64_t> ParseInt64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t mag = 0;
  // Parsing unsigned leaves room for the magnitude of the minimum, 2^63, and refuses a second sign
  // as in "+-5".
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
  // The pointer check refuses trailing text such as "12x".
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kMaxPos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (neg) {
    if (mag > kMaxPos + 1) return std::nullopt;
    // The minimum is returned directly because its magnitude does not fit in int64_t and so could
    // not be negated after the cast.
    return mag == kMaxPos + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(mag);
  }
  if (mag > kMaxPos) return std::nullopt;
  return static_cast<int64_t>(mag);
}

std::string LowerInitial(std::string s) {
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (!s.empty() && upper(s[0]) && !(s.size() > 1 && upper(s[1]))) s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// Lengths are not compared first, since equal text may differ in bytes: the Kelvin sign U+212A
// takes three and folds to the one-byte k.
bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (FoldCase(DecodeRune(a, i)) != FoldCase(DecodeRune(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  // Writes the lowest digits hex digits of v, highest first, keeping leading zeros: 7 with two
  // digits gives 07.
  auto hex = [&](char32_t v, int digits) {
    for (int k = digits - 1; k >= 0; --k) out += kHex[(v >> (4 * k)) & 0xF];
  };
  for (size_t i = 0; i < s.size();) {
    size_t w;
    char32_t r = decode(s, i, w);
    if (r == kReplacementChar && w == 1) {
      out += "\\x";
      // r is only U+FFFD here, so the byte itself is read from s, before i moves past it.
      hex(static_cast<unsigned char>(s[i]), 2);
      i += w;
      continue;
    }
    i += w;
    // Tested ahead of IsPrint, which accepts both characters and would let them through unescaped.
    if (r == U'"' || r == U'\\') {
      out += '\\';
      out += char(r);
      continue;
    }
    if (IsPrint(r)) {
      AppendUTF8(out, r);
      continue;
    }
    switch (r) {
      case U'\a':
        out += "\\a";
        break;
      case U'\b':
        out += "\\b";
        break;
      case U'\f':
        out += "\\f";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\v':
        out += "\\v";
        break;
      default:
        if (r < U' ' || r == 0x7F) {
          out += "\\x";
          hex(r, 2);
        } else if (r < 0x10000) {
          out += "\\u";
          hex(r, 4);
        } else {
          out += "\\U";
          hex(r, 8);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace qb
