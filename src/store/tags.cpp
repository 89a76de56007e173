// Tags: created on demand from the names given to commands, matched by their
// normal form and by their aliases, never renamed or deleted.
#include <algorithm>
#include <unordered_map>

#include "base/crypto.hpp"
#include "base/text.hpp"
#include "store/store.hpp"

namespace qb {

std::string normalizeTag(std::string_view name) { return ToLowerText(TrimSpace(name)); }

std::vector<Tag> Store::Tags() const {
  std::shared_lock lk(mu);
  std::vector<Tag> out = v_.Tags;
  std::stable_sort(out.begin(), out.end(), [](const Tag& a, const Tag& b) {
    if (a.UsageCount != b.UsageCount) return a.UsageCount > b.UsageCount;
    return a.Normalized < b.Normalized;  // char_traits<char> compares bytes unsigned
  });
  return out;
}

Tag* Store::ensureTagLocked(std::string_view name) {
  std::string n = normalizeTag(name);
  if (n.empty()) return nullptr;
  // First tag in vault order wins, whether by its own name or an alias.
  for (Tag& t : v_.Tags) {
    if (t.Normalized == n) return &t;
    for (const std::string& alias : t.Aliases)
      if (normalizeTag(alias) == n) return &t;
  }
  Tag t;
  t.ID = v_.NextTagID++;
  t.UUID = newUUID();
  t.Name = TrimSpace(name);
  t.Normalized = std::move(n);
  t.CreatedAt = Now();
  v_.Tags.push_back(std::move(t));
  tagID_[v_.Tags.back().ID] = v_.Tags.size() - 1;
  return &v_.Tags.back();
}

void Store::recountTags() {
  std::unordered_map<int64_t, int64_t> counts;
  for (const Command& c : v_.Commands) {
    if (!c.Live()) continue;
    for (int64_t id : c.TagIDs) ++counts[id];
  }
  for (Tag& t : v_.Tags) {
    auto it = counts.find(t.ID);
    t.UsageCount = it == counts.end() ? 0 : it->second;
  }
}

}  // namespace qb
