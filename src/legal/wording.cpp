// The wording check: terms these texts must not use to describe the program
// (they would promise protection it does not give), and the exact passages
// where such a word is used legitimately, mostly to say what the program is
// not. Nothing in the running program consults the matchers; tests apply them
// to the documents, the clauses and the page.
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "legal/legal.hpp"

namespace qb::legal {

namespace {

// Quotes s for an ICU pattern. \Q...\E cannot carry "\E" itself, so that pair
// is closed and written as an escaped backslash and letter.
std::string quoteLiteral(std::string_view s) {
  std::string out = "\\Q";
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'E') {
      out += "\\E\\\\E\\Q";
      ++i;
    } else {
      out += s[i];
    }
  }
  out += "\\E";
  return out;
}

std::unique_ptr<icu::RegexPattern> compile(const std::string& pattern, uint32_t flags) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError perr;
  std::unique_ptr<icu::RegexPattern> p(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), flags, perr, status));
  if (U_FAILURE(status)) return nullptr;  // only quoted literals go in, so this does not happen
  return p;
}

struct Matchers {
  std::vector<std::pair<std::string, std::unique_ptr<icu::RegexPattern>>> banned;  // BannedTerms order
  std::vector<std::unique_ptr<icu::RegexPattern>> allowed;                         // Allowed order
};

const Matchers& matchers() {
  static const Matchers m = [] {
    Matchers out;
    for (const auto& term : BannedTerms())
      out.banned.emplace_back(term, compile("\\b" + quoteLiteral(term) + "\\b", UREGEX_CASE_INSENSITIVE));
    for (const auto& phrase : Allowed()) {
      std::string pattern;
      size_t i = 0;
      while (i < phrase.size()) {
        while (i < phrase.size() && std::isspace(static_cast<unsigned char>(phrase[i]))) ++i;
        size_t start = i;
        while (i < phrase.size() && !std::isspace(static_cast<unsigned char>(phrase[i]))) ++i;
        if (i == start) break;
        if (!pattern.empty()) pattern += "\\s+";
        pattern += quoteLiteral(phrase.substr(start, i - start));
      }
      out.allowed.push_back(compile(pattern, 0));
    }
    return out;
  }();
  return m;
}

struct Span {
  int32_t start, end;
};

std::vector<Span> matchesOf(const icu::RegexPattern* p, const icu::UnicodeString& text) {
  std::vector<Span> spans;
  if (!p) return spans;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(p->matcher(text, status));
  if (U_FAILURE(status)) return spans;
  while (m->find(status) && U_SUCCESS(status)) {
    int32_t s = m->start(status), e = m->end(status);
    spans.push_back({s, e});
  }
  return spans;
}

std::string utf8Of(const icu::UnicodeString& text, int32_t start, int32_t end) {
  std::string out;
  text.tempSubStringBetween(start, end).toUTF8String(out);
  return out;
}

}  // namespace

const std::vector<std::string>& BannedTerms() {
  static const std::vector<std::string> terms = {
      "secure",      "securely",     "security",   "encrypted",      "encryption",       "protected",
      "protection",  "safe",         "safety",     "private",        "bank-grade",       "military-grade",
      "hardened",    "tamper-proof", "unhackable", "zero-knowledge", "end-to-end",       "anonymous",
      "untraceable", "vault-grade",  "locked",     "keychain",       "password manager",
  };
  return terms;
}

const std::vector<std::string>& Allowed() {
  static const std::vector<std::string> phrases = {
      // clause texts
      "The vault file is not encrypted, and exports are plain text.",
      "not a claim of cryptographic protection",
      "Export files are plain, unencrypted JSON that anyone holding them can read.",
      // documents
      "Exports are plain text, not encrypted",
      "Safety notes",
      "# Safety notes",
      "Please read these safety notes once before you rely on quillbox.",
      "No typeface is distributed with quillbox",
      "the page only names fonts that are already installed on your system",
      "the protection of mandatory consumer law",
      // the page's clipboard operation
      "window.isSecureContext",
      "navigator.clipboard && window.isSecureContext",
      // the label a template would carry before its vulnerability contact is filled in
      "[SECURITY CONTACT]",
  };
  return phrases;
}

std::vector<WordingViolation> CheckWording(std::string_view text) {
  const Matchers& m = matchers();
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  std::vector<Span> excused;
  for (const auto& p : m.allowed) {
    auto spans = matchesOf(p.get(), u);
    excused.insert(excused.end(), spans.begin(), spans.end());
  }
  std::vector<WordingViolation> out;
  for (const auto& [term, p] : m.banned) {
    for (const Span& s : matchesOf(p.get(), u)) {
      bool inside = false;
      for (const Span& a : excused) {
        if (a.start <= s.start && s.end <= a.end) {
          inside = true;
          break;
        }
      }
      if (inside) continue;
      constexpr int32_t kContext = 40;  // UTF-16 units either side, for the report
      int32_t from = s.start > kContext ? s.start - kContext : 0;
      int32_t to = std::min(u.length(), s.end + kContext);
      out.push_back({term, utf8Of(u, s.start, s.end), utf8Of(u, from, to)});
    }
  }
  return out;
}

}  // namespace qb::legal
