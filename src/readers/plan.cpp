// Detection, the shared pieces of the readers, reading files and folders,
// and the preview of a plan against the vault.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/crypto.hpp"
#include "base/text.hpp"
#include "readers/internal.hpp"

namespace qb {

namespace fs = std::filesystem;
using namespace readers;

bool IsReadFormat(std::string_view f) {
  return std::find(std::begin(kReadFormats), std::end(kReadFormats), f) != std::end(kReadFormats);
}
bool IsHistoryFormat(std::string_view f) { return f == kFormatBash || f == kFormatZsh || f == kFormatFish; }

std::vector<std::string> DefaultTrivialCommands() {
  return {"ls",    "ll",   "la",     "l",       "cd", "pwd", "clear", "cls",
          "reset", "exit", "logout", "history", "fg", "bg",  "jobs"};
}

namespace readers {

Error At(int64_t line, int64_t column, std::string_view what) {
  return Error{"line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
               std::string(what)};
}

// Counts the characters that begin before byte i by passing over UTF-8 continuation bytes
// (10xxxxxx). For the bytes C3 A9 00 and i = 2, C3 raises the column to 2 and A9 is passed over,
// so the NUL is in column 2. An i beyond the line counts the whole line.
int64_t ColumnOf(std::string_view line, size_t i) {
  int64_t col = 1;
  for (size_t k = 0; k < i && k < line.size(); ++k)
    if ((static_cast<unsigned char>(line[k]) & 0xC0) != 0x80) ++col;
  return col;
}

std::string_view WithoutBOM(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return bytes;
}

Status CheckText(std::string_view bytes) {
  Lines lines(bytes);
  std::string_view line;
  while (lines.Next(line)) {
    // NUL is looked for first because it is valid UTF-8, so the check below would let it through.
    if (size_t nul = line.find('\0'); nul != std::string_view::npos)
      return std::unexpected(At(lines.Number(), ColumnOf(line, nul), "binary data: this is not a text file"));
    if (ValidUTF8(line)) continue;
    size_t i = 0;
    while (i < line.size()) {
      // DecodeRune moves i forward, so the start of the character is kept for the column and for
      // the comparison below. U+FFFD also marks a failed decode; a line that really contains that
      // character as EF BF BD must not be reported for it.
      size_t before = i;
      char32_t r = DecodeRune(line, i);
      if (r == 0xFFFD && !(line.substr(before, 3) == "\xEF\xBF\xBD"))
        return std::unexpected(At(lines.Number(), ColumnOf(line, before), "not valid UTF-8"));
    }
  }
  return {};
}

// A run of other characters only sets gap, and the '_' is written when the next kept character
// arrives, so runs at either end leave nothing. "(2 files)" gives "2_files" and then, because of
// the leading digit, "_2_files". The test is by byte, so a character outside ASCII counts as part
// of such a run.
std::string PlaceholderName(std::string_view raw) {
  std::string n;
  bool gap = false;
  for (char c : raw) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) {
      gap = !n.empty();
      continue;
    }
    if (gap) n += '_';
    gap = false;
    n += c;
  }
  if (n.empty()) return "value";
  if (!((n[0] >= 'a' && n[0] <= 'z') || (n[0] >= 'A' && n[0] <= 'Z') || n[0] == '_'))
    n.insert(n.begin(), '_');
  return n;
}

// Choices take precedence over a default: with both set, the default is neither written nor noted.
// The choices dev and prod for env give "{env:choice=dev|prod}". Notes are appended to what the
// caller already has, one a line.
std::string PlaceholderText(const Param& p, std::string& note) {
  auto addNote = [&](const std::string& s) { note += (note.empty() ? "" : "\n") + s; };
  if (!p.choices.empty()) {
    // One unsuitable choice rejects the whole list. A '|' would split the choice in two and a '}'
    // would end the placeholder early, so the complete list goes into the note and the placeholder
    // stays bare.
    bool fits = std::all_of(p.choices.begin(), p.choices.end(), [](const std::string& c) {
      return !c.empty() && c.find_first_of("|}\n") == std::string::npos;
    });
    if (fits) {
      std::string s = "{" + p.name + ":choice=";
      for (size_t i = 0; i < p.choices.size(); ++i) s += (i ? "|" : "") + p.choices[i];
      return s + "}";
    }
    std::string list;
    for (const auto& c : p.choices) list += (list.empty() ? "" : ", ") + c;
    addNote("{" + p.name + "} choices: " + list);
    return "{" + p.name + "}";
  }
  if (!p.defaultValue.empty()) {
    if (p.defaultValue.find('}') == std::string::npos && p.defaultValue.find('\n') == std::string::npos)
      return "{" + p.name + "=" + p.defaultValue + "}";
    addNote("{" + p.name + "} default: " + p.defaultValue);
  }
  return "{" + p.name + "}";
}

