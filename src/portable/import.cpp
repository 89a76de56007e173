// The import: merges a portable file into the vault in one transaction under
// the store's write lock. It only adds; commands already present (by uuid, or
// by project and content hash) are skipped, projects are matched by uuid or
// created (or matched to a same-named sibling when creation is refused), tags
// are matched by name or alias or created.
//
// Projects and tags are created here with hash look-ups instead of the
// store's one-at-a-time operations, whose linear scans (and, for projects, a
// path recomputation per creation) make a file of thousands of tags or
// projects quadratic. The rules are the store's own: the same checks in the
// same order with the same messages. New records are appended to the vault's
// lists and the store's id maps and search indexes are rebuilt once at the
// end (Store::reindex), which is also where tag usage is recounted.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "base/crypto.hpp"
#include "base/text.hpp"
#include "portable/portable.hpp"

namespace qb {

namespace {

// Tag look-up by normal form or alias, as Store::ensureTagLocked does it (the
// first tag in vault order that matches either way wins), over a hash table
// built once per import.
class TagFinder {
 public:
  TagFinder(Vault& v, Timestamp now) : v_(v), now_(now) {
    index_.reserve(v_.Tags.size() * 2);
    for (size_t i = 0; i < v_.Tags.size(); ++i) {
      note(v_.Tags[i].Normalized, i);
      for (const std::string& a : v_.Tags[i].Aliases) note(normalizeTag(a), i);
    }
  }

  // The tag the name denotes, created when there is none; nullptr for a
  // blank name. created says whether this call added it. The pointer is
  // valid until the next tag is added.
  Tag* ensure(std::string_view name, bool* created = nullptr) {
    if (created) *created = false;
    std::string n = normalizeTag(name);
    if (n.empty()) return nullptr;
    if (auto it = index_.find(n); it != index_.end()) return &v_.Tags[it->second];
    Tag t;
    t.ID = v_.NextTagID++;
    t.UUID = newUUID();
    t.Name = TrimSpace(name);
    t.Normalized = n;
    t.CreatedAt = now_;
    v_.Tags.push_back(std::move(t));
    index_.emplace(std::move(n), v_.Tags.size() - 1);
    if (created) *created = true;
    return &v_.Tags.back();
  }

  // Adds an alias to a tag unless it already has one of the same normal form.
  void addAlias(Tag& t, const std::string& alias) {
    std::string n = normalizeTag(alias);
    for (const std::string& a : t.Aliases)
      if (normalizeTag(a) == n) return;
    t.Aliases.push_back(alias);
    note(n, static_cast<size_t>(&t - v_.Tags.data()));
  }

 private:
  // Remembers that normal form n names the tag at position i, unless a tag
  // earlier in vault order already claims it.
  void note(std::string n, size_t i) {
    if (n.empty()) return;
    auto [it, fresh] = index_.try_emplace(std::move(n), i);
    if (!fresh && i < it->second) it->second = i;
  }

  Vault& v_;
  Timestamp now_;
  std::unordered_map<std::string, size_t> index_;
};

// Project creation by the store's rules (trimmed non-empty name, no live
// sibling of the same name under case folding, a live parent, at most
// Store::kMaxGroupDepth deep), with the sibling test as a hash look-up.
class GroupMaker {
 public:
  GroupMaker(Vault& v, Timestamp now) : v_(v), now_(now) {
    for (size_t i = 0; i < v_.Groups.size(); ++i) {
      pos_[v_.Groups[i].ID] = i;  // as the store's map: a later duplicate id wins
      if (!v_.Groups[i].DeletedAt) siblings_.try_emplace(siblingKey(v_.Groups[i].ParentID, v_.Groups[i].Name), i);
    }
  }

