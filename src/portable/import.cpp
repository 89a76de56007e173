// The import: merges a portable file into the vault in one transaction under
// the store's write lock. It only adds; commands already present (by uuid, or
// by project and content hash) are skipped, projects are matched by uuid or
// created (or matched to a same-named sibling when creation is refused), tags
// are matched by name or alias or created.
//
// Projects and tags go through the store's own operations, which look names
// up by hash. Project paths, the store's id maps and search indexes are
// brought up to date once at the end (Store::recomputePaths, Store::reindex),
// which is also where tag usage is recounted.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "base/crypto.hpp"
#include "base/text.hpp"
#include "placeholder/placeholder.hpp"
#include "portable/portable.hpp"

namespace qb {

namespace {

// At most this many pieces of text are named per command in the warning.
constexpr size_t kBraceSamples = 3;
constexpr size_t kBraceSampleBytes = 40;

std::string contentKey(std::optional<int64_t> group, const std::string& hash) {
  return (group ? std::to_string(*group) : std::string("-")) + '|' + hash;
}

// Milliseconds since the epoch as a timestamp, held within what a timestamp
// can represent.
Timestamp fromMillis(int64_t ms) {
  constexpr int64_t kLimit = INT64_MAX / 1'000'000;
  ms = std::clamp(ms, -kLimit, kLimit);
  return Timestamp{ms * 1'000'000, 0};
}

}  // namespace

std::string firstLine(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = TrimSpace(text.substr(start, end - start));
    if (!line.empty()) {
      if (line.size() > kFirstLineMax) {
        // Cut back to the start of a UTF-8 sequence so no character is split.
        size_t cut = kFirstLineMax;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        line.resize(cut);
      }
      return line;
    }
    start = end + 1;
  }
  return "Untitled";
}

namespace {

// One import under the store's write lock: the steps in the order Import
// runs them, sharing the file, the options, the report and what each step
// leaves for the next (the kept commands, the project map, the tag table).
class Importer {
 public:
  Importer(Store& st, PortableDoc& doc, const ImportOptions& o)
      : st_(st), v_(st.vaultLocked()), doc_(doc), o_(o), now_(Now()) {}

  void chooseCommands();
  void placeProjects();
  void placeTags();
  void addCommands();
  ImportReport& report() { return rep_; }

 private:
  std::unordered_set<std::string> projectFilter() const;
  std::unordered_set<std::string> tagFilter() const;
  bool keptByTags(const PortableCommand& c, const std::unordered_set<std::string>& filter) const;
  std::unordered_set<std::string_view> neededProjects() const;
  void placeProject(const PortableGroup& g, std::optional<int64_t> parent);
  // A draft of the record with the defaults of a new command filled in; its
  // texts are moved out of the file's record.
  CommandDraft draftOf(PortableCommand& pc, std::optional<int64_t> group) const;
  void addStats(Command& c, const PortableCommand& pc) const;
  // Names text that was read as placeholders, or that filling would change,
  // while it looks like the shell's own braces (awk programs, JSON bodies,
  // templates), so the user can check those commands.
  void warnShellBraces(const Command& c);

