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

bool blank(std::string_view s) { return TrimSpace(s).empty(); }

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

Result<ImportReport> Import(Store& st, std::string_view raw, const ImportOptions& o) {
  // Phase 0: read, before anything is locked.
  auto parsed = parseDoc(raw);
  if (!parsed) return std::unexpected(parsed.error());
  portableDoc& doc = *parsed;  // commands' texts are moved out as they are created

  ImportReport rep;
  std::unique_lock lk(st.mu);
  Vault& v = st.vaultLocked();
  const Timestamp now = Now();

  // Phase 1: filters.
  std::unordered_set<std::string> groupFilter(o.OnlyGroups.begin(), o.OnlyGroups.end());
  if (!groupFilter.empty() && o.IncludeSubgroups) {
    std::unordered_map<std::string_view, std::vector<std::string_view>> children;
    for (const portableGroup& g : doc.Groups)
      if (g.ParentUUID) children[*g.ParentUUID].push_back(g.UUID);
    std::deque<std::string_view> queue(o.OnlyGroups.begin(), o.OnlyGroups.end());
    while (!queue.empty()) {
      auto it = children.find(queue.front());
      queue.pop_front();
      if (it == children.end()) continue;
      for (std::string_view child : it->second)
        if (groupFilter.emplace(child).second) queue.push_back(child);
    }
  }
  std::unordered_set<std::string> tagFilter;
  for (const std::string& t : o.OnlyTags)
    if (std::string n = normalizeTag(t); !n.empty()) tagFilter.insert(std::move(n));
  const bool allTags = o.TagMode == kTagModeAnd;

  // Phase 2: choose commands.
  std::vector<portableCommand*> kept;
  kept.reserve(doc.Commands.size());
  std::vector<std::string> matched;
  for (portableCommand& c : doc.Commands) {
    if (!groupFilter.empty() && (!c.GroupUUID || !groupFilter.contains(*c.GroupUUID))) {
      ++rep.CommandsFiltered;
      continue;
    }
    if (!tagFilter.empty()) {
      // "and" counts each listed tag once, so a tag repeated on a record
      // cannot stand in for one it lacks.
      matched.clear();
      size_t hits = 0;
      for (const std::string& t : c.Tags) {
        std::string n = normalizeTag(t);
        if (!tagFilter.contains(n)) continue;
        ++hits;
        if (std::find(matched.begin(), matched.end(), n) == matched.end()) matched.push_back(std::move(n));
      }
      if (allTags ? matched.size() < tagFilter.size() : hits == 0) {
        ++rep.CommandsFiltered;
        continue;
      }
    }
    kept.push_back(&c);
  }

  // Phase 3: projects.
  std::unordered_map<std::string_view, const portableGroup*> fileGroups;
  fileGroups.reserve(doc.Groups.size());
  for (const portableGroup& g : doc.Groups) fileGroups[g.UUID] = &g;  // a later record wins

  std::unordered_set<std::string_view> needed;
  for (const portableCommand* c : kept) {
    if (!c->GroupUUID) continue;
    std::string_view u = *c->GroupUUID;
    for (;;) {
      auto g = fileGroups.find(u);
      if (g == fileGroups.end() || !needed.insert(u).second) break;
      if (!g->second->ParentUUID) break;
      u = *g->second->ParentUUID;
    }
  }

  std::unordered_map<std::string, int64_t> uuidMap;  // file project uuid -> vault project id
  uuidMap.reserve(v.Groups.size() + needed.size());
  for (const Group& g : v.Groups) uuidMap.try_emplace(g.UUID, g.ID);

  GroupMaker groups(v, now);
  std::vector<const portableGroup*> pending;
  for (const portableGroup& g : doc.Groups)
    if (needed.contains(g.UUID)) pending.push_back(&g);
  bool progress = true;
  while (progress && !pending.empty()) {
    progress = false;
    std::vector<const portableGroup*> next;
    for (const portableGroup* g : pending) {
      if (uuidMap.contains(g->UUID)) {
        progress = true;
        continue;
      }
      std::optional<int64_t> parent;
      if (g->ParentUUID) {
        auto p = uuidMap.find(*g->ParentUUID);
        if (p == uuidMap.end()) {
          next.push_back(g);
          continue;
        }
        parent = p->second;
      }
      progress = true;
      auto made = groups.create(g->Name, parent);
      if (made) {
        Group* ng = *made;
        if (!g->UUID.empty()) ng->UUID = g->UUID;
        ng->SortOrder = g->SortOrder;
        uuidMap[g->UUID] = ng->ID;
        ++rep.GroupsCreated;
        continue;
      }
      // Refused: a live sibling of the same name (as written in the file)
      // takes its place; otherwise the project is left out.
      if (const Group* same = groups.liveSibling(parent, g->Name))
        uuidMap[g->UUID] = same->ID;
      else
        rep.Warnings.push_back("project " + Quote(g->Name) + " skipped: " + made.error().message);
    }
    pending = std::move(next);
  }
  for (const portableGroup* g : pending)
    rep.Warnings.push_back("project " + Quote(g->Name) + " skipped: parent not found in document");

  // Phase 4: tags.
  std::unordered_set<std::string> usedNames;
  for (const portableCommand* c : kept)
    for (const std::string& t : c->Tags) usedNames.insert(normalizeTag(t));
  TagFinder tags(v, now);
  for (const portableTag& t : doc.Tags) {
    std::string key = t.Normalized.empty() ? normalizeTag(t.Name) : t.Normalized;
    if (rep.CommandsFiltered > 0 && !usedNames.contains(key)) continue;
    bool created = false;
    Tag* tag = tags.ensure(t.Name.empty() ? std::string_view(key) : std::string_view(t.Name), &created);
    if (!tag) continue;
    if (created) {
      ++rep.TagsCreated;
      if (!t.UUID.empty()) tag->UUID = t.UUID;
    }
    for (const std::string& alias : t.Aliases)
      if (!alias.empty()) tags.addAlias(*tag, alias);
  }

  // Phase 5: commands.
  std::unordered_set<std::string> knownUUIDs;
  std::unordered_set<std::string> knownContent;
  knownUUIDs.reserve(v.Commands.size() + kept.size());
  knownContent.reserve(v.Commands.size() + kept.size());
  for (const Command& c : v.Commands) {
    knownUUIDs.insert(c.UUID);
    if (c.Live()) knownContent.insert(contentKey(c.GroupID, c.ContentHash.empty() ? contentHash(c.Text) : c.ContentHash));
  }
  v.Commands.reserve(v.Commands.size() + kept.size());
  for (portableCommand* pc : kept) {
    if (blank(pc->Text)) {
      rep.Warnings.push_back("command " + Quote(pc->Title) + " skipped: empty command text");
      ++rep.CommandsSkipped;
      continue;
    }
    if (!pc->UUID.empty() && knownUUIDs.contains(pc->UUID)) {
      ++rep.CommandsSkipped;
      continue;
    }
    std::optional<int64_t> group;
    if (pc->GroupUUID) {
      if (auto it = uuidMap.find(*pc->GroupUUID); it != uuidMap.end())
        group = it->second;
      else
        rep.Warnings.push_back("command " + Quote(pc->Title) + " imported ungrouped: unknown project");
    }

    CommandDraft d;
    d.Title = blank(pc->Title) ? firstLine(pc->Text) : std::move(pc->Title);
    d.Text = std::move(pc->Text);
    d.Desc = std::move(pc->Desc);
    d.Example = std::move(pc->Example);
    d.Prerequisites = std::move(pc->Prerequisites);
    d.Notes = std::move(pc->Notes);
    d.Shell = blank(pc->Shell) ? "any" : std::move(pc->Shell);
    d.Platform = blank(pc->Platform) ? "any" : std::move(pc->Platform);
    d.LanguageHint = blank(pc->LanguageHint) ? "bash" : std::move(pc->LanguageHint);
    d.IsDangerous = pc->IsDangerous;
    d.DangerNote = std::move(pc->DangerNote);
    d.GroupID = group;
    // Tags are resolved below through the import's own table; the draft
    // carries none so the store's linear look-up is not run per name.
    Command c;
    c.CreatedAt = c.UpdatedAt = now;
    st.applyDraftLocked(c, d);  // sets the content hash, which the key needs

    std::string key = contentKey(group, c.ContentHash);
    if (knownContent.contains(key)) {
      ++rep.CommandsSkipped;
      continue;
    }
    c.ID = v.NextCommandID++;
    c.UUID = pc->UUID.empty() ? newUUID() : pc->UUID;
    for (const std::string& name : pc->Tags) {
      const Tag* t = tags.ensure(name);
      if (t && std::find(c.TagIDs.begin(), c.TagIDs.end(), t->ID) == c.TagIDs.end()) c.TagIDs.push_back(t->ID);
    }
    c.IsFavorite = pc->IsFavorite;
    if (o.MergeStats && pc->Stats) {
      c.UseCount = pc->Stats->UseCount;
      c.CopyCount = pc->Stats->CopyCount;
      c.FrecencyScore = pc->Stats->Frecency;
      if (pc->Stats->LastUsedAt) c.LastUsedAt = fromMillis(*pc->Stats->LastUsedAt);
      if (c.FrecencyScore == 0 && c.UseCount > 0) c.FrecencyScore = static_cast<double>(c.UseCount);
    }
    knownUUIDs.insert(c.UUID);
    knownContent.insert(std::move(key));
    v.Commands.push_back(std::move(c));
    ++rep.CommandsCreated;
  }

  // Finish: derived project fields, then the id maps, the search indexes and
  // the tag usage counts from scratch, once.
  st.recomputePaths();
  st.reindex();
  st.touch();
  return rep;
}

}  // namespace qb
