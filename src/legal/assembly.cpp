// Document assembly: markers replaced by clause texts, fingerprints, the
// unfilled-placeholder scan, and the process-wide state built once.
#include <chrono>
#include <regex>
#include <set>

#include "base/crypto.hpp"
#include "legal/legal.hpp"

namespace qb::legal {

namespace {

// {{L-nn}}: exactly two ASCII digits, so {{L-1}} and {{L-100}} are left alone.
const std::regex& markerPattern() {
  static const std::regex re(R"(\{\{L-([0-9]{2})\}\})");
  return re;
}

// A bracketed upper-case label of at least three characters, e.g. [CONTACT].
const std::regex& placeholderPattern() {
  // The character class holds a space but no newline, so a label has to sit on one line.
  // Lower-case text in brackets, such as a Markdown link label, does not match.
  static const std::regex re(R"(\[[A-Z][A-Z0-9 _/\-]{2,}\])");
  return re;
}

std::string joinIDs(const std::vector<std::string>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ", ";
    out += ids[i];
  }
  return out;
}

Result<Timestamp> parseEffective(std::string_view s) {
  auto bad = [&](std::string_view why) {
    return Err("parsing date \"" + std::string(s) + "\": " + std::string(why));
  };
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return bad("want YYYY-MM-DD");
  int parts[3] = {0, 0, 0};
  const size_t starts[3] = {0, 5, 8}, lens[3] = {4, 2, 2};
  for (int k = 0; k < 3; ++k) {
    for (size_t i = starts[k]; i < starts[k] + lens[k]; ++i) {
      if (s[i] < '0' || s[i] > '9') return bad("want YYYY-MM-DD");
      parts[k] = parts[k] * 10 + (s[i] - '0');
    }
  }
  // Checked ahead of ok() so that the later failure can only mean the day: 2026-13-01 stops here,
  // while 2026-02-30 passes and is turned down by ok().
  if (parts[1] < 1 || parts[1] > 12) return bad("month out of range");
  std::chrono::year_month_day ymd{std::chrono::year(parts[0]), std::chrono::month(unsigned(parts[1])),
                                  std::chrono::day(unsigned(parts[2]))};
  if (!ymd.ok()) return bad("day out of range");
  auto days = std::chrono::sys_days(ymd).time_since_epoch();
  return Timestamp{std::chrono::duration_cast<std::chrono::nanoseconds>(days).count(), 0};
}

void collectPlaceholders(std::string_view text, std::set<std::string>& out) {
  // The match iterators point into this string, so it must be a named local that outlives the
  // loop.
  std::string scanned = WithoutVerbatim(text);
  for (std::sregex_iterator it(scanned.begin(), scanned.end(), placeholderPattern()), end; it != end; ++it)
    out.insert(it->str());
}

struct State {
  ClauseRegistry registry;
  Assembly assembly;
};

// Built on first use, exactly once even with several threads calling, and kept until exit, so
// references into it stay valid. Nothing run by the initialiser may call Registry(), Docs() or the
// one-argument substitute(): they come back here while the static is still being built. That is
// why Assemble takes the registry as a parameter, and why the registry is filled first.
const State& state() {
  static const State s = [] {
    State st;
    st.registry = BuildRegistry(Clauses());
    st.assembly = Assemble(DocList(), embeddedDocs(), st.registry);
    return st;
  }();
  return s;
}

}  // namespace

std::string Doc::Short() const { return SHA256.size() <= 12 ? SHA256 : SHA256.substr(0, 12); }

const std::vector<DocMeta>& DocList() {
  static const std::vector<DocMeta> list = {
      {"about", "About Quillbox", "about.md", "1.1.0", "2026-09-15"},
      {"safety", "Safety notes", "safety.md", "1.0.0", "2026-09-15"},
      {"privacy", "Privacy notice", "privacy.md", "1.1.0", "2026-09-15"},
      {"eula", "End User Licence Agreement", "eula.md", "1.0.0", "2026-09-15"},
      {"licenses", "Licences", "licenses.md", "1.0.0", "2026-09-15"},
      {"imprint", "Imprint", "imprint.md", "1.0.0", "2026-09-15"},
  };
  return list;
}

ClauseRegistry BuildRegistry(std::span<const Clause> clauses) {
  ClauseRegistry reg;
  // With duplicate IDs the last clause wins.
  for (const auto& c : clauses) reg.insert_or_assign(c.ID, c);
  return reg;
}

