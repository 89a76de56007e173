// The portable exchange file and the three things done with it: export from
// the vault, a summary of a file before it is imported, and the import that
// merges a file into the vault.
//
// The file identifies every record by its uuid (projects point to their
// parent and commands to their project by uuid; commands name their tags by
// normalised name), so it can be carried between vaults whose ids differ.
// Readers never trust a reference to resolve: the summary and the import
// decide what a dangling one means.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "store/store.hpp"

namespace qb {

// The format tag every file carries, the version this build writes and the
// highest version it reads.
inline constexpr std::string_view kPortableFormat = "quillbox.export";
inline constexpr int64_t kPortableVersion = 1;
inline constexpr int64_t kPortableMaxVersion = 1;

// ------------------------------------------------------------- the format ---

struct PortableGroup {
  std::string UUID;
  std::optional<std::string> ParentUUID;  // null: top level, or parent not in the file
  std::string Name;
  int64_t SortOrder = 0;
};
constexpr auto jsonFields(const PortableGroup*) {
  using G = PortableGroup;
  return std::make_tuple(json::F("uuid", &G::UUID), json::F("parent_uuid", &G::ParentUUID),
                         json::F("name", &G::Name), json::F("sort_order", &G::SortOrder));
}

struct PortableTag {
  std::string UUID;
  std::string Name;
  std::string Normalized;
  std::vector<std::string> Aliases;
};
constexpr auto jsonFields(const PortableTag*) {
  using T = PortableTag;
  return std::make_tuple(json::F("uuid", &T::UUID), json::F("name", &T::Name),
                         json::F("normalized_name", &T::Normalized),
                         json::F("aliases", &T::Aliases, json::Omit::Empty));
}

struct PortableStats {
  int64_t UseCount = 0;
  int64_t CopyCount = 0;
  std::optional<int64_t> LastUsedAt;  // milliseconds since the Unix epoch
  double Frecency = 0;
};
constexpr auto jsonFields(const PortableStats*) {
  using S = PortableStats;
  using json::Omit;
  return std::make_tuple(json::F("use_count", &S::UseCount, Omit::Empty),
                         json::F("copy_count", &S::CopyCount, Omit::Empty),
                         json::F("last_used_at", &S::LastUsedAt, Omit::Empty),
                         json::F("frecency_score", &S::Frecency, Omit::Empty));
}

struct PortableCommand {
  std::string UUID;
  std::optional<std::string> GroupUUID;  // null: no project
  std::string Title;
  std::string Text;
  std::string Desc;
  std::string Example;
  std::string Prerequisites;
  std::string Notes;
  std::string Shell;
  std::string Platform;
  std::string LanguageHint;
  std::vector<std::string> Tags;  // normalised tag names
  bool IsFavorite = false;
  bool IsDangerous = false;
  std::string DangerNote;
  std::optional<PortableStats> Stats;
};
constexpr auto jsonFields(const PortableCommand*) {
  using C = PortableCommand;
  using json::Omit;
  return std::make_tuple(
      json::F("uuid", &C::UUID), json::F("group_uuid", &C::GroupUUID), json::F("title", &C::Title),
      json::F("command_text", &C::Text), json::F("description", &C::Desc, Omit::Empty),
      json::F("example_usage", &C::Example, Omit::Empty),
      json::F("prerequisites", &C::Prerequisites, Omit::Empty), json::F("notes", &C::Notes, Omit::Empty),
      json::F("shell", &C::Shell, Omit::Empty), json::F("platform", &C::Platform, Omit::Empty),
      json::F("language_hint", &C::LanguageHint, Omit::Empty), json::F("tags", &C::Tags, Omit::Empty),
      json::F("is_favorite", &C::IsFavorite, Omit::Empty),
      json::F("is_dangerous", &C::IsDangerous, Omit::Empty),
      json::F("danger_note", &C::DangerNote, Omit::Empty), json::F("stats", &C::Stats, Omit::Empty));
}

struct PortableDoc {
  std::string Format;
  int64_t Version = 0;
  std::string Comment;
  std::string Exported;  // RFC 3339, UTC, whole seconds
  std::vector<PortableGroup> Groups;
  std::vector<PortableTag> Tags;
  std::vector<PortableCommand> Commands;
};
constexpr auto jsonFields(const PortableDoc*) {
  using D = PortableDoc;
  using json::Omit;
  return std::make_tuple(json::F("format", &D::Format), json::F("version", &D::Version),
                         json::F("_comment", &D::Comment, Omit::Empty),
                         json::F("exported_at", &D::Exported, Omit::Empty), json::F("groups", &D::Groups),
                         json::F("tags", &D::Tags), json::F("commands", &D::Commands));
}

// Reads a portable file. Errors: "not valid JSON: ...", "unexpected format
// <quoted format>, wanted <quoted format>", "export version <n> is newer than
// this build understands (<n>)". Nothing else is checked: duplicate uuids, dangling references and
// empty texts are the caller's business.
Result<PortableDoc> parseDoc(std::string_view raw);

// ----------------------------------------------------------------- export ---

struct ExportOptions {
  std::vector<int64_t> TagIDs;                     // empty: no tag filter
  std::vector<int64_t> GroupIDs;                   // empty: no project filter
  TagMatchMode TagMode = std::string(kTagModeOr);  // exactly "and": every listed tag; else at least one
  bool IncludeSubgroups = false;
  bool FavoritesOnly = false;
  bool IncludeStats = false;