namespace {

bool nameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool nameChar(char c) { return nameStart(c) || (c >= '0' && c <= '9') || c == '-'; }

// name and def are views into the scanned text, so they are valid only as long as that text is.
// def is set but empty for "<name=>", and not set for "<name>".
struct AngleParam {
  size_t start = 0, end = 0;  // of "<...>"
  std::string_view name;
  std::optional<std::string_view> def;
};

// The parameter at text[i] == '<', if one starts there: <name> or, with
// defaults, <name=anything but a line break or '>'>. A '<' doubled or
// followed by anything else is shell syntax (a redirection, a here-doc).
std::optional<AngleParam> angleAt(std::string_view t, size_t i, bool withDefaults) {
  // Both characters of "<<EOF" are refused: the first is followed by '<', which starts no name,
  // and the second is preceded by one. "< file" fails on the space.
  if (i + 1 >= t.size() || !nameStart(t[i + 1]) || (i > 0 && t[i - 1] == '<')) return std::nullopt;
  size_t j = i + 1;
  while (j < t.size() && nameChar(t[j])) ++j;
  AngleParam p{i, 0, t.substr(i + 1, j - i - 1), std::nullopt};
  // Without withDefaults the '=' is left where it is, so the test for '>' below refuses the whole
  // parameter. With it, "<port=80>" has its '=' at index 5 and its '>' at 8, which gives the
  // default "80" and an end of 9.
  if (j < t.size() && t[j] == '=' && withDefaults) {
    size_t close = t.find_first_of(">\n", j + 1);
    if (close == std::string_view::npos || t[close] != '>') return std::nullopt;
    p.def = t.substr(j + 1, close - j - 1);
    j = close;
  }
  if (j >= t.size() || t[j] != '>') return std::nullopt;
  p.end = j + 1;
  return p;
}

// "|_a_||_b_|" as the list a, b; nullopt when the text is not such a list.
std::optional<std::vector<std::string>> choiceList(std::string_view d) {
  if (!d.starts_with("|_") || !d.ends_with("_|")) return std::nullopt;
  std::vector<std::string> out;
  size_t i = 0;
  // Each round takes one "|_..._|" group, and the next must follow directly. In "|_dev_||_prod_|"
  // the first group closes at index 5, so i becomes 7, where the second one opens. The text "|_|"
  // passes the two end checks above but has no closing mark from index 2 on, so it is no list.
  while (i < d.size()) {
    if (d.substr(i, 2) != "|_") return std::nullopt;
    size_t close = d.find("_|", i + 2);
    if (close == std::string_view::npos) return std::nullopt;
    out.emplace_back(d.substr(i + 2, close - i - 2));
    i = close + 2;
  }
  return out;
}

}  // namespace

// Names are returned as PlaceholderName writes them, the same form ConvertAngleParams compares
// with extra. Defaults are always accepted here, so "<port=80>" yields port.
std::vector<std::string> AngleParamNames(std::string_view text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '<') continue;
    if (auto p = angleAt(text, i, true)) {
      std::string n = PlaceholderName(p->name);
      if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
      i = p->end - 1;
    }
  }
  return out;
}

