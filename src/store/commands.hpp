// The shapes that command operations take in and hand out: the editor's draft,
// the detail pane's view of one command, the counters, and the two pure
// helpers the rest of the program shares with the store (the tag normal form
// and the frecency decay).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"
#include "placeholder/placeholder.hpp"
#include "store/records.hpp"

namespace qb {

// Body of a create or update. A missing member reads as empty/false/null.
// Shell, platform and language hint left empty keep the command's current
// value; every other member replaces what the command had.
struct CommandDraft {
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
  std::optional<int64_t> GroupID;
  std::vector<std::string> Tags;
};
constexpr auto jsonFields(const CommandDraft*) {
  using D = CommandDraft;
  return std::make_tuple(F("title", &D::Title), F("commandText", &D::Text), F("description", &D::Desc),
                         F("exampleUsage", &D::Example), F("prerequisites", &D::Prerequisites),
                         F("notes", &D::Notes), F("shell", &D::Shell), F("platform", &D::Platform),
                         F("languageHint", &D::LanguageHint), F("isDangerous", &D::IsDangerous),
                         F("dangerNote", &D::DangerNote), F("groupId", &D::GroupID), F("tags", &D::Tags));
}

// One command as the detail pane shows it: the record plus its project's
// path names, its tag names and the placeholders parsed from its text.
struct CommandDetail {
  Command Cmd;
  std::string GroupName;                  // omitted when empty
  std::vector<std::string> TagNames;      // [] when none
  std::vector<ParsedPlaceholder> Parsed;  // [] when none
};
constexpr auto jsonFields(const CommandDetail*) {
  using D = CommandDetail;
  return std::make_tuple(F("command", &D::Cmd), F("groupName", &D::GroupName, Omit::Empty),
                         F("tagNames", &D::TagNames), F("parsed", &D::Parsed));
}

// The six counters: "commands", "trash", "favorites", "dangerous", "groups",
// "tags". A map, so it encodes with its keys in sorted order.
using Counters = std::map<std::string, int64_t>;

// Trimmed (Unicode white space) and lower-cased (simple mapping): the form
// by which tag names and aliases are compared.
std::string normalizeTag(std::string_view name);

// Frecency halves every 14 days without use.
constexpr double kFrecencyHalfLifeMillis = 1.2096e9;
// Usage history bounds and the remembered-values cap.
constexpr int kEventRetentionDays = 365;
constexpr int64_t kMaxEventsPerCommand = 100;
constexpr size_t kMaxRecentValues = 10;

// The stored score decayed from the last use to now; 0 without a last use.
// A last use in the future decays nothing.
double decayed(const std::optional<Timestamp>& lastUse, const Timestamp& now, double stored);

// Weight of a usage event type (exact, case-sensitive); 0 for unknown types.
double usageWeight(std::string_view type);

}  // namespace qb
