// The records of the vault and their JSON form. The same form is used in the
// vault file and in API replies; each field table below is the single place
// that fixes a member's key, position and omission rule.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"

namespace qb {

// How a list of tags selects commands, kept as the plain string a client or
// a file sends: "and" asks for every listed tag; anything else (normally
// "or") for at least one.
using TagMatchMode = std::string;
inline constexpr std::string_view kTagModeAnd = "and";
inline constexpr std::string_view kTagModeOr = "or";

using json::F;
using json::Omit;

// Schema number written into vaults this program creates.
constexpr int64_t kSchemaVersion = 1;

// Shell values offered to the page, in this order. The store accepts any text.
inline const std::vector<std::string>& AllShells() {
  static const std::vector<std::string> shells = {"any", "bash",    "zsh", "fish",   "sh",   "powershell",
                                                  "cmd", "nushell", "sql", "python", "other"};
  return shells;
}

// What a new command holds where its draft or file gives nothing.
inline constexpr std::string_view kDefaultShell = "any";
inline constexpr std::string_view kDefaultPlatform = "any";
inline constexpr std::string_view kDefaultLanguageHint = "bash";

struct Group {
  int64_t ID = 0;
  std::string UUID;
  std::optional<int64_t> ParentID;
  std::string Name;
  std::string Desc;
  std::optional<int64_t> ColorARGB;
  std::string Path;
  std::string PathNames;
  int64_t Depth = 0;
  int64_t SortOrder = 0;
  Timestamp CreatedAt;
  Timestamp UpdatedAt;
  std::optional<Timestamp> DeletedAt;
};
constexpr auto jsonFields(const Group*) {
  return std::make_tuple(F("id", &Group::ID), F("uuid", &Group::UUID), F("parentId", &Group::ParentID),
                         F("name", &Group::Name), F("description", &Group::Desc, Omit::Empty),
                         F("colorArgb", &Group::ColorARGB, Omit::Empty), F("path", &Group::Path),
                         F("pathNames", &Group::PathNames), F("depth", &Group::Depth),
                         F("sortOrder", &Group::SortOrder), F("createdAt", &Group::CreatedAt),
                         F("updatedAt", &Group::UpdatedAt), F("deletedAt", &Group::DeletedAt, Omit::Empty));
}

struct Placeholder {
  std::string Name;
  std::string Label;
  std::string Hint;
  std::string ValueType;
  std::string DefaultValue;
  std::vector<std::string> Choices;
  std::string ValidationRegex;
  bool IsRequired = false;
  bool IsSecret = false;
  bool RememberLast = false;
  int64_t Occurrences = 0;
  int64_t OrderIndex = 0;
  std::vector<std::string> RecentValues;
};
constexpr auto jsonFields(const Placeholder*) {
  using P = Placeholder;
  return std::make_tuple(
      F("name", &P::Name), F("label", &P::Label, Omit::Empty), F("hint", &P::Hint, Omit::Empty),
      F("valueType", &P::ValueType), F("defaultValue", &P::DefaultValue, Omit::Empty),
      F("choices", &P::Choices, Omit::Empty), F("validationRegex", &P::ValidationRegex, Omit::Empty),
      F("isRequired", &P::IsRequired), F("isSecret", &P::IsSecret), F("rememberLast", &P::RememberLast),
      F("occurrenceCount", &P::Occurrences), F("orderIndex", &P::OrderIndex),
      F("recentValues", &P::RecentValues, Omit::Empty));
}

struct Command {
  int64_t ID = 0;
  std::string UUID;
  std::optional<int64_t> GroupID;
  std::string Title;
  std::string Text;
  std::string Desc;
  std::string Example;
  std::string Prerequisites;
  std::string Notes;
  std::string Shell;
  std::string Platform;
  std::string LanguageHint;
  bool IsDangerous = false;
  std::string DangerNote;
  std::vector<Placeholder> Placeholders;
  bool IsFavorite = false;
  std::optional<int64_t> PinOrder;
  int64_t UseCount = 0;
  int64_t CopyCount = 0;
  std::optional<Timestamp> LastUsedAt;
  double FrecencyScore = 0;
  std::vector<int64_t> TagIDs;
  std::string ContentHash;
  std::string SourcePath;
  Timestamp CreatedAt;
  Timestamp UpdatedAt;
  std::optional<Timestamp> DeletedAt;

