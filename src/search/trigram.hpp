// Finds commands whose text contains a query term anywhere, also inside a
// longer word: one folded body per command plus an inverted index from
// code-point trigrams to commands. The trigram postings only narrow the
// set; a substring test on the stored body decides.
//
// Ownership and threading: the store owns one index under its lock. Match
// is const and may run side by side with other Match calls; Add and Remove
// need exclusive access.
#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "search/hash_table.hpp"

namespace qb {

// The runs of three consecutive code points of s, in order and with
// repetitions (n - 2 of them for n >= 3 code points, else none). No
// folding, no boundary markers.
std::vector<std::string> trigramsOf(std::string_view s);

class TrigramIndex {
 public:
  TrigramIndex() = default;

  // Folds body, keeps it and indexes its distinct trigrams. An id that is
  // already present is replaced (callers normally remove it first).
  // headBytes: how much of the start of body names the command (its title
  // and tool name); Match prefers bodies whose head holds the term.
  void Add(int64_t id, std::string_view body, std::size_t headBytes = 0);
  // Forgets id; an unknown id is ignored.
  void Remove(int64_t id);

  // Batch forms of Add and Remove with the same outcome, for changes that
  // touch many commands at once and for building: posting lists are edited
  // once per group of bodies instead of once per body (an insert or erase
  // in the middle of a long list moves the rest of it, and scattered
  // appends to a hundred thousand lists miss the cache at every step).
  struct Doc {
    int64_t id = 0;
    std::string_view body;
    std::size_t headBytes = 0;
  };
  // As Add of each in turn (a repeated id: the later body wins).
  void AddMany(std::span<const Doc> docs);
  // Unknown and repeated ids are ignored.
  void RemoveMany(std::span<const int64_t> ids);
  // Room for n bodies in all, ahead of a build.
  void reserve(std::size_t n);
  // Ids whose body contains the folded term; at most limit of them when
  // limit > 0, best first: those whose head holds the term, then the rest,
  // each part in id order. Terms under three code points match nothing.
  std::vector<int64_t> Match(std::string_view term, int64_t limit) const;

  // Inspection, for the store's invariants and for tests.
  std::size_t size() const { return slotOf_.size(); }
  bool contains(int64_t id) const { return slotOf_.contains(id); }
  std::optional<std::string_view> body(int64_t id) const;  // folded, as stored
  std::size_t trigramCount() const { return table_.size(); }
  // Number of bodies holding the trigram (three code points, taken as given).
  std::size_t postingSize(std::string_view trigram) const;

 private:
  uint32_t takeSlot(int64_t id, std::string_view body, std::size_t headBytes);
  uint32_t listFor(uint64_t key);  // the key's list, created when new
  void insertSorted(std::vector<uint32_t>& list, uint32_t slot) const;
  const std::vector<uint32_t>* postingOf(uint64_t key) const;
  // The steps of AddMany.
  struct MergeScratch;
  bool risesFromTop(std::span<const Doc> docs) const;  // ids rise from above every id added
  void appendRising(std::span<const Doc> docs);
  void mergeChunk(std::span<const Doc> docs, MergeScratch& m);
  void groupByList(MergeScratch& m) const;

  // Trigram -> posting list number -> document slots ordered by command id,
  // so a Match cut at its limit is the same whatever the history of adds
  // and removes. Emptied lists are recycled.
  detail::IdTable table_;
  std::vector<std::vector<uint32_t>> lists_;
  std::vector<uint32_t> freeLists_;
  std::unordered_map<int64_t, uint32_t> slotOf_;
  std::vector<int64_t> ids_;         // by slot
  std::vector<std::string> bodies_;  // by slot, folded
  std::vector<uint32_t> heads_;      // by slot: bytes of the folded body that are its head
  std::vector<uint32_t> freeSlots_;
  // No id above this was ever added: a new id beyond it goes to the end of
  // every list it joins.
  int64_t maxID_ = std::numeric_limits<int64_t>::min();
  std::vector<uint64_t> keyScratch_;  // trigram keys; changes only
};

}  // namespace qb
