// Display width of terminal text, and text made safe to draw.
#include <unicode/uchar.h>

#include "base/text.hpp"
#include "cli/internal.hpp"

namespace qb::cli {

int RuneWidth(char32_t r) {
  // Plain ASCII needs no character data (and so no ICU data loaded).
  if (r >= 0x20 && r < 0x7F) return 1;
  if (r == 0) return 0;
  const UChar32 c = static_cast<UChar32>(r);
  const int8_t cat = u_charType(c);
  if (cat == U_NON_SPACING_MARK || cat == U_ENCLOSING_MARK || cat == U_FORMAT_CHAR) return 0;
  if (r == 0x200B || (r >= 0x1160 && r <= 0x11FF)) return 0;  // zero width space, Hangul medial jamo
  const int ea = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  if (ea == U_EA_WIDE || ea == U_EA_FULLWIDTH) return 2;
  if (u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION)) return 2;
  return 1;
}

int DisplayWidth(std::string_view s) {
  int w = 0;
  for (size_t i = 0; i < s.size();) w += RuneWidth(DecodeRune(s, i));
  return w;
}

std::string Printable(std::string_view s, bool firstLine) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t r = DecodeRune(s, i);
    if (r == '\n' && firstLine) break;
    if (r < 0x20 || r == 0x7F || (r >= 0x80 && r < 0xA0)) r = ' ';
    AppendUTF8(out, r);
  }
  return out;
}

std::string Fit(std::string_view s, int width, bool ellipsis) {
  if (width <= 0) return "";
  if (DisplayWidth(s) <= width) return std::string(s);
  const int room = ellipsis ? width - 1 : width;
  std::string out;
  int used = 0;
  // Zero-width marks after the last character that fits are kept with it;
  // the first character that does not fit ends the text, marks and all.
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    int w = RuneWidth(DecodeRune(s, i));
    if (used + w > room) break;
    out.append(s.substr(at, i - at));
    used += w;
  }
  if (ellipsis) out += "\u2026";
  return out;
}

size_t PrevRune(std::string_view s, size_t i) {
  if (i == 0) return 0;
  --i;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

size_t NextRune(std::string_view s, size_t i) {
  if (i >= s.size()) return s.size();
  DecodeRune(s, i);
  return i;
}

bool IsNumberText(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  return digits > 0 && i == s.size();
}

}  // namespace qb::cli
