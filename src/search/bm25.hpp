// The inverted index behind keyword relevance: every live command is one
// document of seven fields, scored with a field-weighted BM25 (the weighted
// field frequencies are combined before saturation, k1 = 1.2, b = 0.75).
//
// Ownership and threading: the store owns one index and guards it with its
// own lock. Score and termsFor are const and may run side by side (they use
// per-thread scratch space); Add, Remove and finalize need exclusive access.
// The index keeps no text beyond the terms and knows commands only by id.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "search/hash_table.hpp"

namespace qb {

// Field positions; the same order is used by every weight array.
enum BM25Field : int {
  fTitle = 0,
  fCommandText = 1,
  fDescription = 2,
  fExampleUsage = 3,
  fPrerequisites = 4,
  fTagsFlat = 5,
  fGroupPath = 6,
};
inline constexpr int kNumFields = 7;

using FieldTexts = std::array<std::string_view, kNumFields>;
using FieldWeights = std::array<double, kNumFields>;

// What the index is handed for one command: its id and the seven field texts
// in field order. The texts are only read during Add.
struct BM25Doc {
  int64_t id = 0;
  FieldTexts fields{};
};

using ScoreMap = std::unordered_map<int64_t, double>;

// The n best entries of scores: higher score first, equal scores by lower
// id. Only membership matters; n <= 0 yields an empty map.
ScoreMap topN(const ScoreMap& scores, int64_t n);

// Limits of Relevance (see there).
inline constexpr double kExpansionWeight = 0.3;
inline constexpr double kCoveragePower = 2.0;
inline constexpr double kMinCoverageIdf = 0.1;
inline constexpr std::size_t kMaxQueryWords = 32;
inline constexpr std::size_t kExpansionPostingBudget = 10000;

class BM25Index {
 public:
  BM25Index() = default;  // empty: no documents, total 0, averages 0

  // Enters one document. An id that is already indexed is replaced (callers
  // normally remove it first).
  void Add(const BM25Doc& doc);
  void Add(int64_t id, const FieldTexts& fields) { Add(BM25Doc{id, fields}); }
  // Takes a document out; an unknown id is ignored.
  void Remove(int64_t id);
  // Remove of every id, in one pass over the postings of the terms they
  // hold: much cheaper than one Remove per id when common terms have long
  // posting lists. Unknown and repeated ids are ignored.
  void RemoveMany(std::span<const int64_t> ids);
  // Recomputes total and the average field lengths; call once after a batch
  // of Add/Remove and before the next Score.
  void finalize();
  // The field weights searches will normally pass. finalize then keeps
  // each document's length normalisation for them, so Score with these
  // weights skips that arithmetic per posting (same values, to the bit).
  void PrepareWeights(const FieldWeights& weights);

  // The index terms a query term stands for: with prefix, every term that
  // begins with it byte for byte (in byte order); without, the term itself
  // if indexed.
  std::vector<std::string> termsFor(std::string_view term, bool prefix) const;

  // Field-weighted BM25 of the query terms (the last one also as a prefix)
  // and the alias terms (whole only); each distinct index term is scored
  // once. Absent when the index is empty (as of finalize), there are no
  // terms and no aliases, or none of them resolves to an index term. With
  // limit > 0 only the limit best documents are kept.
  std::optional<ScoreMap> Score(std::span<const std::string> terms, std::span<const std::string> aliases,
                                const FieldWeights& weights, int64_t limit) const;

  // The ranking's relevance of a query: the same field-weighted BM25 per
  // term, combined so that the word a user typed outranks its completions
  // and a command holding more of the query outranks one holding a single
  // rare word:
  // - the prefix word's completions (index terms that only begin with it)
  //   count kExpansionWeight of their BM25, all scored with one idf (that
  //   of the most common completion), a document counts only its best
  //   completion, not their sum, and only where that beats what the word
  //   itself gives it;
  // - a word's aliases count as the word itself;
  // - with several words, the sum is scaled by the document's coverage:
  //   the idf-weighted share of the query's words it holds, to the power
  //   kCoveragePower.
  // Bounded work: the first kMaxQueryWords distinct words, and completions
  // taken most common first until kExpansionPostingBudget postings. In an
  // index of a thousand documents or more the words are read rarest first
  // (smaller ones in query order). With limit > 0, once the documents
  // already reached are sure to fill the result ahead of any document only
  // the remaining words could bring, those words only add to them; the
  // result is the same as the full ranking's best limit documents.
  struct QueryWord {
    std::string text;
    bool prefix = false;               // the last word, still being typed
    std::vector<std::string> aliases;  // tag names the word stands for
  };
  std::optional<ScoreMap> Relevance(std::span<const QueryWord> words, const FieldWeights& weights,
                                    int64_t limit) const;