// Copies the text between parameters unchanged and puts a placeholder in place of each one. With
// defaults on, "cp <src> <dst=/tmp> <src>" becomes "cp {src} {dst=/tmp} {src}". A '<' that starts
// no parameter stays in the text.
std::string ConvertAngleParams(std::string_view text, bool withDefaults, std::string& notes,
                               const std::vector<Param>& extra) {
  std::string out;
  std::vector<std::string> seen;
  size_t done = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '<') continue;
    auto a = angleAt(text, i, withDefaults);
    if (!a) continue;
    Param p{PlaceholderName(a->name), {}, {}};
    // done is the end of the input already written out. It has to move past the parameter together
    // with i, or the original "<name>" would be copied as well; i stops one short because the loop
    // adds one.
    out.append(text.substr(done, i - done));
    done = a->end;
    i = a->end - 1;
    // A repeated name is written bare, whatever default that occurrence carries, and adds no
    // second note.
    if (std::find(seen.begin(), seen.end(), p.name) != seen.end()) {
      out += "{" + p.name + "}";
      continue;
    }
    seen.push_back(p.name);
    if (a->def) {
      if (auto list = choiceList(*a->def))
        p.choices = std::move(*list);
      else
        p.defaultValue = std::string(*a->def);
    }
    // Only the choices of a matching entry are used, and only when the text itself gave neither a
    // default nor choices. The first match with a non-empty list wins.
    for (const Param& e : extra)
      if (e.name == p.name && p.choices.empty() && p.defaultValue.empty()) p.choices = e.choices;
    out += PlaceholderText(p, notes);
  }
  // A parameter ends at index 3 or later, so done is still 0 only when none was found.
  if (done == 0) return std::string(text);
  out.append(text.substr(done));
  return out;
}

PlanBuilder::PlanBuilder(std::string_view format, const ReadOptions& o) : source_(o.source) {
  plan_.format = std::string(format);
  plan_.doc.Format = std::string(kPortableFormat);
  plan_.doc.Version = kPortableVersion;
  std::string g = TrimSpace(o.group);
  if (!g.empty()) {
    // The same name always gives the same uuid, so a second import of the
    // same files lands in the project the first one made.
    std::string h = Sha256Hex("quillbox import project\n" + ToLowerText(g));
    std::string uuid = h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
                       "-" + h.substr(20, 12);
    plan_.doc.Groups.push_back({uuid, std::nullopt, g, 0});
    group_ = uuid;
  }
}

// All five texts report into one list, so the entry carries every secret masked in the command.
// This has to run before AddMasked, which may build the title from the command text.
void PlanBuilder::Add(RawCommand c) {
  std::vector<MaskedSecret> masked;
  c.text = MaskSecrets(c.text, masked);
  c.title = MaskSecrets(c.title, masked);
  c.desc = MaskSecrets(c.desc, masked);
  c.example = MaskSecrets(c.example, masked);
  c.notes = MaskSecrets(c.notes, masked);
  AddMasked(std::move(c), std::move(masked));
}

void PlanBuilder::AddMasked(RawCommand c, std::vector<MaskedSecret> masked) {
  PortableCommand pc;
  pc.GroupUUID = group_;
  // The title is taken before the text is moved away on the next line; the other way round, a
  // blank title would be filled from a moved-from string.
  pc.Title = IsBlank(c.title) ? firstLine(c.text) : TrimSpace(c.title);
  pc.Text = std::move(c.text);
  pc.Desc = TrimSpace(c.desc);
  pc.Example = std::move(c.example);
  pc.Notes = std::move(c.notes);
  pc.Shell = std::move(c.shell);
  std::vector<std::string> norms;
  // Tags are compared in normalised form but stored as trimmed text, so the first spelling of a
  // tag is the one kept. A tag that normalises to nothing is dropped.
  for (std::string& t : c.tags) {
    std::string trimmed = TrimSpace(t);
    std::string n = normalizeTag(trimmed);
    if (n.empty() || std::find(norms.begin(), norms.end(), n) != norms.end()) continue;
    norms.push_back(n);
    pc.Tags.push_back(std::move(trimmed));
  }
  // A command with no uses and no last-use time gets no Stats at all, rather than a record of
  // zeros.
  if (c.uses > 0 || c.lastUsedMs) pc.Stats = PortableStats{c.uses, 0, c.lastUsedMs, c.frecency};
  // Commands and entries grow together: entries[i] describes Commands[i]. PreviewPlan, JoinPlans
  // and PickCommands rely on the matching positions.
  plan_.doc.Commands.push_back(std::move(pc));
  plan_.entries.push_back({c.source.empty() ? source_ : c.source, c.line, std::move(masked)});
}

// A skipped entry shows at most about this much of its text.
constexpr size_t kShownMax = 200;