  Result<Group*> create(std::string_view rawName, std::optional<int64_t> parent) {
    std::string name = TrimSpace(rawName);
    if (name.empty()) return Err("group name is required");
    if (siblings_.contains(siblingKey(parent, name)))
      return Err("a group called " + Quote(name) + " already exists here");
    int64_t depth = 0;
    if (parent) {
      auto it = pos_.find(*parent);
      if (it == pos_.end() || v_.Groups[it->second].DeletedAt) return Err("parent group not found");
      const Group& p = v_.Groups[it->second];
      if (p.Depth + 1 > Store::kMaxGroupDepth)
        return Err("groups can nest at most " + std::to_string(Store::kMaxGroupDepth) + " deep");
      depth = p.Depth + 1;
    }
    Group g;
    g.ID = v_.NextGroupID++;
    g.UUID = newUUID();
    g.ParentID = parent;
    g.Name = std::move(name);
    g.Depth = depth;
    g.CreatedAt = g.UpdatedAt = now_;
    v_.Groups.push_back(std::move(g));
    size_t i = v_.Groups.size() - 1;
    pos_.try_emplace(v_.Groups[i].ID, i);
    siblings_.try_emplace(siblingKey(parent, v_.Groups[i].Name), i);
    return &v_.Groups[i];
  }

  // A live project under parent whose name equals name ignoring case.
  const Group* liveSibling(std::optional<int64_t> parent, std::string_view name) const {
    auto it = siblings_.find(siblingKey(parent, name));
    return it == siblings_.end() ? nullptr : &v_.Groups[it->second];
  }

 private:
  static std::string siblingKey(std::optional<int64_t> parent, std::string_view name) {
    return (parent ? std::to_string(*parent) : std::string("-")) + '|' + CaseFoldText(name);
  }

  Vault& v_;
  Timestamp now_;
  std::unordered_map<int64_t, size_t> pos_;
  std::unordered_map<std::string, size_t> siblings_;
};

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
  Importer(Store& st, portableDoc& doc, const ImportOptions& o)
      : st_(st), v_(st.vaultLocked()), doc_(doc), o_(o), now_(Now()), tags_(v_, now_) {}

  void chooseCommands();
  void placeProjects();
  void placeTags();
  void addCommands();
  ImportReport& report() { return rep_; }

 private:
  std::unordered_set<std::string> projectFilter() const;
  std::unordered_set<std::string> tagFilter() const;
  bool keptByTags(const portableCommand& c, const std::unordered_set<std::string>& filter) const;
  std::unordered_set<std::string_view> neededProjects() const;
  void placeProject(const portableGroup& g, std::optional<int64_t> parent, GroupMaker& groups);
  // A draft of the record with the defaults of a new command filled in; its
  // texts are moved out of the file's record.
  CommandDraft draftOf(portableCommand& pc, std::optional<int64_t> group) const;
  void addStats(Command& c, const portableCommand& pc) const;

