// Typo tolerance over the whole vault: the distinct tool names (tag names
// and first words of command texts) with every one-letter deletion of each,
// so that a query one slip away from a name (a letter dropped, added,
// changed, or two neighbours swapped) meets it on a shared key. Keys are
// kept as hashes in one sorted array; a collision only adds a candidate,
// which the fuzzy scoring then judges.
//
// Threading: built whole by Build and then only read; Probe is const.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// Names longer than this (in code points) enter under their own key only,
// without deletions; a query longer than it probes only itself. Bounds the
// keys per name and the probes per query to kTypoMaxNameRunes + 1.
inline constexpr std::size_t kTypoMaxNameRunes = 24;
// Most commands one name hands to the fuzzy scoring, and most in all per
// probe: bounds the candidates a typo brings in.
inline constexpr std::size_t kTypoCommandsPerName = 48;
inline constexpr std::size_t kTypoMaxCandidates = 512;

class TypoIndex {
 public:
  // One tool name of one command: folded name, command id, and whether the
  // name is one of the command's tags (else the first word of its text).
  struct Entry {
    std::string name;
    int64_t id = 0;
    bool tag = false;
  };
  // Replaces the index with these entries. Within a name, commands keep the
  // order given, tag entries first.
  void Build(std::span<const Entry> entries);
  void Clear();

  // Command ids whose tool name shares a key with the folded query (the
  // query and each of its one-letter deletions), names nearer the query
  // first; at most kTypoMaxCandidates, each id once.
  std::vector<int64_t> Probe(std::string_view foldedQuery) const;

  std::size_t nameCount() const { return names_.size(); }
  std::size_t keyCount() const { return keys_.size(); }

 private:
  struct Key {
    uint64_t hash;
    uint32_t name;
    uint8_t deleted;  // 0: the name itself; 1: one of its deletions
    bool operator<(const Key& o) const { return hash < o.hash || (hash == o.hash && name < o.name); }
  };
  struct Name {
    uint32_t first = 0, count = 0;  // range in ids_
  };
  // The range of keys_ that may hold hash: a directory on its top bits
  // narrows the search to a few keys, where a binary search over all of
  // them would miss the cache at nearly every step.
  std::pair<std::size_t, std::size_t> rangeOf(uint64_t hash) const;
  static constexpr int kDirectoryBits = 16;

  std::vector<Key> keys_;  // sorted by hash
  // Per value of the top kDirectoryBits of a hash, where its keys begin in
  // keys_ (one entry more, for the end).
  std::vector<uint32_t> directory_;
  std::vector<Name> names_;
  std::vector<int64_t> ids_;  // commands per name, tag entries first
};

}  // namespace qb
