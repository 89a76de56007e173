/*
 * Appends JSON to a growing string and parses JSON text into Boost.JSON values. On the writing
 * side a stack holds one element count per open container; each key or value consults it first to
 * decide on a comma and line break, then appends its text. Containers must therefore be closed in
 * the reverse order of opening. On the parsing side both entry points share one set of parser
 * options and one wording of syntax errors, and they differ in how they treat text after the first
 * value.
 */
#include "base/json.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/serialize.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/text.hpp"

namespace qb::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendU(std::string& out, unsigned cp) {
  out += "\\u";
  out += kHex[(cp >> 12) & 0xf];
  out += kHex[(cp >> 8) & 0xf];
  out += kHex[(cp >> 4) & 0xf];
  out += kHex[cp & 0xf];
}

// Bytes that can be copied as they are: printable ASCII except " \ < > &.
struct SafeTable {
  bool safe[256] = {};
  constexpr SafeTable() {
    for (int c = 0x20; c < 0x80; ++c) safe[c] = true;
    safe[static_cast<int>('"')] = safe[static_cast<int>('\\')] = false;
    safe[static_cast<int>('<')] = safe[static_cast<int>('>')] = safe[static_cast<int>('&')] = false;
  }
};
constexpr SafeTable kSafe;

// Whether any of the eight bytes of w needs escaping: a control byte, a
// byte of a multi-byte sequence, the quote, the backslash, <, > or &.
// Texts are mostly plain ASCII, so they are read a word at a time until
// one does.
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;
// Nonzero exactly when v has a zero byte. A borrow can also mark a 0x01 byte above a zero one, so
// the result answers yes or no but does not locate the byte.
constexpr uint64_t hasZeroByte(uint64_t v) { return (v - kOnes) & ~v & kHighs; }
constexpr uint64_t hasByte(uint64_t w, unsigned char c) { return hasZeroByte(w ^ (kOnes * c)); }
constexpr bool wordNeedsEscape(uint64_t w) {
  // The first term finds bytes below 0x20: 0x0a - 0x20 wraps to 0xea, whose high bit is set, while
  // 'A' gives 0x21. This test must flag every byte that kSafe rejects, or the word loop would copy
  // it unescaped.
  return ((w - kOnes * 0x20) & ~w & kHighs) | (w & kHighs) | hasByte(w, '"') | hasByte(w, '\\') |
         hasByte(w, '<') | hasByte(w, '>') | hasByte(w, '&');
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    size_t start = i;
    // A flagged word is left to the byte loop below, which finds the exact stopping place and also
    // handles a tail shorter than eight bytes.
    for (uint64_t w; i + 8 <= n; i += 8) {
      std::memcpy(&w, s.data() + i, 8);
      if (wordNeedsEscape(w)) break;
    }
    while (i < n && kSafe.safe[static_cast<unsigned char>(s[i])]) ++i;
    out.append(s.data() + start, i - start);
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          appendU(out, c);
          break;  // other control bytes, < > &
      }
      ++i;
      continue;
    }
    size_t j = i;
    char32_t r = DecodeRune(s, j);
    // A genuine U+FFFD takes three bytes in UTF-8, so a width of one marks a malformed byte. The
    // genuine character is copied unchanged.
    if (r == kReplacementChar && j - i == 1) {
      out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      appendU(out, static_cast<unsigned>(r));
    } else {
      out.append(s.data() + i, j - i);
    }
    i = j;
  }
  out += '"';
}

bool AppendDouble(std::string& out, double d) {
  if (!std::isfinite(d)) return false;
  // Zero is below 1e-6 and would otherwise come out in exponent form.
  if (d == 0) {
    out += std::signbit(d) ? "-0" : "0";
    return true;
  }
  // Shortest digits that read back to d, then laid out in fixed notation
  // unless the magnitude is below 1e-6 or at least 1e21.
  char buf[64];
  // For 1234.5 this yields "1.2345e+03", which is split into the digits 12345 and the exponent 3.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool neg = sci.front() == '-';
  if (neg) sci.remove_prefix(1);
  size_t epos = sci.find('e');
  // At most 17 significant digits.
  char digitBuf[24];
  size_t nd = 0;
  for (char c : sci.substr(0, epos))
    if (c != '.') digitBuf[nd++] = c;
  const std::string_view digits(digitBuf, nd);
  std::string_view expText = sci.substr(epos + 1);
  // from_chars accepts no leading plus and would leave exp at 0.
  if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
  int exp = 0;
  std::from_chars(expText.data(), expText.data() + expText.size(), exp);
  double a = std::fabs(d);
  if (neg) out += '-';
  if (a < 1e-6 || a >= 1e21) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits.substr(1));
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, exp < 0 ? -exp : exp);
    out.append(eb, er.ptr);
    return true;
  }
  // 0.00015 has digits 15 and exp -4, so point is -3 and three zeros follow "0.". 1500 has digits
  // 15 and point 4, so two zeros are appended. 1234.5 also has point 4, which falls inside its
  // five digits.
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits.substr(0, static_cast<size_t>(point)));
    out += '.';
    out.append(digits.substr(static_cast<size_t>(point)));
  }
  return true;
}