  bool Live() const { return !DeletedAt.has_value(); }
};
constexpr auto jsonFields(const Command*) {
  using C = Command;
  return std::make_tuple(
      F("id", &C::ID), F("uuid", &C::UUID), F("groupId", &C::GroupID), F("title", &C::Title),
      F("commandText", &C::Text), F("description", &C::Desc), F("exampleUsage", &C::Example, Omit::Empty),
      F("prerequisites", &C::Prerequisites, Omit::Empty), F("notes", &C::Notes, Omit::Empty),
      F("shell", &C::Shell), F("platform", &C::Platform), F("languageHint", &C::LanguageHint),
      F("isDangerous", &C::IsDangerous), F("dangerNote", &C::DangerNote, Omit::Empty),
      F("placeholders", &C::Placeholders, Omit::Empty), F("isFavorite", &C::IsFavorite),
      F("pinOrder", &C::PinOrder, Omit::Empty), F("useCount", &C::UseCount), F("copyCount", &C::CopyCount),
      F("lastUsedAt", &C::LastUsedAt, Omit::Empty), F("frecencyScore", &C::FrecencyScore),
      F("tagIds", &C::TagIDs, Omit::Empty), F("contentHash", &C::ContentHash),
      F("sourcePath", &C::SourcePath, Omit::Empty), F("createdAt", &C::CreatedAt),
      F("updatedAt", &C::UpdatedAt), F("deletedAt", &C::DeletedAt, Omit::Empty));
}

struct Tag {
  int64_t ID = 0;
  std::string UUID;
  std::string Name;
  std::string Normalized;
  std::vector<std::string> Aliases;
  std::optional<int64_t> ColorARGB;
  int64_t UsageCount = 0;
  Timestamp CreatedAt;
};
constexpr auto jsonFields(const Tag*) {
  return std::make_tuple(F("id", &Tag::ID), F("uuid", &Tag::UUID), F("name", &Tag::Name),
                         F("normalizedName", &Tag::Normalized), F("aliases", &Tag::Aliases, Omit::Empty),
                         F("colorArgb", &Tag::ColorARGB, Omit::Empty), F("usageCount", &Tag::UsageCount),
                         F("createdAt", &Tag::CreatedAt));
}

struct UsageEvent {
  int64_t ID = 0;
  int64_t CommandID = 0;
  std::string EventType;
  Timestamp OccurredAt;
  std::string Resolved;
};
constexpr auto jsonFields(const UsageEvent*) {
  using U = UsageEvent;
  return std::make_tuple(F("id", &U::ID), F("commandId", &U::CommandID), F("eventType", &U::EventType),
                         F("occurredAt", &U::OccurredAt), F("resolvedCommand", &U::Resolved, Omit::Empty));
}

// A word the user searched with before using a command: the learned
// index (store/learned.hpp) ranks that command higher for the word.
struct LearnedWord {
  std::string Word;  // folded, as Tokenize gives it
  int64_t CommandID = 0;
  int64_t Picks = 0;  // uses after a search with the word
  double Weight = 0;  // as of LastPickedAt; halves every 14 days like frecency
  Timestamp LastPickedAt;
};
constexpr auto jsonFields(const LearnedWord*) {
  using L = LearnedWord;
  return std::make_tuple(F("word", &L::Word), F("commandId", &L::CommandID), F("picks", &L::Picks),
                         F("weight", &L::Weight), F("lastPickedAt", &L::LastPickedAt));
}

struct Vault {
  std::vector<Group> Groups;
  std::vector<Command> Commands;
  std::vector<Tag> Tags;
  std::vector<UsageEvent> Events;
  int64_t NextGroupID = 1;
  int64_t NextCommandID = 1;
  int64_t NextTagID = 1;
  int64_t NextEventID = 1;
  int64_t SchemaVersion = kSchemaVersion;
  // Written last and only when not empty, so a vault that learned nothing
  // is byte for byte what it was, and a reader that does not know the
  // member skips it.
  std::vector<LearnedWord> Learned;
};
// A list that never held a record is written as null; null and [] read alike.
constexpr auto jsonFields(const Vault*) {
  using V = Vault;
  return std::make_tuple(
      F("groups", &V::Groups, Omit::NullIfEmpty), F("commands", &V::Commands, Omit::NullIfEmpty),
      F("tags", &V::Tags, Omit::NullIfEmpty), F("usageEvents", &V::Events, Omit::NullIfEmpty),
      F("nextGroupId", &V::NextGroupID), F("nextCommandId", &V::NextCommandID), F("nextTagId", &V::NextTagID),
      F("nextEventId", &V::NextEventID), F("schemaVersion", &V::SchemaVersion),
      F("learnedWords", &V::Learned, Omit::Empty));
}

}  // namespace qb