  // Inspection, for the store's invariants and for tests.
  std::size_t size() const { return slotOf_.size(); }  // documents now held
  bool contains(int64_t id) const { return slotOf_.contains(id); }
  int64_t total() const { return total_; }                   // as of finalize
  double avgLen(int field) const { return avgLen_[field]; }  // as of finalize
  std::size_t termCount() const { return dict_.size(); }
  // Room for n documents in all, ahead of a build.
  void reserve(std::size_t n);
  // Number of documents containing term (0 when not indexed).
  std::size_t postingSize(std::string_view term) const;
  // Occurrences of term in one field of a document (0 when absent).
  uint32_t frequency(int64_t id, int field, std::string_view term) const;
  // Token count of one field of a document (0 when the id is unknown).
  uint32_t fieldLength(int64_t id, int field) const;

 private:
  // One entry of a term's postings: the document slot and its per-field
  // frequencies, 4 bits each. Larger counts set kOverflow and live in
  // overflow_, so a posting stays 8 bytes.
  struct Posting {
    uint32_t slot;
    uint32_t packed;
  };
  static constexpr uint32_t kOverflow = 1u << 31;
  static constexpr uint32_t kNibbleMax = 15;

  struct Term {
    std::string text;
    uint64_t hash = 0;
    std::vector<Posting> postings;
    bool live = false;
  };
  using Counts = std::array<uint32_t, kNumFields>;

  uint32_t internTerm(std::string_view text);
  uint32_t lookup(std::string_view text) const;  // IdTable::kNone when absent
  void retireTerm(uint32_t t);
  Counts countsOf(uint32_t term, const Posting& p) const;
  double weightedAvgLen(const FieldWeights& weights) const;  // avgdl
  // tf of one posting under the weights (0 when no weighted field holds it).
  double weightedTF(uint32_t term, const Posting& p, const FieldWeights& weights) const;
  // K = 1 - b + b dl / avgdl, dl the weighted length; 1 when avgdl is 0.
  static double lengthNorm(const Counts& len, const FieldWeights& weights, double avgdl);
  static uint64_t overflowKey(uint32_t term, uint32_t slot) { return (uint64_t{term} << 32) | slot; }
  void collectTerms(std::string_view term, bool prefix, std::vector<uint32_t>& out) const;
  void syncSortedTerms();

  // Term dictionary. Ids of removed terms are reused only after finalize
  // has dropped them from sortedTerms_.
  std::deque<Term> terms_;
  detail::IdTable dict_;  // text hash -> term id
  std::vector<uint32_t> freeTerms_;
  std::vector<uint32_t> retiredTerms_;
  // Term ids in byte order of their text, for prefix expansion by binary
  // search; terms created since the last finalize wait in pendingTerms_.
  // Retired ids may linger in either until finalize (skipped by !live).
  std::vector<uint32_t> sortedTerms_;
  std::vector<uint32_t> pendingTerms_;

  // Documents, by slot.
  std::unordered_map<int64_t, uint32_t> slotOf_;
  std::vector<int64_t> ids_;
  std::vector<Counts> lengths_;
  std::vector<std::vector<uint32_t>> docTerms_;  // distinct term ids
  std::vector<uint32_t> freeSlots_;
  std::unordered_map<uint64_t, Counts> overflow_;
  std::array<int64_t, kNumFields> lengthSum_{};

  int64_t total_ = 0;
  // Per slot, K = 0.25 + 0.75 dl / avgdl for preparedWeights_, valid from a
  // finalize until the next Add or Remove.
  std::optional<FieldWeights> preparedWeights_;
  std::vector<double> normOf_;
  bool normValid_ = false;
  std::array<double, kNumFields> avgLen_{};

  // Scratch for Add (exclusive access only): the distinct terms of the
  // document being built with their per-field counts, and each term's
  // position among them (or -1).
  std::vector<std::pair<uint32_t, Counts>> addEntries_;
  std::vector<int32_t> addPos_;
};

}  // namespace qb
