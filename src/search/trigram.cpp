#include "search/trigram.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "search/fold.hpp"

namespace qb {
namespace {

constexpr int kRuneBits = 21;  // every code point fits in 21 bits

inline uint64_t packTrigram(char32_t a, char32_t b, char32_t c) {
  return (uint64_t{a} << (2 * kRuneBits)) | (uint64_t{b} << kRuneBits) | uint64_t{c};
}

// Trigram keys of s in order, with repetitions.
void orderedKeys(std::string_view s, std::vector<uint64_t>& keys) {
  keys.clear();
  char32_t w0 = 0, w1 = 0;
  std::size_t seen = 0, i = 0;
  while (i < s.size()) {
    char32_t r = DecodeRune(s, i);
    if (seen >= 2) keys.push_back(packTrigram(w0, w1, r));
    w0 = w1;
    w1 = r;
    ++seen;
  }
}

}  // namespace

std::vector<std::string> trigramsOf(std::string_view s) {
  std::vector<char32_t> runes = ToRunes(s);
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 2 < runes.size(); ++i) {
    std::string t;
    for (std::size_t k = i; k < i + 3; ++k) AppendUTF8(t, runes[k]);
    out.push_back(std::move(t));
  }
  return out;
}

void TrigramIndex::keysOf(std::string_view folded, std::vector<uint64_t>& keys) {
  orderedKeys(folded, keys);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

void TrigramIndex::insertSorted(std::vector<uint32_t>& list, uint32_t slot) const {
  const int64_t id = ids_[slot];
  // Commands are usually indexed in ascending id order: append.
  if (list.empty() || ids_[list.back()] < id) {
    list.push_back(slot);
    return;
  }
  auto at = std::lower_bound(list.begin(), list.end(), id,
                             [this](uint32_t s, int64_t v) { return ids_[s] < v; });
  list.insert(at, slot);
}

void TrigramIndex::Add(int64_t id, std::string_view body) {
  if (contains(id)) Remove(id);
  uint32_t slot;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    slot = static_cast<uint32_t>(ids_.size());
    ids_.push_back(0);
    bodies_.emplace_back();
  }
  ids_[slot] = id;
  bodies_[slot] = FoldText(body);
  keysOf(bodies_[slot], keyScratch_);
  for (uint64_t k : keyScratch_) insertSorted(posting_[k], slot);
  slotOf_.emplace(id, slot);
}

void TrigramIndex::Remove(int64_t id) {
  auto it = slotOf_.find(id);
  if (it == slotOf_.end()) return;
  const uint32_t slot = it->second;
  keysOf(bodies_[slot], keyScratch_);
  for (uint64_t k : keyScratch_) {
    auto p = posting_.find(k);
    if (p == posting_.end()) continue;
    std::vector<uint32_t>& list = p->second;
    auto at = std::lower_bound(list.begin(), list.end(), id,
                               [this](uint32_t s, int64_t v) { return ids_[s] < v; });
    if (at != list.end() && *at == slot) list.erase(at);
    if (list.empty()) posting_.erase(p);
  }
  std::string().swap(bodies_[slot]);
  freeSlots_.push_back(slot);
  slotOf_.erase(it);
}

std::vector<int64_t> TrigramIndex::Match(std::string_view term, int64_t limit) const {
  std::vector<int64_t> out;
  const std::string folded = FoldText(term);
  std::vector<uint64_t> keys;
  orderedKeys(folded, keys);
  if (keys.empty()) return out;

  // The rarest trigram narrows the most; on equal sizes the earlier one
  // wins. An absent trigram means no body can contain the term.
  const std::vector<uint32_t>* rarest = nullptr;
  for (uint64_t k : keys) {
    auto p = posting_.find(k);
    if (p == posting_.end()) return out;
    if (rarest == nullptr || p->second.size() < rarest->size()) rarest = &p->second;
  }

  for (uint32_t slot : *rarest) {
    if (bodies_[slot].find(folded) != std::string::npos) {
      out.push_back(ids_[slot]);
      if (limit > 0 && out.size() >= static_cast<std::size_t>(limit)) break;
    }
  }
  return out;
}

std::optional<std::string_view> TrigramIndex::body(int64_t id) const {
  auto it = slotOf_.find(id);
  if (it == slotOf_.end()) return std::nullopt;
  return std::string_view(bodies_[it->second]);
}

std::size_t TrigramIndex::postingSize(std::string_view trigram) const {
  std::vector<uint64_t> keys;
  orderedKeys(trigram, keys);
  if (keys.size() != 1) return 0;
  auto p = posting_.find(keys[0]);
  return p == posting_.end() ? 0 : p->second.size();
}

}  // namespace qb