// Copies the stretches between markers and puts clause texts in their place: "A {{L-07}} B" yields
// "A ", the text of L-07, then " B". The scan runs over the input only, so a marker inside a
// clause text is not expanded.
Result<Substituted> substitute(std::string_view text, const ClauseRegistry& reg) {
  Substituted out;
  // A set, so a clause cited twice is listed once and the IDs come out sorted.
  std::set<ClauseID> used;
  std::vector<std::string> unknown;
  auto last = text.begin();
  for (std::cregex_iterator it(text.begin(), text.end(), markerPattern()), end; it != end; ++it) {
    const auto& m = *it;
    std::string id = "L-" + m[1].str();
    auto c = reg.find(id);
    if (c == reg.end()) {
      unknown.push_back(std::move(id));
      continue;  // the marker stays where it is
    }
    out.text.append(last, m[0].first);
    out.text += c->second.Text;
    last = m[0].second;
    used.insert(std::move(id));
  }
  // Raised after the whole scan, so one error names every unknown marker, repeats included; the
  // partial text is dropped.
  if (!unknown.empty()) return Err("unknown clause marker(s): " + joinIDs(unknown));
  out.text.append(last, text.end());
  out.used.assign(used.begin(), used.end());
  return out;
}

Result<Substituted> substitute(std::string_view text) { return substitute(text, Registry()); }

// Documents keep the order of the list. The first failure ends the loop, leaving the documents
// before it in docs with loadErr set, so a caller must check the error to know the set is
// complete.
Assembly Assemble(std::span<const DocMeta> list, const FileSet& files, const ClauseRegistry& reg) {
  Assembly a;
  for (const auto& meta : list) {
    // A pointer tells a missing file (null) from one that is present but empty.
    const std::string_view* body = nullptr;
    for (const auto& [name, bytes] : files) {
      if (name == meta.file) {
        body = &bytes;
        break;
      }
    }
    if (!body) {
      a.loadErr = Error{"legal: reading " + meta.file + ": open docs/" + meta.file + ": file does not exist"};
      break;
    }
    auto effective = parseEffective(meta.effective);
    if (!effective) {
      a.loadErr = Error{"legal: bad effective date on " + meta.id + ": " + effective.error().message};
      break;
    }
    auto sub = substitute(*body, reg);
    if (!sub) {
      a.loadErr = Error{"legal: " + meta.id + ": " + sub.error().message};
      break;
    }
    Doc d;
    d.ID = meta.id;
    d.Title = meta.title;
    d.Version = meta.version;
    d.Effective = *effective;
    // Hashed after substitution, so a changed clause text changes the fingerprint of each document
    // citing it. Must come before the move below empties the text.
    d.SHA256 = Sha256Hex(sub->text);
    d.Markdown = std::move(sub->text);
    d.Clauses = std::move(sub->used);
    a.docs.push_back(std::move(d));
  }
  return a;
}

// Overwrites verbatim blocks with spaces, marker lines included, and keeps newlines, so length and
// offsets match the input. An unclosed block runs to the end of the text.
std::string WithoutVerbatim(std::string_view text) {
  std::string out(text);
  bool inside = false;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t eol = out.find('\n', pos);
    if (eol == std::string::npos) eol = out.size();
    std::string_view line(out.data() + pos, eol - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Taken before the state changes, so the end marker's own line is blanked too.
    bool blank = inside;
    if (!inside && line == kVerbatimBegin) {
      inside = true;
      blank = true;
    } else if (inside && line == kVerbatimEnd) {
      inside = false;
    }
    if (blank) {
      for (size_t i = pos; i < eol; ++i) out[i] = ' ';
    }
    pos = eol + 1;
  }
  return out;
}

std::vector<std::string> FindPlaceholders(std::span<const Doc> docs, std::span<const Clause> clauses) {
  std::set<std::string> found;
  for (const auto& d : docs) collectPlaceholders(d.Markdown, found);
  // Clauses are scanned on their own as well, which catches labels in a clause that no document
  // cites.
  for (const auto& c : clauses) collectPlaceholders(c.Text, found);
  return {found.begin(), found.end()};
}

std::vector<std::string> RemainingPlaceholders() { return FindPlaceholders(Docs(), Clauses()); }

const ClauseRegistry& Registry() { return state().registry; }
const std::vector<Doc>& Docs() { return state().assembly.docs; }
const std::optional<Error>& LoadError() { return state().assembly.loadErr; }

// Null for an unknown ID, and also for a listed document that assembly never reached.
const Doc* DocByID(std::string_view id) {
  for (const auto& d : Docs())
    if (d.ID == id) return &d;
  return nullptr;
}

// An unknown ID gives an empty view, the same as a clause with empty text.
std::string_view ClauseText(std::string_view id) {
  const auto& reg = Registry();
  auto it = reg.find(id);
  return it == reg.end() ? std::string_view{} : std::string_view(it->second.Text);
}

}  // namespace qb::legal
