// The project tree: listing, creating, renaming and deleting groups, and the
// derived path fields that let search and export test "lies under" by a plain
// prefix comparison of paths.
//
// Invariants kept here: names are trimmed and never empty; live siblings never
// share a name under simple case folding (the reparenting delete mode is the
// one change that does not re-check this); a group created here is at most
// kMaxGroupDepth deep; groups are never removed, so positions in the group map
// stay valid for the life of the store.
#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "base/crypto.hpp"
#include "base/text.hpp"
#include "store/store.hpp"

namespace qb {

namespace {

// Siblings share a parent (or are both roots) and compare by folded name.
std::string siblingKey(std::optional<int64_t> parent, std::string_view name) {
  return (parent ? std::to_string(*parent) : std::string("-")) + '|' + CaseFoldText(name);
}

std::string alreadyExists(const std::string& name) {
  return "a group called " + Quote(name) + " already exists here";
}

bool live(const Group& g) { return !g.DeletedAt.has_value(); }

// True when b is a (or lies under a). An empty path, which only a hand-made
// file can hold, would otherwise match every group; it then matches itself only.
bool inSubtree(const Group& a, const Group& b) {
  if (a.Path.empty()) return a.ID == b.ID;
  return b.Path.starts_with(a.Path);
}

}  // namespace

std::vector<Group> Store::Groups() const {
  std::shared_lock lk(mu_);
  std::vector<Group> out;
  for (const Group& g : v_.Groups)
    if (live(g)) out.push_back(g);
  std::sort(out.begin(), out.end(), [](const Group& a, const Group& b) {
    if (int c = a.PathNames.compare(b.PathNames); c != 0) return c < 0;
    return a.ID < b.ID;
  });
  return out;
}

Counters Store::GroupCounts() const {
  std::shared_lock lk(mu_);
  // A file written by hand may hold a parent cycle; no real chain is longer.
  constexpr int kMaxChain = 64;
  std::unordered_map<int64_t, int64_t> n;
  for (const Command& c : v_.Commands) {
    if (!c.Live() || !c.GroupID) continue;
    const Group* g = groupLocked(*c.GroupID);
    for (int i = 0; g && i < kMaxChain; ++i) {
      if (live(*g)) ++n[g->ID];
      g = g->ParentID ? groupLocked(*g->ParentID) : nullptr;
    }
  }
  Counters out;
  for (const auto& [id, count] : n) out.emplace(std::to_string(id), count);
  return out;
}

Result<Group> Store::CreateGroup(std::string_view name, std::optional<int64_t> parent) {
  std::unique_lock lk(mu_);
  auto g = addGroupLocked(name, parent);
  if (!g) return std::unexpected(g.error());
  recomputePathsLocked();
  touchLocked();
  return **g;
}

Result<Group*> Store::addGroupLocked(std::string_view rawName, std::optional<int64_t> parent) {
  std::string name = TrimSpace(rawName);
  if (name.empty()) return Err("group name is required");
  if (liveSiblingLocked(parent, name)) return Err(alreadyExists(name));
  int64_t depth = 0;
  if (parent) {
    // A deleted group is not offered as a parent anywhere, and rename and
    // delete treat it as missing; creation does the same.
    const Group* p = groupLocked(*parent);
    if (!p || !live(*p)) return Err("parent group not found");
    if (p->Depth + 1 > kMaxGroupDepth)
      return Err("groups can nest at most " + std::to_string(kMaxGroupDepth) + " deep");
    depth = p->Depth + 1;
  }
  Group g;
  g.ID = v_.NextGroupID++;
  g.UUID = newUUID();
  g.ParentID = parent;
  g.Name = std::move(name);
  g.Depth = depth;
  g.SortOrder = 0;
  g.CreatedAt = g.UpdatedAt = Now();
  v_.Groups.push_back(std::move(g));
  const size_t at = v_.Groups.size() - 1;
  groupID_[v_.Groups[at].ID] = at;
  siblings_.emplace(siblingKey(parent, v_.Groups[at].Name), at);
  return &v_.Groups[at];
}

const Group* Store::liveSiblingLocked(std::optional<int64_t> parent, std::string_view name) const {
  const Group* first = nullptr;
  auto [from, to] = siblings_.equal_range(siblingKey(parent, name));
  for (auto it = from; it != to; ++it)
    if (!first || &v_.Groups[it->second] < first) first = &v_.Groups[it->second];
  return first;
}

void Store::rebuildSiblingsLocked() {
  siblings_.clear();
  siblings_.reserve(v_.Groups.size());
  for (size_t i = 0; i < v_.Groups.size(); ++i)
    if (live(v_.Groups[i])) siblings_.emplace(siblingKey(v_.Groups[i].ParentID, v_.Groups[i].Name), i);
}

void Store::recomputePathsLocked() {
  std::unordered_map<int64_t, std::vector<size_t>> children;
  std::vector<size_t> stack;
  for (size_t i = 0; i < v_.Groups.size(); ++i) {
    const Group& g = v_.Groups[i];
    if (g.ParentID)
      children[*g.ParentID].push_back(i);
    else
      stack.push_back(i);
  }
  // Roots first, then each visited group's children. An explicit stack keeps
  // a deep tree read from a file from exhausting the call stack; every group
  // has one parent, so a walk from the roots cannot run in a circle.
  for (size_t i : stack) {
    Group& g = v_.Groups[i];
    g.Path = "/" + std::to_string(g.ID) + "/";
    g.PathNames = g.Name;
    g.Depth = 0;
  }
  while (!stack.empty()) {
    size_t pi = stack.back();
    stack.pop_back();
    auto it = children.find(v_.Groups[pi].ID);
    if (it == children.end()) continue;
    for (size_t ci : it->second) {
      const Group& p = v_.Groups[pi];
      Group& c = v_.Groups[ci];
      c.Path = p.Path + std::to_string(c.ID) + "/";
      c.PathNames = p.PathNames + " / " + c.Name;
      c.Depth = p.Depth + 1;
      stack.push_back(ci);
    }
    // Each parent's children are visited once, even if two records share an id.
    children.erase(it);
  }
  // Every change to names, parents or liveness ends here.
  rebuildSiblingsLocked();
}

Status Store::RenameGroup(int64_t id, std::string_view rawName) {
  std::unique_lock lk(mu_);
  Group* g = groupLocked(id);
  if (!g || !live(*g)) return Err("group not found");
  std::string name = TrimSpace(rawName);
  if (name.empty()) return Err("group name is required");
  auto [from, to] = siblings_.equal_range(siblingKey(g->ParentID, name));
  for (auto it = from; it != to; ++it)
    if (&v_.Groups[it->second] != g) return Err(alreadyExists(name));
  g->Name = std::move(name);
  g->UpdatedAt = Now();
  recomputePathsLocked();
  reindexSubtreeLocked(*g);
  touchLocked();
  return {};
}

Status Store::DeleteGroup(int64_t id, std::string_view mode) {
  std::unique_lock lk(mu_);
  Group* g = groupLocked(id);
  if (!g || !live(*g)) return Err("group not found");
  if (mode != kCascadeSoftDelete && mode != kMoveCommandsToUngrouped && mode != kReparentChildrenToParent)
    return Err("unknown delete mode " + Quote(mode));

  const Timestamp now = Now();
  if (mode == kReparentChildrenToParent) {
    for (Group& c : v_.Groups)
      if (live(c) && c.ParentID == g->ID) {
        c.ParentID = g->ParentID;
        c.UpdatedAt = now;
      }
    for (Command& c : v_.Commands)
      if (c.Live() && c.GroupID == g->ID) {
        c.GroupID.reset();
        c.UpdatedAt = now;
      }
    g->DeletedAt = now;
  } else {
    std::unordered_set<int64_t> subtree;
    for (const Group& o : v_.Groups)
      if (live(o) && inSubtree(*g, o)) subtree.insert(o.ID);
    for (Command& c : v_.Commands) {
      if (!c.Live() || !c.GroupID || !subtree.contains(*c.GroupID)) continue;
      if (mode == kCascadeSoftDelete) {
        // Trashed with its project: keeps groupId and updatedAt, so a restore
        // brings it back filed where it was.
        c.DeletedAt = now;
        // reindexAll below leaves it out of the indexes.
      } else {
        c.GroupID.reset();
        c.UpdatedAt = now;
      }
    }
    for (Group& o : v_.Groups)
      if (subtree.contains(o.ID) && live(o)) o.DeletedAt = now;
  }
  recomputePathsLocked();
  reindexAllLocked();
  touchLocked();
  return {};
}

}  // namespace qb
