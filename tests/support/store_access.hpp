// What tests and benchmarks reach inside a Store that no production code
// may: a copy of the whole vault, the file-system seam, the indexes and the
// search's inner steps. Members named ...Locked need a view held on the
// store (Store::Read or Store::Write), as the store's own do; the others
// take the lock themselves.
#pragma once
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "store/store.hpp"

namespace qb {

struct StoreTestAccess {
  static Vault Snapshot(const Store& s) {
    auto locked = s.Read();
    return s.v_;
  }
  // Replaces the seam Save writes through; set it before any save runs.
  static void SetFileOps(Store& s, FileOps* ops) { s.ops_ = ops; }
  // Empty when every live command is in both indexes exactly once, built
  // from its current fields; else what is wrong.
  static std::string IndexProblems(const Store& s) {
    auto locked = s.Read();
    return s.indexProblemsLocked();
  }

  static const BM25Index& bm25Locked(const Store& s) { return s.bm25_; }
  static const TrigramIndex& trigramLocked(const Store& s) { return s.trgm_; }
  static std::vector<std::string> expandAliasesLocked(const Store& s, std::span<const std::string> terms) {
    return s.expandAliasesLocked(terms);
  }
  static std::pair<std::unordered_set<int64_t>, bool> scopedIDsLocked(const Store& s, const SearchFilter& f) {
    return s.scopedIDsLocked(f);
  }
  static std::vector<Command> sortedWithoutQueryLocked(const Store& s, const SearchFilter& f,
                                                       const std::unordered_set<int64_t>& scope,
                                                       bool inForce) {
    return s.sortedWithoutQueryLocked(f, scope, inForce);
  }
  static void reindexLocked(Store& s) { s.reindexLocked(); }
};

}  // namespace qb
