// Tags: created on demand from the names given to commands, matched by their
// normal form and by their aliases, never renamed or deleted.
#include <algorithm>
#include <unordered_map>

#include "base/crypto.hpp"
#include "base/text.hpp"
#include "store/store.hpp"

namespace qb {

// Resolves tag names to records through tagNames_, keyed by the trimmed, lower-cased form made
// here. ensureTagLocked looks a name up and appends a record on a miss; new tags, new aliases and
// the full rebuild all enter their names through noteTagNameLocked. The map stores positions in
// v_.Tags, so between rebuilds the list may only grow at its end. Usage counts are derived
// separately, by recountTagsLocked.
std::string normalizeTag(std::string_view name) { return ToLowerText(TrimSpace(name)); }

std::vector<Tag> Store::Tags() const {
  std::shared_lock lk(mu_);
  std::vector<Tag> out = v_.Tags;
  std::stable_sort(out.begin(), out.end(), [](const Tag& a, const Tag& b) {
    if (a.UsageCount != b.UsageCount) return a.UsageCount > b.UsageCount;
    return a.Normalized < b.Normalized;  // char_traits<char> compares bytes unsigned
  });
  return out;
}

Tag* Store::ensureTagLocked(std::string_view name, bool* created) {
  if (created) *created = false;
  std::string n = normalizeTag(name);
  if (n.empty()) return nullptr;
  // An alias matches too, so the returned tag may have a different name.
  if (auto it = tagNames_.find(n); it != tagNames_.end()) return &v_.Tags[it->second];
  Tag t;
  t.ID = v_.NextTagID++;
  t.UUID = newUUID();
  t.Name = TrimSpace(name);
  t.Normalized = n;
  t.CreatedAt = Now();
  v_.Tags.push_back(std::move(t));
  const size_t at = v_.Tags.size() - 1;
  tagID_[v_.Tags[at].ID] = at;
  noteTagNameLocked(std::move(n), at);
  if (created) *created = true;
  return &v_.Tags[at];
}

std::vector<int64_t> Store::tagIDsLocked(std::span<const std::string> names) {
  std::vector<int64_t> ids;
  for (const std::string& name : names) {
    const Tag* t = ensureTagLocked(name);
    // Different names can denote one tag, by case or alias, so duplicates are judged by id.
    if (!t || std::find(ids.begin(), ids.end(), t->ID) != ids.end()) continue;
    ids.push_back(t->ID);
  }
  return ids;
}

void Store::addTagAliasLocked(Tag& t, const std::string& alias) {
  std::string n = normalizeTag(alias);
  for (const std::string& a : t.Aliases)
    if (normalizeTag(a) == n) return;
  t.Aliases.push_back(alias);
  // The position comes from pointer subtraction, so t must be an element of v_.Tags, not a copy.
  noteTagNameLocked(std::move(n), static_cast<size_t>(&t - v_.Tags.data()));
}

void Store::noteTagNameLocked(std::string n, size_t i) {
  aliasStale_ = true;  // every new tag, alias or reload passes here
  if (n.empty()) return;
  auto [it, fresh] = tagNames_.try_emplace(std::move(n), i);
  // Matters when an earlier tag gains an alias late: if position 5 holds the name and position 2
  // is noted, the entry moves to 2, as a rebuild would give.
  if (!fresh && i < it->second) it->second = i;
}

void Store::rebuildTagNamesLocked() {
  aliasStale_ = true;
  tagNames_.clear();
  tagNames_.reserve(v_.Tags.size() * 2);
  for (size_t i = 0; i < v_.Tags.size(); ++i) {
    noteTagNameLocked(v_.Tags[i].Normalized, i);
    for (const std::string& a : v_.Tags[i].Aliases) noteTagNameLocked(normalizeTag(a), i);
  }
}

void Store::recountTagsLocked() {
  std::unordered_map<int64_t, int64_t> counts;
  for (const Command& c : v_.Commands) {
    if (!c.Live()) continue;
    for (int64_t id : c.TagIDs) ++counts[id];
  }
  for (Tag& t : v_.Tags) {
    auto it = counts.find(t.ID);
    // Tags that no live command carries must drop back to 0.
    t.UsageCount = it == counts.end() ? 0 : it->second;
  }
}

}  // namespace qb
