// Export: choose commands by project, tag and favourite flag, and write them
// with the projects they need (ancestors included, so paths can be rebuilt
// on the other side), the tags they carry and, if asked, their statistics.
// A pure read: no revision change, no usage event.
#include <algorithm>
#include <unordered_set>

#include "portable/portable.hpp"

namespace qb {

namespace {

// RFC 3339 in UTC with whole seconds, e.g. 2025-03-01T09:30:00Z.
std::string exportStamp(const Timestamp& now) {
  constexpr int64_t kSecond = 1'000'000'000;
  int64_t n = now.unixNanos;
  int64_t floorSec = n / kSecond - (n % kSecond < 0 ? 1 : 0);
  return FormatTimestamp(Timestamp{floorSec * kSecond, 0});
}

}  // namespace

std::vector<const Command*> selectForExport(const Store& st, const ExportOptions& o) {
  std::unordered_set<int64_t> tagSet(o.TagIDs.begin(), o.TagIDs.end());
  std::unordered_set<int64_t> groupSet(o.GroupIDs.begin(), o.GroupIDs.end());
  std::vector<std::string> prefixes;
  if (o.IncludeSubgroups) {
    for (int64_t id : groupSet) {
      const Group* g = st.groupLocked(id);
      // An empty path (only a hand-made file has one) would be a prefix of
      // every path; such a project selects its own commands only.
      if (g && !g->Path.empty()) prefixes.push_back(g->Path);
    }
  }
  const bool all = o.TagMode == kTagModeAnd;

  std::vector<const Command*> out;
  std::vector<int64_t> matched;
  for (const Command& c : st.vaultLocked().Commands) {
    if (!c.Live()) continue;
    if (o.FavoritesOnly && !c.IsFavorite) continue;
    if (!groupSet.empty()) {
      if (!c.GroupID) continue;
      if (!groupSet.contains(*c.GroupID)) {
        const Group* g = st.groupLocked(*c.GroupID);
        if (!g) continue;
        bool under = std::any_of(prefixes.begin(), prefixes.end(),
                                 [&](const std::string& p) { return g->Path.starts_with(p); });
        if (!under) continue;
      }
    }
    if (!tagSet.empty()) {
      // Distinct matches, so a hand-made record that repeats one tag id
      // cannot stand in for a tag it does not carry.
      matched.clear();
      for (int64_t id : c.TagIDs)
        if (tagSet.contains(id) && std::find(matched.begin(), matched.end(), id) == matched.end())
          matched.push_back(id);
      if (all ? matched.size() != tagSet.size() : matched.empty()) continue;
    }
    out.push_back(&c);
  }
  std::sort(out.begin(), out.end(), [](const Command* a, const Command* b) { return a->ID < b->ID; });
  return out;
}

int64_t ExportPreview(const Store& st, const ExportOptions& o) {
  auto locked = st.Read();
  return static_cast<int64_t>(selectForExport(*locked, o).size());
}

namespace {

// "Partial export: n of m commands." for a filtered export, else nothing.
std::string partialNote(const Vault& v, const ExportOptions& o, size_t chosen) {
  if (!o.filtering()) return "";
  int64_t live = 0;
  for (const Command& c : v.Commands)
    if (c.Live()) ++live;
  return "Partial export: " + std::to_string(chosen) + " of " + std::to_string(live) + " commands.";
}

// Each chosen command's project and its ancestors, parents before children.
// The walk stops at a project already taken, which also ends a cycle of links.
std::vector<const Group*> projectsFor(const Store& st, const std::vector<const Command*>& chosen) {
  std::unordered_set<int64_t> taken;
  std::vector<const Group*> groups;
  for (const Command* c : chosen) {
    if (!c->GroupID) continue;
    const Group* g = st.groupLocked(*c->GroupID);
    while (g && taken.insert(g->ID).second) {
      groups.push_back(g);
      if (!g->ParentID) break;
      g = st.groupLocked(*g->ParentID);
    }
  }
  std::sort(groups.begin(), groups.end(), [](const Group* a, const Group* b) {
    if (a->Depth != b->Depth) return a->Depth < b->Depth;
    return a->ID < b->ID;
  });
  return groups;
}

// The uuid a record refers to for a project: only projects in the file are
// named, so the file never points outside itself.
std::optional<std::string> fileProjectUUID(const Store& st, const std::unordered_set<int64_t>& taken,
                                           const std::optional<int64_t>& id) {
  if (!id || !taken.contains(*id)) return std::nullopt;
  return st.groupLocked(*id)->UUID;
}

std::vector<PortableTag> tagsFor(const Vault& v, const std::vector<const Command*>& chosen) {
  std::unordered_set<int64_t> used;
  for (const Command* c : chosen) used.insert(c->TagIDs.begin(), c->TagIDs.end());
  std::vector<PortableTag> out;
  for (const Tag& t : v.Tags)
    if (used.contains(t.ID)) out.push_back(PortableTag{t.UUID, t.Name, t.Normalized, t.Aliases});
  return out;
}

PortableCommand toPortable(const Store& st, const Command& c, std::optional<std::string> groupUUID,
                           bool includeStats) {
  PortableCommand pc;
  pc.UUID = c.UUID;
  pc.GroupUUID = std::move(groupUUID);
  pc.Title = c.Title;
  pc.Text = c.Text;
  pc.Desc = c.Desc;
  pc.Example = c.Example;
  pc.Prerequisites = c.Prerequisites;
  pc.Notes = c.Notes;
  pc.Shell = c.Shell;
  pc.Platform = c.Platform;
  pc.LanguageHint = c.LanguageHint;
  for (int64_t id : c.TagIDs)
    if (const Tag* t = st.tagLocked(id)) pc.Tags.push_back(t->Normalized);
  std::sort(pc.Tags.begin(), pc.Tags.end());
  pc.IsFavorite = c.IsFavorite;
  pc.IsDangerous = c.IsDangerous;
  pc.DangerNote = c.DangerNote;
  if (includeStats && (c.UseCount >= 1 || c.LastUsedAt)) {
    PortableStats s;
    s.UseCount = c.UseCount;
    s.CopyCount = c.CopyCount;
    s.Frecency = c.FrecencyScore;
    if (c.LastUsedAt) s.LastUsedAt = c.LastUsedAt->UnixMillis();
    pc.Stats = s;
  }
  return pc;
}

}  // namespace

Result<std::string> Export(const Store& st, const ExportOptions& o) {
  PortableDoc doc;
  doc.Format = std::string(kPortableFormat);
  doc.Version = kPortableVersion;
  doc.Exported = exportStamp(Now());
  {
    auto locked = st.Read();
    const Vault& v = locked->vaultLocked();
    std::vector<const Command*> chosen = selectForExport(st, o);
    doc.Comment = partialNote(v, o, chosen.size());

    std::vector<const Group*> groups = projectsFor(st, chosen);
    std::unordered_set<int64_t> taken;
    for (const Group* g : groups) taken.insert(g->ID);
    doc.Groups.reserve(groups.size());
    for (const Group* g : groups)
      doc.Groups.push_back(
          PortableGroup{g->UUID, fileProjectUUID(st, taken, g->ParentID), g->Name, g->SortOrder});

    doc.Tags = tagsFor(v, chosen);

    doc.Commands.reserve(chosen.size());
    for (const Command* c : chosen)
      doc.Commands.push_back(toPortable(st, *c, fileProjectUUID(st, taken, c->GroupID), o.IncludeStats));
  }
  // The document is a copy, so it is encoded after the lock is released.
  return json::EncodePretty(doc);
}

}  // namespace qb
