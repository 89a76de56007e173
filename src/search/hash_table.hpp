// The hash table both search indexes keep their dictionary in: a 64-bit key
// (a term's hash, a packed trigram) to a 32-bit number (a term id, a
// posting list). Open addressing with linear probing in flat arrays, so a
// lookup touches one or two cache lines where a node-based map costs a miss
// per hop, on every token of every document indexed.
//
// Keys need not be unique: a lookup or erase names the entry it wants by
// key and by a predicate on the value (the term dictionary confirms the
// text behind a hash that way). Deletion shifts the rest of the probe run back,
// so no tombstones build up however often terms come and go.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qb::detail {

class IdTable {
 public:
  static constexpr uint32_t kNone = ~uint32_t{0};  // never a stored value

  // The value of the first entry with this key that eq accepts; kNone when
  // there is none.
  template <class Eq>
  uint32_t find(uint64_t key, Eq&& eq) const {
    if (size_ == 0) return kNone;
    key = stored(key);
    const std::size_t mask = keys_.size() - 1;
    for (std::size_t i = home(key);; i = (i + 1) & mask) {
      if (keys_[i] == key && eq(values_[i])) return values_[i];
      if (keys_[i] == kEmpty) return kNone;
    }
  }
  // For unique keys.
  uint32_t find(uint64_t key) const {
    return find(key, [](uint32_t) { return true; });
  }

  // Adds an entry; value must not be kNone. Adding an entry that is already
  // there adds it twice: callers look up first.
  void insert(uint64_t key, uint32_t value) {
    // Load factor at most one half keeps probe runs short.
    if ((size_ + 1) * 2 > keys_.size()) grow();
    key = stored(key);
    const std::size_t mask = keys_.size() - 1;
    std::size_t i = home(key);
    while (keys_[i] != kEmpty) i = (i + 1) & mask;
    keys_[i] = key;
    values_[i] = value;
    ++size_;
  }

  // Removes the entry (key, value); absent: nothing happens.
  void erase(uint64_t key, uint32_t value) {
    if (size_ == 0) return;
    key = stored(key);
    const std::size_t mask = keys_.size() - 1;
    std::size_t i = home(key);
    while (keys_[i] != key || values_[i] != value) {
      if (keys_[i] == kEmpty) return;
      i = (i + 1) & mask;
    }
    // Shift later members of the probe run back into the hole, unless their
    // home lies cyclically after the hole (then they must stay put).
    for (std::size_t j = (i + 1) & mask; keys_[j] != kEmpty; j = (j + 1) & mask) {
      const std::size_t h = home(keys_[j]);
      const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
      if (stays) continue;
      keys_[i] = keys_[j];
      values_[i] = values_[j];
      i = j;
    }
    keys_[i] = kEmpty;
    --size_;
  }

  // For unique keys: the entry's value becomes value, or the entry is added.
  void set(uint64_t key, uint32_t value) {
    if (size_ > 0) {
      const uint64_t k = stored(key);
      const std::size_t mask = keys_.size() - 1;
      for (std::size_t i = home(k); keys_[i] != kEmpty; i = (i + 1) & mask)
        if (keys_[i] == k) {
          values_[i] = value;
          return;
        }
    }
    insert(key, value);
  }

  // Empties the table and sizes it for n entries without growing.
  void reset(std::size_t n) {
    std::size_t cap = kInitialSlots;
    while (cap < n * 2) cap *= 2;
    keys_.assign(cap, kEmpty);
    values_.assign(cap, kNone);
    shift_ = 64 - std::countr_zero(cap);
    size_ = 0;
  }

  std::size_t size() const { return size_; }

 private:
  // Keys and values in separate arrays: a probe run reads only keys, eight
  // to a cache line, and the value only on a match.
  static constexpr uint64_t kEmpty = ~uint64_t{0};
  static constexpr std::size_t kInitialSlots = 1024;

  // The one key value that marks an empty place is stored as its
  // neighbour; keys are allowed to share a value, so nothing is lost.
  static uint64_t stored(uint64_t key) { return key == kEmpty ? kEmpty - 1 : key; }

  // Fibonacci hashing: the top bits of the product spread neighbouring keys
  // (consecutive trigrams, weak string hashes) over the table.
  std::size_t home(uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  void grow() {
    std::vector<uint64_t> oldKeys = std::move(keys_);
    std::vector<uint32_t> oldValues = std::move(values_);
    const std::size_t cap = oldKeys.empty() ? kInitialSlots : oldKeys.size() * 2;
    keys_.assign(cap, kEmpty);
    values_.assign(cap, kNone);
    shift_ = 64 - std::countr_zero(cap);
    size_ = 0;
    for (std::size_t i = 0; i < oldKeys.size(); ++i)
      if (oldKeys[i] != kEmpty) insert(oldKeys[i], oldValues[i]);
  }

  std::vector<uint64_t> keys_;
  std::vector<uint32_t> values_;
  std::size_t size_ = 0;
  int shift_ = 64;
};

}  // namespace qb::detail
