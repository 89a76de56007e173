// Commands: create and update from the editor's draft, the single-command
// reads and the counters.
#include <unordered_map>

#include "base/crypto.hpp"
#include "base/text.hpp"
#include "store/store.hpp"

namespace qb {

// Hands out a copy made under the shared lock, so the caller may keep it after later edits. A
// trashed command reads as missing here, whereas Detail still returns it.
std::optional<Command> Store::GetCommand(int64_t id) const {
  std::shared_lock lk(mu_);
  const Command* c = commandLocked(id);
  if (!c || !c->Live()) return std::nullopt;
  return *c;
}

// Both checks come before an ID is drawn, so a refused draft uses up no ID and leaves the vault as
// it was.
Result<Command> Store::CreateCommand(const CommandDraft& d) {
  std::unique_lock lk(mu_);
  if (IsBlank(d.Text)) return Err("command text is required");
  if (IsBlank(d.Title)) return Err("title is required");

  Command c;
  c.ID = v_.NextCommandID++;
  c.UUID = newUUID();
  c.CreatedAt = c.UpdatedAt = Now();
  // These defaults must be in place before the draft is applied, because an empty shell, platform
  // or language hint leaves the field alone.
  c.Shell = kDefaultShell;
  c.Platform = kDefaultPlatform;
  c.LanguageHint = kDefaultLanguageHint;
  applyDraftLocked(c, d);
  v_.Commands.push_back(std::move(c));
  // The map holds positions, not pointers, since push_back may move every record. The new command
  // is last, hence size() - 1.
  byID_.set(static_cast<uint64_t>(v_.Commands.back().ID), static_cast<uint32_t>(v_.Commands.size() - 1));
  const Command& added = v_.Commands.back();
  indexCommandLocked(added);
  commandChangedLocked();
  return added;
}

Result<Command> Store::UpdateCommand(int64_t id, const CommandDraft& d) {
  std::unique_lock lk(mu_);
  auto found = liveCommandLocked(id);
  if (!found) return std::unexpected(found.error());
  Command* c = *found;
  if (IsBlank(d.Text)) return Err("command text is required");
  // The old entries go out before the record changes and the new ones are added after. Both
  // refusals lie above this line, so a rejected update never leaves the command without its index
  // entries.
  deindexCommandLocked(id);
  applyDraftLocked(*c, d);
  c->UpdatedAt = Now();
  indexCommandLocked(*c);
  commandChangedLocked();
  return *c;
}

// The pointer leads into v_.Commands: use it only under the lock, and not past an insertion.
Result<Command*> Store::liveCommandLocked(int64_t id) {
  Command* c = commandLocked(id);
  if (!c || !c->Live()) return Err("command not found");
  return c;
}

// Last step of a create or update, called once the index entries are in place. Tags are recounted
// because a draft may add or drop some.
void Store::commandChangedLocked() {
  finalizeIndexLocked();
  recountTagsLocked();
  touchLocked();
}

void Store::applyDraftLocked(Command& c, const CommandDraft& d) {
  c.Title = TrimSpace(d.Title);
  c.Text = d.Text;
  c.Desc = d.Desc;
  c.Example = d.Example;
  c.Prerequisites = d.Prerequisites;
  c.Notes = d.Notes;
  if (!d.Shell.empty()) c.Shell = d.Shell;
  if (!d.Platform.empty()) c.Platform = d.Platform;
  if (!d.LanguageHint.empty()) c.LanguageHint = d.LanguageHint;
  c.IsDangerous = d.IsDangerous;
  c.DangerNote = d.DangerNote;
  c.GroupID = d.GroupID;
  // The hash and, below, the placeholders derive from c.Text, so both must follow its assignment.
  c.ContentHash = contentHash(c.Text);
  c.TagIDs = tagIDsLocked(d.Tags);
  syncPlaceholders(c);
}

// Rebuilds the list from the text and carries stored settings over by name. With a and b stored, a
// text naming b and then c yields b with its old settings at index 0 and a fresh c at index 1; a
// is dropped.
void Store::syncPlaceholders(Command& c) {
  std::unordered_map<std::string, const Placeholder*> stored;
  for (const Placeholder& p : c.Placeholders) stored[p.Name] = &p;  // a later duplicate wins

  std::vector<Placeholder> next;
  std::vector<ParsedPlaceholder> parsed = ParsePlaceholders(c.Text);
  next.reserve(parsed.size());
  for (size_t i = 0; i < parsed.size(); ++i) {
    const ParsedPlaceholder& p = parsed[i];
    Placeholder ph;
    if (auto it = stored.find(p.Name); it != stored.end()) {
      ph = *it->second;
    } else {
      // A name the store has not seen (or saw and dropped) starts afresh.
      ph.Name = p.Name;
      ph.IsRequired = true;
      ph.RememberLast = true;
    }
    ph.ValueType = std::string(p.Type.Name());
    ph.Occurrences = p.OccurrenceCount();
    ph.OrderIndex = static_cast<int64_t>(i);
    // A default or choice list is replaced only when the text gives one; otherwise the stored one
    // stays.
    if (!p.Default.empty()) ph.DefaultValue = p.Default;
    if (!p.Choices.empty()) ph.Choices = p.Choices;
    // Once secret, a name stays secret for as long as it is in the text, so a
    // retyped {pw} cannot start remembering what {pw:secret} was given.
    if (p.Type == PlaceholderType::kSecret) ph.IsSecret = true;
    // Tests the record, not the parsed type, so a flag carried over from the stored placeholder
    // also clears its values.
    if (ph.IsSecret) {
      ph.RecentValues.clear();
      ph.RememberLast = false;
    }
    next.push_back(std::move(ph));
  }
  // Replaced only now, because the pointers in stored lead into the old list.
  c.Placeholders = std::move(next);
}

std::optional<CommandDetail> Store::Detail(int64_t id) const {
  std::shared_lock lk(mu_);
  const Command* c = commandLocked(id);
  if (!c) return std::nullopt;
  CommandDetail d;
  d.Cmd = *c;
  d.Parsed = ParsePlaceholders(c->Text);
  if (c->GroupID) {
    if (const Group* g = groupLocked(*c->GroupID)) d.GroupName = g->PathNames;
  }
  d.TagNames.reserve(c->TagIDs.size());
  // An ID with no tag behind it is skipped, so TagNames can be shorter than TagIDs.
  for (int64_t tid : c->TagIDs)
    if (const Tag* t = tagLocked(tid)) d.TagNames.push_back(t->Name);
  return d;
}

Counters Store::Counts() const {
  std::shared_lock lk(mu_);
  int64_t live = 0, trash = 0, favorites = 0, dangerous = 0;
  // A trashed command counts as trash alone: a favourite in the trash adds nothing to favorites or
  // commands.
  for (const Command& c : v_.Commands) {
    if (!c.Live()) {
      ++trash;
      continue;
    }
    ++live;
    if (c.IsFavorite) ++favorites;
    if (c.IsDangerous) ++dangerous;
  }
  return Counters{{"commands", live},
                  {"trash", trash},
                  {"favorites", favorites},
                  {"dangerous", dangerous},
                  {"groups", static_cast<int64_t>(groupID_.size())},
                  {"tags", static_cast<int64_t>(v_.Tags.size())}};
}

}  // namespace qb