  Store& st_;
  Vault& v_;
  portableDoc& doc_;  // commands' texts are moved out as they are created
  const ImportOptions& o_;
  const Timestamp now_;
  ImportReport rep_;
  std::vector<portableCommand*> kept_;
  std::unordered_map<std::string, int64_t> uuidMap_;  // file project uuid -> vault project id
  TagFinder tags_;
};

// The file's projects the filter names, with their descendants when asked.
std::unordered_set<std::string> Importer::projectFilter() const {
  std::unordered_set<std::string> filter(o_.OnlyGroups.begin(), o_.OnlyGroups.end());
  if (filter.empty() || !o_.IncludeSubgroups) return filter;
  std::unordered_map<std::string_view, std::vector<std::string_view>> children;
  for (const portableGroup& g : doc_.Groups)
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

bool Importer::keptByTags(const portableCommand& c, const std::unordered_set<std::string>& filter) const {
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
  for (portableCommand& c : doc_.Commands) {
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
  std::unordered_map<std::string_view, const portableGroup*> fileGroups;
  fileGroups.reserve(doc_.Groups.size());
  for (const portableGroup& g : doc_.Groups) fileGroups[g.UUID] = &g;  // a later record wins
  std::unordered_set<std::string_view> needed;
  for (const portableCommand* c : kept_) {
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

void Importer::placeProject(const portableGroup& g, std::optional<int64_t> parent, GroupMaker& groups) {
  auto made = groups.create(g.Name, parent);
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
  if (const Group* same = groups.liveSibling(parent, g.Name))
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

  GroupMaker groups(v_, now_);
  std::vector<const portableGroup*> pending;
  for (const portableGroup& g : doc_.Groups)
    if (needed.contains(g.UUID)) pending.push_back(&g);
  bool progress = true;
  while (progress && !pending.empty()) {
    progress = false;
    std::vector<const portableGroup*> next;
    for (const portableGroup* g : pending) {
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
      placeProject(*g, parent, groups);
    }
    pending = std::move(next);
  }
  for (const portableGroup* g : pending)
    rep_.Warnings.push_back("project " + Quote(g->Name) + " skipped: parent not found in document");
}

// The file's tag list, with uuids and aliases; when a filter dropped
// commands, only the tags the kept ones carry.
void Importer::placeTags() {
  std::unordered_set<std::string> usedNames;
  for (const portableCommand* c : kept_)
    for (const std::string& t : c->Tags) usedNames.insert(normalizeTag(t));
  for (const portableTag& t : doc_.Tags) {
    std::string key = t.Normalized.empty() ? normalizeTag(t.Name) : t.Normalized;
    if (rep_.CommandsFiltered > 0 && !usedNames.contains(key)) continue;
    bool created = false;
    Tag* tag = tags_.ensure(t.Name.empty() ? std::string_view(key) : std::string_view(t.Name), &created);
    if (!tag) continue;
    if (created) {
      ++rep_.TagsCreated;
      if (!t.UUID.empty()) tag->UUID = t.UUID;
    }
    for (const std::string& alias : t.Aliases)
      if (!alias.empty()) tags_.addAlias(*tag, alias);
  }
}

CommandDraft Importer::draftOf(portableCommand& pc, std::optional<int64_t> group) const {
  CommandDraft d;
  d.Title = IsBlank(pc.Title) ? firstLine(pc.Text) : std::move(pc.Title);
  d.Text = std::move(pc.Text);
  d.Desc = std::move(pc.Desc);
  d.Example = std::move(pc.Example);
  d.Prerequisites = std::move(pc.Prerequisites);
  d.Notes = std::move(pc.Notes);
  d.Shell = IsBlank(pc.Shell) ? "any" : std::move(pc.Shell);
  d.Platform = IsBlank(pc.Platform) ? "any" : std::move(pc.Platform);
  d.LanguageHint = IsBlank(pc.LanguageHint) ? "bash" : std::move(pc.LanguageHint);
  d.IsDangerous = pc.IsDangerous;
  d.DangerNote = std::move(pc.DangerNote);
  d.GroupID = group;
  // Tags are resolved through the import's own table; the draft carries none
  // so the store's linear look-up is not run per name.
  return d;
}

void Importer::addStats(Command& c, const portableCommand& pc) const {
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
    if (c.Live()) knownContent.insert(contentKey(c.GroupID, c.ContentHash.empty() ? contentHash(c.Text) : c.ContentHash));
  }
  v_.Commands.reserve(v_.Commands.size() + kept_.size());
  for (portableCommand* pc : kept_) {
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
    for (const std::string& name : pc->Tags) {
      const Tag* t = tags_.ensure(name);
      if (t && std::find(c.TagIDs.begin(), c.TagIDs.end(), t->ID) == c.TagIDs.end()) c.TagIDs.push_back(t->ID);
    }
    c.IsFavorite = pc->IsFavorite;
    addStats(c, *pc);
    knownUUIDs.insert(c.UUID);
    knownContent.insert(std::move(key));
    v_.Commands.push_back(std::move(c));
    ++rep_.CommandsCreated;
  }
}

}  // namespace

Result<ImportReport> Import(Store& st, std::string_view raw, const ImportOptions& o) {
  // The file is read before anything is locked.
  auto parsed = parseDoc(raw);
  if (!parsed) return std::unexpected(parsed.error());

  std::unique_lock lk(st.mu);
  Importer im(st, *parsed, o);
  im.chooseCommands();
  im.placeProjects();
  im.placeTags();
  im.addCommands();
  // Derived project fields, then the id maps, the search indexes and the tag
  // usage counts from scratch, once.
  st.recomputePaths();
  st.reindex();
  st.touch();
  return std::move(im.report());
}

}  // namespace qb