  Store& st_;
  Vault& v_;
  PortableDoc& doc_;  // commands' texts are moved out as they are created
  const ImportOptions& o_;
  const Timestamp now_;
  ImportReport rep_;
  std::vector<PortableCommand*> kept_;
  std::unordered_map<std::string, int64_t> uuidMap_;  // file project uuid -> vault project id
};

// The file's projects the filter names, with their descendants when asked.
std::unordered_set<std::string> Importer::projectFilter() const {
  std::unordered_set<std::string> filter(o_.OnlyGroups.begin(), o_.OnlyGroups.end());
  if (filter.empty() || !o_.IncludeSubgroups) return filter;
  std::unordered_map<std::string_view, std::vector<std::string_view>> children;
  for (const PortableGroup& g : doc_.Groups)
    if (g.ParentUUID) children[*g.ParentUUID].push_back(g.UUID);
  std::deque<std::string_view> queue(o_.OnlyGroups.begin(), o_.OnlyGroups.end());
  while (!queue.empty()) {
    auto it = children.find(queue.front());
    queue.pop_front();
    if (it == children.end()) continue;
    for (std::string_view child : it->second)
      if (filter.emplace(child).second) queue.push_back(child);
  }
  return filter;
}

std::unordered_set<std::string> Importer::tagFilter() const {
  std::unordered_set<std::string> filter;
  for (const std::string& t : o_.OnlyTags)
    if (std::string n = normalizeTag(t); !n.empty()) filter.insert(std::move(n));
  return filter;
}

bool Importer::keptByTags(const PortableCommand& c, const std::unordered_set<std::string>& filter) const {
  // "and" counts each listed tag once, so a tag repeated on a record cannot
  // stand in for one it lacks.
  std::vector<std::string> matched;
  size_t hits = 0;
  for (const std::string& t : c.Tags) {
    std::string n = normalizeTag(t);
    if (!filter.contains(n)) continue;
    ++hits;
    if (std::find(matched.begin(), matched.end(), n) == matched.end()) matched.push_back(std::move(n));
  }
  return o_.TagMode == kTagModeAnd ? matched.size() >= filter.size() : hits > 0;
}

void Importer::chooseCommands() {
  const auto projects = projectFilter();
  const auto tags = tagFilter();
  kept_.reserve(doc_.Commands.size());
  for (PortableCommand& c : doc_.Commands) {
    bool keep = (projects.empty() || (c.GroupUUID && projects.contains(*c.GroupUUID))) &&
                (tags.empty() || keptByTags(c, tags));
    if (keep)
      kept_.push_back(&c);
    else
      ++rep_.CommandsFiltered;
  }
}

// The file's projects the kept commands sit in, with their ancestors.
std::unordered_set<std::string_view> Importer::neededProjects() const {
  std::unordered_map<std::string_view, const PortableGroup*> fileGroups;
  fileGroups.reserve(doc_.Groups.size());
  for (const PortableGroup& g : doc_.Groups) fileGroups[g.UUID] = &g;  // a later record wins
  std::unordered_set<std::string_view> needed;
  for (const PortableCommand* c : kept_) {
    if (!c->GroupUUID) continue;
    std::string_view u = *c->GroupUUID;
    for (;;) {
      auto g = fileGroups.find(u);
      if (g == fileGroups.end() || !needed.insert(u).second) break;
      if (!g->second->ParentUUID) break;
      u = *g->second->ParentUUID;
    }
  }
  return needed;
}

void Importer::placeProject(const PortableGroup& g, std::optional<int64_t> parent) {
  auto made = st_.addGroupLocked(g.Name, parent);
  if (made) {
    Group* ng = *made;
    if (!g.UUID.empty()) ng->UUID = g.UUID;
    ng->SortOrder = g.SortOrder;
    uuidMap_[g.UUID] = ng->ID;
    ++rep_.GroupsCreated;
    return;
  }
  // Refused: a live sibling of the same name (as written in the file) takes
  // its place; otherwise the project is left out.
  if (const Group* same = st_.liveSiblingLocked(parent, g.Name))
    uuidMap_[g.UUID] = same->ID;
  else
    rep_.Warnings.push_back("project " + Quote(g.Name) + " skipped: " + made.error().message);
}

// Projects are matched by uuid or created, parents first: each round places
// those whose parent is placed, until a round places nothing.
void Importer::placeProjects() {
  const auto needed = neededProjects();
  uuidMap_.reserve(v_.Groups.size() + needed.size());
  for (const Group& g : v_.Groups) uuidMap_.try_emplace(g.UUID, g.ID);

  std::vector<const PortableGroup*> pending;
  for (const PortableGroup& g : doc_.Groups)
    if (needed.contains(g.UUID)) pending.push_back(&g);
  bool progress = true;
  while (progress && !pending.empty()) {
    progress = false;
    std::vector<const PortableGroup*> next;
    for (const PortableGroup* g : pending) {
      if (uuidMap_.contains(g->UUID)) {
        progress = true;
        continue;
      }
      std::optional<int64_t> parent;
      if (g->ParentUUID) {
        auto p = uuidMap_.find(*g->ParentUUID);
        if (p == uuidMap_.end()) {
          next.push_back(g);
          continue;
        }
        parent = p->second;
      }
      progress = true;
      placeProject(*g, parent);
    }
    pending = std::move(next);
  }
  for (const PortableGroup* g : pending)
    rep_.Warnings.push_back("project " + Quote(g->Name) + " skipped: parent not found in document");
}

// The file's tag list, with uuids and aliases; when a filter dropped
// commands, only the tags the kept ones carry.
void Importer::placeTags() {
  std::unordered_set<std::string> usedNames;
  for (const PortableCommand* c : kept_)
    for (const std::string& t : c->Tags) usedNames.insert(normalizeTag(t));
  for (const PortableTag& t : doc_.Tags) {
    std::string key = t.Normalized.empty() ? normalizeTag(t.Name) : t.Normalized;
    if (rep_.CommandsFiltered > 0 && !usedNames.contains(key)) continue;
    bool created = false;
    Tag* tag =
        st_.ensureTagLocked(t.Name.empty() ? std::string_view(key) : std::string_view(t.Name), &created);
    if (!tag) continue;
    if (created) {
      ++rep_.TagsCreated;
      if (!t.UUID.empty()) tag->UUID = t.UUID;
    }
    for (const std::string& alias : t.Aliases)
      if (!alias.empty()) st_.addTagAliasLocked(*tag, alias);
  }
}

CommandDraft Importer::draftOf(PortableCommand& pc, std::optional<int64_t> group) const {
  CommandDraft d;
  d.Title = IsBlank(pc.Title) ? firstLine(pc.Text) : std::move(pc.Title);
  d.Text = std::move(pc.Text);
  d.Desc = std::move(pc.Desc);
  d.Example = std::move(pc.Example);
  d.Prerequisites = std::move(pc.Prerequisites);
  d.Notes = std::move(pc.Notes);
  d.Shell = IsBlank(pc.Shell) ? std::string(kDefaultShell) : std::move(pc.Shell);
  d.Platform = IsBlank(pc.Platform) ? std::string(kDefaultPlatform) : std::move(pc.Platform);
  d.LanguageHint = IsBlank(pc.LanguageHint) ? std::string(kDefaultLanguageHint) : std::move(pc.LanguageHint);
  d.IsDangerous = pc.IsDangerous;
  d.DangerNote = std::move(pc.DangerNote);
  d.GroupID = group;
  // The draft carries no tags: they are resolved only once the command is
  // known not to be a duplicate, so a skipped command creates none.
  return d;
}

void Importer::warnShellBraces(const Command& c) {
  const auto found = ShellBraces(c.Text);
  if (found.empty()) return;
  std::string list;
  for (size_t i = 0; i < found.size() && i < kBraceSamples; ++i) {
    std::string_view piece = std::string_view(c.Text).substr(found[i].Start, found[i].End - found[i].Start);
    if (!list.empty()) list += ", ";
    if (piece.size() > kBraceSampleBytes) {
      size_t cut = kBraceSampleBytes;
      while (cut > 0 && (static_cast<unsigned char>(piece[cut]) & 0xC0) == 0x80) --cut;  // whole characters
      list += Quote(std::string(piece.substr(0, cut)) + "...");
    } else {
      list += Quote(piece);
    }
  }
  if (found.size() > kBraceSamples) list += ", ...";
  rep_.Warnings.push_back("command " + Quote(c.Title) + " may hold shell braces, not placeholders: " + list);
}

void Importer::addStats(Command& c, const PortableCommand& pc) const {
  if (!o_.MergeStats || !pc.Stats) return;
  c.UseCount = pc.Stats->UseCount;
  c.CopyCount = pc.Stats->CopyCount;
  c.FrecencyScore = pc.Stats->Frecency;
  if (pc.Stats->LastUsedAt) c.LastUsedAt = fromMillis(*pc.Stats->LastUsedAt);
  if (c.FrecencyScore == 0 && c.UseCount > 0) c.FrecencyScore = static_cast<double>(c.UseCount);
}

// Each kept command is skipped when its uuid is known or its project already
// holds the same text, else added with its tags and, if asked, its figures.
void Importer::addCommands() {
  std::unordered_set<std::string> knownUUIDs;
  std::unordered_set<std::string> knownContent;
  knownUUIDs.reserve(v_.Commands.size() + kept_.size());
  knownContent.reserve(v_.Commands.size() + kept_.size());
  for (const Command& c : v_.Commands) {
    knownUUIDs.insert(c.UUID);
    if (c.Live())
      knownContent.insert(contentKey(c.GroupID, c.ContentHash.empty() ? contentHash(c.Text) : c.ContentHash));
  }
  v_.Commands.reserve(v_.Commands.size() + kept_.size());
  for (PortableCommand* pc : kept_) {
    if (IsBlank(pc->Text)) {
      rep_.Warnings.push_back("command " + Quote(pc->Title) + " skipped: empty command text");
      ++rep_.CommandsSkipped;
      continue;
    }
    if (!pc->UUID.empty() && knownUUIDs.contains(pc->UUID)) {
      ++rep_.CommandsSkipped;
      continue;
    }
    std::optional<int64_t> group;
    if (pc->GroupUUID) {
      if (auto it = uuidMap_.find(*pc->GroupUUID); it != uuidMap_.end())
        group = it->second;
      else
        rep_.Warnings.push_back("command " + Quote(pc->Title) + " imported ungrouped: unknown project");
    }

    Command c;
    c.CreatedAt = c.UpdatedAt = now_;
    st_.applyDraftLocked(c, draftOf(*pc, group));  // sets the content hash, which the key needs
    std::string key = contentKey(group, c.ContentHash);
    if (knownContent.contains(key)) {
      ++rep_.CommandsSkipped;
      continue;
    }
    c.ID = v_.NextCommandID++;
    c.UUID = pc->UUID.empty() ? newUUID() : pc->UUID;
    c.TagIDs = st_.tagIDsLocked(pc->Tags);
    c.IsFavorite = pc->IsFavorite;
    addStats(c, *pc);
    knownUUIDs.insert(c.UUID);
    knownContent.insert(std::move(key));
    warnShellBraces(c);
    v_.Commands.push_back(std::move(c));
    ++rep_.CommandsCreated;
  }
}

}  // namespace