void PlanBuilder::Skip(int64_t line, std::string_view text, std::string reason) {
  // The total is raised before the limit is tested, so it stays exact when the list is full.
  ++plan_.skippedTotal;
  if (plan_.skipped.size() >= kMaxSkippedListed) return;
  std::vector<MaskedSecret> ignored;
  // Masking sees the full text before it is shortened, because a secret cut in the middle might no
  // longer be recognised. What was masked is not recorded for a skipped entry.
  std::string shown = MaskSecrets(text, ignored);
  if (size_t nl = shown.find('\n'); nl != std::string::npos) shown = shown.substr(0, nl) + " …";
  if (shown.size() > kShownMax) shown = firstLine(shown) + " …";
  plan_.skipped.push_back({source_, line, std::move(shown), std::move(reason)});
}

}  // namespace readers

// ---------------------------------------------------------------- detection ---

namespace {

constexpr size_t kDetectWindow = 64 * 1024;

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// In ": 1700000000:0;ls" the second colon is at index 12 and the semicolon at 14, leaving
// "1700000000" and "0" as the two numbers. Requiring the colon before the semicolon keeps one
// inside the command from counting.
bool zshExtended(std::string_view line) {
  // ": <start>:<elapsed>;"
  if (!line.starts_with(": ")) return false;
  size_t colon = line.find(':', 2), semi = line.find(';', 2);
  return colon != std::string_view::npos && semi != std::string_view::npos && colon < semi &&
         allDigits(line.substr(2, colon - 2)) && allDigits(line.substr(colon + 1, semi - colon - 1));
}

}  // namespace

// Looks at no more than the first kDetectWindow bytes. A distinctive line settles the format at
// once, while Markdown needs three separate signs and is decided after the loop. Anything else is
// called bash, sure only if a "#" line of digits was seen; ReadPath skips unsure files in a
// folder, but ReadPlan uses the guess.
Detected DetectFormat(std::string_view bytes) {
  std::string_view t = WithoutBOM(bytes.substr(0, kDetectWindow));
  size_t first = t.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && t[first] == '{') {
    // A shell history may also begin with '{', as in "{ ls; }", so the brace counts only when a
    // quote, a closing brace or nothing follows it.
    size_t next = t.find_first_not_of(" \t\r\n", first + 1);
    if (next == std::string_view::npos || t[next] == '"' || t[next] == '}')
      return {std::string(kFormatQuillbox), true};
  }
  Lines lines(t);
  std::string_view line;
  bool atFirst = true, heading = false, item = false, backtick = false, bashStamp = false;
  while (lines.Next(line)) {
    // On a line of blanks the search returns npos; min turns that into the line's length, since
    // substr throws for a start beyond the end.
    std::string_view s = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
    if (s.empty()) continue;
    if (atFirst && s.starts_with("- cmd: ")) return {std::string(kFormatFish), true};
    if (s.starts_with("[[snippets]]")) return {std::string(kFormatToml), true};
    if (zshExtended(line)) return {std::string(kFormatZsh), true};
    if (line.starts_with("% ")) return {std::string(kFormatCheat), true};
    if (atFirst && line.starts_with("# ")) heading = true;
    if (line.starts_with("- ") && line.ends_with(":")) item = true;
    if (line.starts_with("`") && line.ends_with("`") && line.size() > 1) backtick = true;
    if (line.size() >= 2 && line[0] == '#' && allDigits(line.substr(1))) bashStamp = true;
    atFirst = false;
  }
  if (heading && item && backtick) return {std::string(kFormatMarkdown), true};
  return {std::string(kFormatBash), bashStamp};
}

// ------------------------------------------------------------------ reading ---

