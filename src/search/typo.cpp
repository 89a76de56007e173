#include "search/typo.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "base/text.hpp"
#include "search/hash_table.hpp"

namespace qb {
namespace {

uint64_t hashOf(std::u32string_view s) {
  // FNV-1a over the code points: stable and cheap for short names.
  uint64_t h = 1469598103934665603ull;
  for (char32_t r : s) {
    h ^= static_cast<uint64_t>(r);
    h *= 1099511628211ull;
  }
  return h;
}

void decode(std::string_view s, std::u32string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < s.size()) out.push_back(DecodeRune(s, i));
}

// Calls fn(hash, deleted) for the text and, when short enough, for each
// distinct one-letter deletion of it.
template <class Fn>
void forEachKey(const std::u32string& s, std::u32string& scratch, Fn&& fn) {
  fn(hashOf(s), false);
  if (s.size() > kTypoMaxNameRunes || s.size() < 2) return;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i > 0 && s[i] == s[i - 1]) continue;  // same deletion as the one before
    scratch.assign(s, 0, i);
    scratch.append(s, i + 1);
    fn(hashOf(scratch), true);
  }
}

}  // namespace

void TypoIndex::Clear() {
  keys_.clear();
  directory_.clear();
  names_.clear();
  ids_.clear();
}

void TypoIndex::Build(std::span<const Entry> entries) {
  Clear();
  // Names numbered in order of first appearance.
  std::unordered_map<std::string_view, uint32_t> nameOf;
  std::vector<std::string_view> text;
  std::vector<std::vector<const Entry*>> members;
  for (const Entry& e : entries) {
    if (e.name.empty()) continue;
    auto [it, fresh] = nameOf.try_emplace(e.name, static_cast<uint32_t>(members.size()));
    if (fresh) {
      members.emplace_back();
      text.push_back(e.name);
    }
    members[it->second].push_back(&e);
  }
  names_.resize(members.size());
  std::u32string runes, scratch;
  for (uint32_t n = 0; n < members.size(); ++n) {
    decode(text[n], runes);
    forEachKey(runes, scratch, [&](uint64_t h, bool deleted) {
      keys_.push_back({h, n, static_cast<uint8_t>(deleted)});
    });
    // Tag entries first, each command once, at most kTypoCommandsPerName.
    std::vector<const Entry*>& m = members[n];
    std::stable_partition(m.begin(), m.end(), [](const Entry* e) { return e->tag; });
    Name& out = names_[n];
    out.first = static_cast<uint32_t>(ids_.size());
    for (const Entry* e : m) {
      if (out.count >= kTypoCommandsPerName) break;
      const auto begin = ids_.begin() + out.first;
      if (std::find(begin, ids_.end(), e->id) != ids_.end()) continue;
      ids_.push_back(e->id);
      ++out.count;
    }
  }
  std::sort(keys_.begin(), keys_.end());
  directory_.assign((size_t{1} << kDirectoryBits) + 1, 0);
  size_t k = 0;
  for (size_t top = 0; top < (size_t{1} << kDirectoryBits); ++top) {
    directory_[top] = static_cast<uint32_t>(k);
    while (k < keys_.size() && (keys_[k].hash >> (64 - kDirectoryBits)) == top) ++k;
  }
  directory_.back() = static_cast<uint32_t>(keys_.size());
}

std::pair<std::size_t, std::size_t> TypoIndex::rangeOf(uint64_t hash) const {
  const size_t top = hash >> (64 - kDirectoryBits);
  return {directory_[top], directory_[top + 1]};
}

std::vector<int64_t> TypoIndex::Probe(std::string_view foldedQuery) const {
  std::vector<int64_t> out;
  if (keys_.empty() || foldedQuery.empty()) return out;
  std::u32string q, scratch;
  decode(foldedQuery, q);
  // Names found, with how near: 0 the query itself, 1 one deletion on one
  // side, 2 one on each side.
  std::vector<std::pair<int, uint32_t>> hits;
  forEachKey(q, scratch, [&](uint64_t h, bool queryDeleted) {
    const auto [first, last] = rangeOf(h);
    const auto end = keys_.begin() + static_cast<std::ptrdiff_t>(last);
    auto lo = std::lower_bound(keys_.begin() + static_cast<std::ptrdiff_t>(first), end, Key{h, 0, 0});
    for (auto it = lo; it != end && it->hash == h; ++it)
      hits.push_back({int(queryDeleted) + int(it->deleted), it->name});
  });
  // Each name at its nearest, each id at its first appearance.
  std::sort(hits.begin(), hits.end());
  std::vector<uint32_t> done;
  detail::IdTable seen;  // ids emitted
  for (const auto& [near, n] : hits) {
    if (std::find(done.begin(), done.end(), n) != done.end()) continue;
    done.push_back(n);
    const Name& name = names_[n];
    for (uint32_t i = 0; i < name.count; ++i) {
      if (out.size() >= kTypoMaxCandidates) return out;
      const int64_t id = ids_[name.first + i];
      if (seen.find(static_cast<uint64_t>(id)) != detail::IdTable::kNone) continue;
      seen.insert(static_cast<uint64_t>(id), 0);
      out.push_back(id);
    }
  }
  return out;
}

}  // namespace qb
