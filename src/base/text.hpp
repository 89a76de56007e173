// UTF-8 decoding, Unicode character data (ICU) and text quoting.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the code point at s[i] and advances i. An invalid or truncated
// sequence yields U+FFFD and advances by exactly one byte.
char32_t DecodeRune(std::string_view s, size_t& i);
void AppendUTF8(std::string& out, char32_t r);
bool ValidUTF8(std::string_view s);
std::vector<char32_t> ToRunes(std::string_view s);  // via DecodeRune
std::string FromRunes(const std::u32string& runes);

// Unicode character data.
bool IsLetter(char32_t r);      // general category L*
bool IsDigit(char32_t r);       // general category Nd
bool IsNumber(char32_t r);      // general category N*
bool IsSpace(char32_t r);       // White_Space property
bool IsPrint(char32_t r);       // letters, marks, numbers, punctuation, symbols and U+0020
char32_t ToLower(char32_t r);   // simple (one-to-one) lower-case mapping
char32_t FoldCase(char32_t r);  // simple case folding

// Whole-text helpers built on the above.
std::string TrimSpace(std::string_view s);                 // strips Unicode white space at both ends
std::vector<std::string_view> Fields(std::string_view s);  // split at runs of Unicode white space
std::string ToLowerText(std::string_view s);               // ToLower of every code point
std::string CaseFoldText(std::string_view s);              // FoldCase of every code point
bool EqualFold(std::string_view a, std::string_view b);    // equal under simple case folding
bool IsBlank(std::string_view s);                          // empty or only Unicode white space

// Equal when ASCII letters are compared without case and every other byte
// exactly: for protocol tokens and keys, where Unicode folding would be wrong
// (and slower). Inline because header and key matching call it per field.
inline bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A signed 64-bit decimal: an optional '+' or '-', then ASCII digits only;
// nothing for anything else, an empty text or a value out of range.
std::optional<int64_t> ParseInt64(std::string_view s);

// A system error text in the lower case our messages use ("no such file"),
// leaving a leading acronym ("RPC struct is bad") alone.
std::string LowerInitial(std::string s);

// Quoted for messages: double quotes, \" \\ \a \b \f \n \r \t \v, other control bytes
// and invalid UTF-8 bytes as \xNN, non-printable code points as \uNNNN or
// \UNNNNNNNN, printable text as is.
std::string Quote(std::string_view s);

}  // namespace qb