Result<ImportPlan> ReadPlan(std::string_view bytes, const ReadOptions& o) {
  // A format named by the caller switches detection off entirely.
  std::string format = o.from.empty() ? DetectFormat(bytes).format : o.from;
  if (!IsReadFormat(format)) return Err("unknown format " + Quote(format));
  if (format == kFormatQuillbox) {
    auto doc = parseDoc(bytes);
    if (!doc) return std::unexpected(doc.error());
    ImportPlan plan;
    plan.format = format;
    plan.doc = std::move(*doc);
    // The vault's own format is taken as it is: masking would change the
    // texts of commands exported from a vault, so they would no longer be
    // recognised as already present when they come back.
    plan.entries.resize(plan.doc.Commands.size(), PlanEntry{o.source, 0, {}});
    return plan;
  }
  PlanBuilder b(format, o);
  // DetectFormat removed the mark only from its own view, so it is removed again here; otherwise
  // it would stand before the first line's text.
  bytes = WithoutBOM(bytes);
  Status st = IsHistoryFormat(format)  ? ReadHistory(format, bytes, o, b)
              : format == kFormatToml  ? ReadToml(bytes, b)
              : format == kFormatCheat ? ReadCheat(bytes, b)
                                       : ReadMarkdown(bytes, b);
  if (!st) return std::unexpected(st.error());
  return b.Take();
}

// Appends b to a, keeping a's order first. Commands and entries must both be appended in full to
// stay matched by position. Groups with a uuid already present are dropped, which leaves one
// project when every file of a folder was read with the same group.
void JoinPlans(ImportPlan& a, ImportPlan&& b) {
  if (a.format.empty())
    a.format = b.format;
  else if (a.format != b.format && !b.format.empty() && a.format.find(b.format) == std::string::npos)
    a.format += "+" + b.format;
  for (PortableGroup& g : b.doc.Groups)
    if (std::none_of(a.doc.Groups.begin(), a.doc.Groups.end(),
                     [&](const PortableGroup& x) { return x.UUID == g.UUID; }))
      a.doc.Groups.push_back(std::move(g));
  for (PortableTag& t : b.doc.Tags) a.doc.Tags.push_back(std::move(t));
  for (PortableCommand& c : b.doc.Commands) a.doc.Commands.push_back(std::move(c));
  for (PlanEntry& e : b.entries) a.entries.push_back(std::move(e));
  for (SkippedEntry& s : b.skipped)
    if (a.skipped.size() < kMaxSkippedListed) a.skipped.push_back(std::move(s));
  // Adds b's full count, including entries that the limit kept off either list.
  a.skippedTotal += b.skippedTotal;
  for (std::string& w : b.warnings) a.warnings.push_back(std::move(w));
}

namespace {

// Files larger than this are not read (no command file is; a history this
// large is read on its own, by name).
constexpr uintmax_t kMaxFolderFileBytes = 64ull << 20;

void skipFile(ImportPlan& plan, const std::string& name, std::string reason) {
  ++plan.skippedTotal;
  if (plan.skipped.size() < kMaxSkippedListed) plan.skipped.push_back({name, 0, "", std::move(reason)});
}

Result<std::string> readWhole(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return Err("cannot read " + p.string());
  // Read in one piece into a buffer of the file's size: a large history
  // is then held once, not grown by copying.
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  if (ec) return Err("cannot read " + p.string() + ": " + ec.message());
  std::string s(size, '\0');
  f.read(s.data(), static_cast<std::streamsize>(size));
  // The file may have become shorter since its size was taken, so the buffer is cut to what was
  // read. Such a short read sets eofbit and failbit but not badbit, which is why only bad() is
  // tested next.
  s.resize(static_cast<size_t>(f.gcount()));
  if (f.bad()) return Err("cannot read " + p.string());
  return s;
}

}  // namespace

