// Readers of the files people already keep their commands in: TOML snippet
// files, cheat sheets (".cheat" and Markdown), and the histories of bash, zsh
// and fish. Each reader is a pure function from bytes to an import plan: a
// portable document (so it goes through the one import, with its ids,
// content hashes and duplicate rules) and, beside it, what a preview shows:
// where each command came from, which secrets were masked, what was left out
// and why.
//
// Nothing read is ever executed: suggestion commands of cheat sheets become
// choices only when they are plain echo/printf lists, and otherwise a note.
// Secrets found in the text are replaced by secret placeholders before the
// plan is built, so they never reach the vault or a preview in the clear.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "portable/portable.hpp"

namespace qb {

// The formats, by the names the command line and the query use.
inline constexpr std::string_view kFormatQuillbox = "quillbox";
inline constexpr std::string_view kFormatToml = "toml";
inline constexpr std::string_view kFormatCheat = "cheat";
inline constexpr std::string_view kFormatMarkdown = "markdown";
inline constexpr std::string_view kFormatBash = "bash";
inline constexpr std::string_view kFormatZsh = "zsh";
inline constexpr std::string_view kFormatFish = "fish";
inline constexpr std::string_view kReadFormats[] = {kFormatToml, kFormatCheat, kFormatMarkdown, kFormatBash,
                                                    kFormatZsh,  kFormatFish,  kFormatQuillbox};
bool IsReadFormat(std::string_view f);
bool IsHistoryFormat(std::string_view f);

// What a history import leaves out by default: commands whose first word is
// one of these keep nobody's knowledge.
std::vector<std::string> DefaultTrivialCommands();

// The tag every command read from a shell history carries, so they can be
// found (and cleared out) together.
inline constexpr std::string_view kHistoryTag = "history";

// The format of a file, judged by its content. sure is false when nothing
// marks the text as one format and it was taken for a plain bash history (any
// text is one), so a caller may weigh the file's name before trusting it.
struct Detected {
  std::string format;
  bool sure = false;
};
Detected DetectFormat(std::string_view bytes);

struct ReadOptions {
  std::string from;  // a format name; empty: detect by content
  int64_t top = 0;   // histories: keep the this many most used (0: all)
  std::vector<std::string> trivial = DefaultTrivialCommands();  // histories: first words left out
  std::string group;   // when not blank: file every command in this top-level project
  std::string source;  // the file's name, for the preview
};

// A secret found in a command and replaced by a secret placeholder. The value
// itself is never kept.
struct MaskedSecret {
  std::string name;  // the placeholder
  std::string rule;  // which rule matched, in words
};
constexpr auto jsonFields(const MaskedSecret*) {
  return std::make_tuple(json::F("name", &MaskedSecret::name), json::F("rule", &MaskedSecret::rule));
}

// Where a command of the plan came from, and what was done to it.
struct PlanEntry {
  std::string source;  // file name (directories: the path below the folder)
  int64_t line = 0;    // 1-based line of its first line
  std::vector<MaskedSecret> masked;
};

// Something of the file that does not become a command.
struct SkippedEntry {
  std::string source;
  int64_t line = 0;
  std::string text;  // secrets masked, cut to one line
  std::string reason;
};
constexpr auto jsonFields(const SkippedEntry*) {
  using S = SkippedEntry;
  return std::make_tuple(json::F("source", &S::source, json::Omit::Empty), json::F("line", &S::line),
                         json::F("text", &S::text), json::F("reason", &S::reason));
}

// The most skipped entries a plan lists; the rest are only counted.
inline constexpr size_t kMaxSkippedListed = 200;

struct ImportPlan {
  std::string format;
  PortableDoc doc;                    // commands in plan order
  std::vector<PlanEntry> entries;     // one per command of doc, same order
  std::vector<SkippedEntry> skipped;  // at most kMaxSkippedListed
  int64_t skippedTotal = 0;           // all that were skipped, listed or not
  std::vector<std::string> warnings;
};

// Reads one file. Errors name the line and column of the first problem
// ("line 3, column 7: ...") and nothing of the file is imported. The
// portable format is read by parseDoc and keeps its own messages.
Result<ImportPlan> ReadPlan(std::string_view bytes, const ReadOptions& o);

// Reads a file or a folder (recursively, files in name order; binary and
// unreadable files are skipped with a reason). Each file's format is
// detected unless o.from is set. The plans are joined into one.
Result<ImportPlan> ReadPath(const std::string& path, const ReadOptions& o);

// Appends b's commands and notes to a.
void JoinPlans(ImportPlan& a, ImportPlan&& b);

// Replaces the secrets in a text by secret placeholders (see the README for
// the rules); found is extended by one entry per distinct placeholder made.
// Placeholders already in the text that hold a secret's value become secret.
std::string MaskSecrets(std::string_view text, std::vector<MaskedSecret>& found);

// ------------------------------------------------------------- the preview ---

// One command of a plan as the preview shows it: its fields, whether the
// import would add it, and what was masked.
struct PreviewCommand {
  int64_t index = 0;
  std::string title;
  std::string commandText;
  std::string description;
  std::vector<std::string> tags;
  std::string source;
  int64_t line = 0;
  std::string status;  // "new", "duplicate" or "empty"
  std::vector<MaskedSecret> masked;
  int64_t useCount = 0;
  std::optional<int64_t> lastUsedAt;  // milliseconds since the epoch
};
constexpr auto jsonFields(const PreviewCommand*) {
  using P = PreviewCommand;
  using json::Omit;
  return std::make_tuple(
      json::F("index", &P::index), json::F("title", &P::title), json::F("commandText", &P::commandText),
      json::F("description", &P::description, Omit::Empty), json::F("tags", &P::tags),
      json::F("source", &P::source, Omit::Empty), json::F("line", &P::line), json::F("status", &P::status),
      json::F("masked", &P::masked), json::F("useCount", &P::useCount, Omit::Empty),
      json::F("lastUsedAt", &P::lastUsedAt, Omit::Empty));
}

struct ImportPreview {
  std::string format;
  int64_t newCount = 0;
  int64_t duplicates = 0;
  int64_t maskedCount = 0;  // commands with at least one secret masked
  std::vector<PreviewCommand> commands;
  std::vector<SkippedEntry> skipped;
  int64_t skippedTotal = 0;
  std::vector<std::string> warnings;
};
constexpr auto jsonFields(const ImportPreview*) {
  using P = ImportPreview;
  return std::make_tuple(json::F("format", &P::format), json::F("new", &P::newCount),
                         json::F("duplicates", &P::duplicates), json::F("masked", &P::maskedCount),
                         json::F("commands", &P::commands), json::F("skipped", &P::skipped),
                         json::F("skippedTotal", &P::skippedTotal), json::F("warnings", &P::warnings));
}

// The preview of a plan against the vault (read lock): each command's status
// by the import's own duplicate rules.
ImportPreview PreviewPlan(const Store& st, const ImportPlan& plan);

// Keeps only the commands at the given indexes (others are dropped; unknown
// indexes are ignored).
void PickCommands(ImportPlan& plan, const std::vector<int64_t>& indexes);

}  // namespace qb