  // A filtering export is a partial one; the statistics flag does not count.
  bool filtering() const { return !TagIDs.empty() || !GroupIDs.empty() || FavoritesOnly; }
};
constexpr auto jsonFields(const ExportOptions*) {
  using O = ExportOptions;
  return std::make_tuple(json::F("tagIds", &O::TagIDs), json::F("groupIds", &O::GroupIDs),
                         json::F("tagMode", &O::TagMode), json::F("includeSubgroups", &O::IncludeSubgroups),
                         json::F("favoritesOnly", &O::FavoritesOnly),
                         json::F("includeStats", &O::IncludeStats));
}

// The live commands the options choose, by id ascending. The pointers are
// into the vault: the caller holds the store's lock (shared is enough) for as
// long as it uses them.
std::vector<const Command*> selectForExport(const Store& st, const ExportOptions& o);
// How many commands an export with these options would write. Read lock.
int64_t ExportPreview(const Store& st, const ExportOptions& o);
// The complete file content. Read lock for the build; fails only when a
// number cannot be encoded.
Result<std::string> Export(const Store& st, const ExportOptions& o);

// ---------------------------------------------------------------- summary ---

struct ImportGroup {
  std::string UUID;
  std::string Name;
  std::string PathName;
  int64_t Depth = 0;
  int64_t Count = 0;  // commands filed directly in it
};
constexpr auto jsonFields(const ImportGroup*) {
  using G = ImportGroup;
  return std::make_tuple(json::F("uuid", &G::UUID), json::F("name", &G::Name),
                         json::F("pathName", &G::PathName), json::F("depth", &G::Depth),
                         json::F("count", &G::Count));
}

struct ImportTagInfo {
  std::string Name;  // normalised
  int64_t Count = 0;
};
constexpr auto jsonFields(const ImportTagInfo*) {
  return std::make_tuple(json::F("name", &ImportTagInfo::Name), json::F("count", &ImportTagInfo::Count));
}

struct ImportSummary {
  std::string Format;
  int64_t Version = 0;
  std::vector<ImportGroup> Groups;
  std::vector<ImportTagInfo> Tags;
  int64_t Commands = 0;
  std::vector<std::string> Warnings;
};
constexpr auto jsonFields(const ImportSummary*) {
  using S = ImportSummary;
  return std::make_tuple(json::F("format", &S::Format), json::F("version", &S::Version),
                         json::F("groups", &S::Groups), json::F("tags", &S::Tags),
                         json::F("commands", &S::Commands), json::F("warnings", &S::Warnings));
}

// Path names and depths of a file's projects, by uuid. A parent link that
// does not resolve (unknown uuid, or a cycle) makes the project top-level.
struct DocPaths {
  std::unordered_map<std::string, std::string> names;
  std::unordered_map<std::string, int64_t> depths;
};
DocPaths docPaths(const PortableDoc& doc);

// Describes a file without touching the vault; errors are parseDoc's.
Result<ImportSummary> Summarize(std::string_view raw);

// ----------------------------------------------------------------- import ---

struct ImportOptions {
  bool MergeStats = false;
  std::vector<std::string> OnlyTags;    // tag names; empty: no tag filter
  std::vector<std::string> OnlyGroups;  // project uuids of the file; empty: no project filter
  bool IncludeSubgroups = false;
  TagMatchMode TagMode = std::string(kTagModeOr);  // exactly "and": every listed tag; else at least one
};

struct ImportReport {
  int64_t GroupsCreated = 0;
  int64_t TagsCreated = 0;
  int64_t CommandsCreated = 0;
  int64_t CommandsSkipped = 0;   // blank text, or already in the vault
  int64_t CommandsFiltered = 0;  // left out by the project or tag filter
  std::vector<std::string> Warnings;
};
constexpr auto jsonFields(const ImportReport*) {
  using R = ImportReport;
  return std::make_tuple(
      json::F("groupsCreated", &R::GroupsCreated), json::F("tagsCreated", &R::TagsCreated),
      json::F("commandsCreated", &R::CommandsCreated), json::F("commandsSkipped", &R::CommandsSkipped),
      json::F("commandsFiltered", &R::CommandsFiltered), json::F("warnings", &R::Warnings));
}

// Merges a portable file into the vault. It only adds: existing commands,
// projects and tags are never changed, except that the file's aliases are
// added to matching tags. The only errors are parseDoc's, returned before the
// vault is touched; everything after is one transaction under the write lock
// and reports what it could not do as warnings. Ends with touch(); the caller
// marks the server dirty.
Result<ImportReport> Import(Store& st, std::string_view raw, const ImportOptions& o);
// The same import of a document already read (the readers of other formats
// build one).
ImportReport ImportDoc(Store& st, PortableDoc doc, const ImportOptions& o);

// What the import would do with each command of the document, by its rules,
// without changing anything (read lock): "empty" (blank text), "duplicate"
// (its uuid, or its text in the project it would land in, is already in the
// vault or earlier in the document) or "new".
inline constexpr std::string_view kStatusNew = "new";
inline constexpr std::string_view kStatusDuplicate = "duplicate";
inline constexpr std::string_view kStatusEmpty = "empty";
std::vector<std::string_view> ClassifyForImport(const Store& st, const PortableDoc& doc);

// Title for a command that has none: the first non-blank line, trimmed, at
// most kFirstLineMax bytes (cut at a character boundary); "Untitled" when
// every line is blank.
inline constexpr size_t kFirstLineMax = 80;
std::string firstLine(std::string_view text);

}  // namespace qb