Result<ImportReport> Import(Store& st, std::string_view raw, const ImportOptions& o) {
  // The file is read before anything is locked.
  auto parsed = parseDoc(raw);
  if (!parsed) return std::unexpected(parsed.error());
  return ImportDoc(st, std::move(*parsed), o);
}

ImportReport ImportDoc(Store& st, PortableDoc doc, const ImportOptions& o) {
  auto locked = st.Write();
  Importer im(*locked, doc, o);
  im.chooseCommands();
  im.placeProjects();
  im.placeTags();
  im.addCommands();
  locked->endBatchLocked();
  return std::move(im.report());
}

std::vector<std::string_view> ClassifyForImport(const Store& st, const PortableDoc& doc) {
  auto locked = st.Read();
  const Vault& v = locked->vaultLocked();
  std::unordered_set<std::string_view> knownUUIDs;
  std::unordered_set<std::string> knownContent;
  knownUUIDs.reserve(v.Commands.size() + doc.Commands.size());
  knownContent.reserve(v.Commands.size() + doc.Commands.size());
  for (const Command& c : v.Commands) {
    knownUUIDs.insert(c.UUID);
    if (c.Live())
      knownContent.insert(contentKey(c.GroupID, c.ContentHash.empty() ? contentHash(c.Text) : c.ContentHash));
  }

  // Where each of the file's projects would land: an existing project (by
  // uuid, or a live sibling of the same name under the same parent), or a
  // new one, keyed by its file uuid so that only the file's own commands can
  // duplicate each other there.
  std::unordered_map<std::string_view, const PortableGroup*> fileGroups;
  for (const PortableGroup& g : doc.Groups) fileGroups[g.UUID] = &g;
  std::unordered_map<std::string_view, int64_t> vaultByUUID;
  for (const Group& g : v.Groups) vaultByUUID.try_emplace(g.UUID, g.ID);
  std::unordered_map<std::string_view, std::string> place;  // file uuid -> key prefix
  std::function<std::string(std::string_view, int)> placeOf = [&](std::string_view uuid, int depth) {
    if (auto it = place.find(uuid); it != place.end()) return it->second;
    std::string key = "new:" + std::string(uuid);
    if (auto it = vaultByUUID.find(uuid); it != vaultByUUID.end()) {
      key = std::to_string(it->second);
    } else if (auto g = fileGroups.find(uuid); g != fileGroups.end() && depth < 64) {
      std::optional<int64_t> parent;
      bool parentKnown = true;
      if (g->second->ParentUUID) {
        std::string p = placeOf(*g->second->ParentUUID, depth + 1);
        parentKnown = !p.starts_with("new:");
        if (parentKnown) parent = std::stoll(p);
      }
      if (parentKnown)
        if (const Group* same = locked->liveSiblingLocked(parent, g->second->Name)) key = std::to_string(same->ID);
    }
    place.emplace(uuid, key);
    return key;
  };

  std::vector<std::string_view> out;
  out.reserve(doc.Commands.size());
  for (const PortableCommand& c : doc.Commands) {
    if (IsBlank(c.Text)) {
      out.push_back(kStatusEmpty);
      continue;
    }
    if (!c.UUID.empty() && !knownUUIDs.insert(c.UUID).second) {
      out.push_back(kStatusDuplicate);
      continue;
    }
    std::string key = (c.GroupUUID ? placeOf(*c.GroupUUID, 0) : std::string("-")) + '|' + contentHash(c.Text);
    out.push_back(knownContent.insert(std::move(key)).second ? kStatusNew : kStatusDuplicate);
  }
  return out;
}

}  // namespace qb
