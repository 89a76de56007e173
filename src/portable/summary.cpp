// The summary shown before an import: the file's projects with their full
// path names, its tags with counts, and what the page should warn about. It
// reads only the given bytes.
#include <algorithm>
#include <map>
#include <unordered_set>

#include "portable/portable.hpp"

namespace qb {

DocPaths docPaths(const PortableDoc& doc) {
  std::unordered_map<std::string_view, const PortableGroup*> byUUID;
  byUUID.reserve(doc.Groups.size());
  for (const PortableGroup& g : doc.Groups) byUUID[g.UUID] = &g;  // a later record wins

  DocPaths out;
  out.names.reserve(doc.Groups.size());
  out.depths.reserve(doc.Groups.size());
  auto record = [&](const std::string& uuid, std::string name, int64_t depth) {
    out.names[uuid] = std::move(name);
    out.depths[uuid] = depth;
  };

  // Each project is resolved with a fresh set of projects already entered,
  // so a cycle is cut where this walk first entered it. The walk climbs with
  // an explicit chain rather than recursion: a hand-made file can hold a
  // parent chain far deeper than any call stack.
  std::unordered_set<std::string_view> seen;
  std::vector<const PortableGroup*> chain;
  for (const PortableGroup& start : doc.Groups) {
    seen.clear();
    chain.clear();
    std::string baseName;
    int64_t baseDepth = 0;
    std::string_view cur = start.UUID;
    for (;;) {
      if (auto it = out.names.find(std::string(cur)); it != out.names.end()) {
        baseName = it->second;
        baseDepth = out.depths[it->first];
        break;
      }
      auto g = byUUID.find(cur);
      if (g == byUUID.end() || !seen.insert(cur).second) break;  // unknown, or a cycle: no path
      if (!g->second->ParentUUID) {
        record(g->second->UUID, g->second->Name, 0);
        baseName = g->second->Name;
        baseDepth = 0;
        break;
      }
      chain.push_back(g->second);
      cur = *g->second->ParentUUID;
    }
    // Unwind from the project nearest the resolved base down to the start.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const PortableGroup* g = *it;
      if (baseName.empty()) {
        baseName = g->Name;
        baseDepth = 0;
      } else {
        baseName += " / ";
        baseName += g->Name;
        baseDepth += 1;
      }
      record(g->UUID, baseName, baseDepth);
    }
  }
  return out;
}

Result<ImportSummary> Summarize(std::string_view raw) {
  auto parsed = parseDoc(raw);
  if (!parsed) return std::unexpected(parsed.error());
  const PortableDoc& doc = *parsed;
  DocPaths paths = docPaths(doc);

  std::unordered_map<std::string_view, int64_t> perGroup;
  std::map<std::string, int64_t> perTag;
  int64_t ungrouped = 0;
  for (const PortableCommand& c : doc.Commands) {
    if (c.GroupUUID)
      ++perGroup[*c.GroupUUID];
    else
      ++ungrouped;
    for (const std::string& t : c.Tags) ++perTag[normalizeTag(t)];
  }

  ImportSummary s;
  s.Format = doc.Format;
  s.Version = doc.Version;
  s.Commands = static_cast<int64_t>(doc.Commands.size());
  s.Groups.reserve(doc.Groups.size());
  for (const PortableGroup& g : doc.Groups) {
    ImportGroup ig;
    ig.UUID = g.UUID;
    ig.Name = g.Name;
    if (auto it = paths.names.find(g.UUID); it != paths.names.end()) {
      ig.PathName = it->second;
      ig.Depth = paths.depths[g.UUID];
    }
    if (auto it = perGroup.find(g.UUID); it != perGroup.end()) ig.Count = it->second;
    s.Groups.push_back(std::move(ig));
  }
  std::stable_sort(s.Groups.begin(), s.Groups.end(),
                   [](const ImportGroup& a, const ImportGroup& b) { return a.PathName < b.PathName; });
  for (auto& [name, n] : perTag) s.Tags.push_back(ImportTagInfo{name, n});
  std::stable_sort(s.Tags.begin(), s.Tags.end(),
                   [](const ImportTagInfo& a, const ImportTagInfo& b) { return a.Count > b.Count; });
  if (ungrouped > 0)
    s.Warnings.push_back(std::to_string(ungrouped) + " command(s) in this file have no project");
  return s;
}

}  // namespace qb