Result<ImportPlan> ReadPath(const std::string& path, const ReadOptions& o) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec) return Err("cannot read " + path + ": " + ec.message());
  if (!fs::is_directory(st)) {
    auto bytes = readWhole(path);
    if (!bytes) return std::unexpected(bytes.error());
    ReadOptions one = o;
    if (one.source.empty()) one.source = fs::path(path).filename().string();
    return ReadPlan(*bytes, one);
  }
  // A folder: every regular file below it, in name order, so the plan does
  // not depend on the order the file system lists them in.
  std::vector<fs::path> files;
  // When increment fails it sets ec and the loop ends; the check after the loop then fails the
  // whole folder, as a partial listing would look complete.
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code fec;
    if (it->is_regular_file(fec) && !it->path().filename().string().starts_with("."))
      files.push_back(it->path());
    // Stops the walk from entering a directory whose name starts with a dot. It must be called
    // before the increment, which is the step that would descend.
    if (it->is_directory(fec) && it->path().filename().string().starts_with("."))
      it.disable_recursion_pending();
  }
  if (ec) return Err("cannot read " + path + ": " + ec.message());
  std::sort(files.begin(), files.end());
  ImportPlan all;
  for (const fs::path& f : files) {
    std::string name = fs::relative(f, path, ec).string();
    if (ec) name = f.string();
    std::error_code sec;
    if (fs::file_size(f, sec) > kMaxFolderFileBytes) {
      skipFile(all, name, "larger than 64 MiB");
      continue;
    }
    auto bytes = readWhole(f);
    if (!bytes) {
      skipFile(all, name, bytes.error().message);
      continue;
    }
    // Looks only at the first 8 KiB, and before any format is chosen, so a binary file is listed
    // as such even when the caller named a format.
    if (bytes->substr(0, 8192).find('\0') != std::string::npos) {
      skipFile(all, name, "binary file");
      continue;
    }
    ReadOptions one = o;
    one.source = name;
    if (one.from.empty()) {
      Detected d = DetectFormat(*bytes);
      // In a folder of cheat sheets, a file that no format claims (a
      // README, a licence) is not taken for a shell history.
      if (!d.sure) {
        skipFile(all, name, "not a file of a known format");
        continue;
      }
      one.from = d.format;
    }
    auto plan = ReadPlan(*bytes, one);
    if (!plan) {
      // One bad file does not stop the others; it is imported not at all.
      skipFile(all, name, plan.error().message);
      continue;
    }
    JoinPlans(all, std::move(*plan));
  }
  if (all.format.empty()) all.format = o.from;
  // JoinPlans does not carry over the document's format and version, so they are set here, also
  // for a folder from which nothing was read.
  all.doc.Format = std::string(kPortableFormat);
  all.doc.Version = kPortableVersion;
  return all;
}

// ------------------------------------------------------------------ preview ---

ImportPreview PreviewPlan(const Store& st, const ImportPlan& plan) {
  ImportPreview p;
  p.format = plan.format;
  auto statuses = ClassifyForImport(st, plan.doc);
  p.commands.reserve(plan.doc.Commands.size());
  for (size_t i = 0; i < plan.doc.Commands.size(); ++i) {
    const PortableCommand& c = plan.doc.Commands[i];
    PreviewCommand pc;
    pc.index = static_cast<int64_t>(i);
    pc.title = c.Title;
    pc.commandText = c.Text;
    pc.description = c.Desc;
    pc.tags = c.Tags;
    if (i < plan.entries.size()) {
      pc.source = plan.entries[i].source;
      pc.line = plan.entries[i].line;
      pc.masked = plan.entries[i].masked;
    }
    pc.status = std::string(statuses[i]);
    if (c.Stats) {
      pc.useCount = c.Stats->UseCount;
      pc.lastUsedAt = c.Stats->LastUsedAt;
    }
    // Commands with any other status are still listed but raise neither counter.
    if (statuses[i] == kStatusNew) ++p.newCount;
    if (statuses[i] == kStatusDuplicate) ++p.duplicates;
    if (!pc.masked.empty()) ++p.maskedCount;
    p.commands.push_back(std::move(pc));
  }
  p.skipped = plan.skipped;
  p.skippedTotal = plan.skippedTotal;
  p.warnings = plan.warnings;
  return p;
}

// Selection goes through a flag per command, so repeated indexes count once, those out of range
// are ignored and the plan's order is kept. With three commands, the indexes 2, 0, 2, 9 leave the
// first and the third. An empty list removes every command; groups, tags and skipped entries stay.
void PickCommands(ImportPlan& plan, const std::vector<int64_t>& indexes) {
  std::vector<bool> keep(plan.doc.Commands.size(), false);
  for (int64_t i : indexes)
    if (i >= 0 && static_cast<size_t>(i) < keep.size()) keep[static_cast<size_t>(i)] = true;
  std::vector<PortableCommand> cmds;
  std::vector<PlanEntry> entries;
  for (size_t i = 0; i < keep.size(); ++i) {
    if (!keep[i]) continue;
    cmds.push_back(std::move(plan.doc.Commands[i]));
    if (i < plan.entries.size()) entries.push_back(std::move(plan.entries[i]));
  }
  plan.doc.Commands = std::move(cmds);
  plan.entries = std::move(entries);
}

}  // namespace qb