void Writer::newline() {
  out_ += '\n';
  out_.append(counts_.size() * 2, ' ');
}

// Key() comes through here too, so an object counts its keys; the value after a key only clears
// afterKey_ and gets no comma.
void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_ += ',';
  if (pretty_) newline();
}

void Writer::open(char c) {
  // Must run before the push, so that the new container is counted in its parent and not in
  // itself.
  beforeValue();
  out_ += c;
  counts_.push_back(0);
}

// Needs an open container. The count is popped before newline() so that the bracket is indented
// like its parent's level; an empty container stays on one line.
void Writer::close(char c) {
  int n = counts_.back();
  counts_.pop_back();
  if (pretty_ && n > 0) newline();
  out_ += c;
}

void Writer::Key(std::string_view k) {
  beforeValue();
  AppendString(out_, k);
  out_ += pretty_ ? ": " : ":";
  afterKey_ = true;
}

void Writer::String(std::string_view s) {
  beforeValue();
  AppendString(out_, s);
}

void Writer::Int(int64_t i) {
  beforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
}

void Writer::Double(double d) {
  beforeValue();
  // AppendDouble adds nothing when it fails, so null keeps the text well formed while ok_ stays
  // false for the rest of the writer's life.
  if (!AppendDouble(out_, d)) {
    ok_ = false;
    out_ += "null";
  }
}

void Writer::Bool(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
}

void Writer::Null() {
  beforeValue();
  out_ += "null";
}

void Writer::Time(const Timestamp& t) {
  beforeValue();
  AppendString(out_, FormatTimestamp(t));
}

void Writer::Raw(std::string_view encoded) {
  // The text is neither checked nor re-indented, so it must be one complete value.
  beforeValue();
  out_ += encoded;
}

const char* KindName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
      return "integer";
    case boost::json::kind::double_:
      return "number";
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::object:
      return "object";
  }
  return "value";
}

void DecodeCtx::TypeError(const char* key, const boost::json::value& v, const char* expected) {
  // Later errors are dropped. An empty key, as DecodeValue passes for the top level, leaves out
  // the "into" part.
  if (!firstError.empty()) return;
  firstError =
      std::string("cannot decode ") + KindName(v) + (v.is_double() ? " " + boost::json::serialize(v) : "") +
      (key && *key ? std::string(" into \"") + key + "\"" : std::string()) + ": " + expected + " expected";
}

bool KeyMatchesFold(std::string_view a, std::string_view b) { return EqualFoldASCII(a, b); }

namespace {

Error syntaxError(std::string_view text, size_t at, const boost::system::error_code& ec) {
  if (at >= text.size() || ec == boost::json::error::incomplete) return Error{"unexpected end of JSON input"};
  return Error{"invalid JSON at byte " + std::to_string(at) + ": " + ec.message()};
}

boost::json::parse_options parseOptions() {
  boost::json::parse_options opt;
  // Nesting beyond this depth is a parse error; Boost.JSON's default limit is far lower.
  opt.max_depth = 10000;
  return opt;
}

}  // namespace

Result<boost::json::value> ParseDocument(std::string_view text) {
  boost::json::parser p({}, parseOptions());
  boost::system::error_code ec;
  // write_some does not treat text after the value as an error, and n is where it stopped. For "7
  // x" the loop below reports byte 2.
  size_t n = p.write_some(text.data(), text.size(), ec);
  if (ec) return std::unexpected(syntaxError(text, n, ec));
  // Only white space may follow the value.
  for (size_t i = n; i < text.size(); ++i) {
    char c = text[i];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
      return Err("invalid JSON at byte " + std::to_string(i) + ": text after the top-level value");
  }
  return p.release();
}

Result<boost::json::value> ParseFirst(std::string_view text) {
  boost::json::parser p({}, parseOptions());
  boost::system::error_code ec;
  size_t n = p.write_some(text.data(), text.size(), ec);
  if (ec) return std::unexpected(syntaxError(text, n, ec));
  return p.release();
}

}  // namespace qb::json
