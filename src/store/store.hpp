// The in-memory vault: one Store per process owns every record, the id maps,
// the search indexes and the revision counter, all guarded by one
// read/write lock. Records handed out are copies.
//
// Locking, the one rule: a member whose name ends in Locked expects its
// caller to hold the lock (shared for a const member, exclusive otherwise),
// or runs while NewStore builds a store nobody else can see yet; every other
// member takes the lock itself. Code outside the store holds the lock only
// through a ReadView or a WriteView.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/fs.hpp"
#include "search/bm25.hpp"
#include "search/hash_table.hpp"
#include "search/trigram.hpp"
#include "search/typo.hpp"
#include "store/commands.hpp"
#include "store/learned.hpp"
#include "store/records.hpp"
#include "store/search_types.hpp"

namespace qb {

// Hash of a command text with its white space normalised: words joined by
// single spaces, SHA-256, 64 lower-case hex digits.
std::string contentHash(std::string_view text);

class Store {
 public:
  class ReadView;
  class WriteView;

  // Loads the vault at path (a missing file is an empty vault; nothing is
  // created), sweeps stale temporary files beside it and builds the maps.
  static Result<std::unique_ptr<Store>> NewStore(const std::string& path);

  // Writes the whole vault atomically. Safe from any thread; the read lock is
  // held only while encoding, and overlapping saves never let an older
  // snapshot replace a newer file.
  Status Save();
  int64_t Revision() const;
  const std::string& Path() const { return path_; }

  // The lock, held for as long as the view lives: shared by a ReadView,
  // which reaches the const members only, exclusive by a WriteView. The
  // lock is not reentrant, so a holder calls ...Locked members only.
  [[nodiscard]] ReadView Read() const;
  [[nodiscard]] WriteView Write();

  // ---- projects (groups.cpp) ----
  // A root has depth 0, so a tree holds at most seven levels.
  static constexpr int64_t kMaxGroupDepth = 6;
  // The delete modes, exact texts.
  static constexpr std::string_view kCascadeSoftDelete = "cascadeSoftDelete";
  static constexpr std::string_view kMoveCommandsToUngrouped = "moveCommandsToUngrouped";
  static constexpr std::string_view kReparentChildrenToParent = "reparentChildrenToParent";

  // Copies of the live groups, by path names (byte order), then by id.
  std::vector<Group> Groups() const;
  // Live commands per live group, its sub-projects' included, keyed by the
  // group id in decimal; groups without commands are left out.
  Counters GroupCounts() const;
  // Creates a group under parent (a root when absent); returns a copy.
  Result<Group> CreateGroup(std::string_view name, std::optional<int64_t> parent);
  Status RenameGroup(int64_t id, std::string_view name);
  // mode is one of the three delete modes above, compared exactly.
  Status DeleteGroup(int64_t id, std::string_view mode);

  // ---- tags (tags.cpp) ----
  // Copies of every tag, most used first, then by normal form (byte order);
  // an empty list when there are none.
  std::vector<Tag> Tags() const;

  // ---- commands, trash, favourites, usage (commands.cpp, trash.cpp, usage.cpp) ----
  // A copy of the live command with that id.
  std::optional<Command> GetCommand(int64_t id) const;
  // Errors: "command text is required", "title is required".
  Result<Command> CreateCommand(const CommandDraft& d);
  // Errors: "command not found" (unknown or trashed), "command text is required".
  Result<Command> UpdateCommand(int64_t id, const CommandDraft& d);
  // Live or trashed; nullopt for an unknown id.
  std::optional<CommandDetail> Detail(int64_t id) const;
  Counters Counts() const;

  // Error "command not found" (unknown or already trashed).
  Status SoftDelete(int64_t id);
  // Error "command not in trash" (unknown or live).
  Status Restore(int64_t id);
  // Copies of the trashed commands, most recently deleted first.
  std::vector<Command> Trash() const;
  // Purges every trashed command; returns how many.
  int64_t EmptyTrash();
  // Error "command not found" (unknown or trashed).
  Status SetFavorite(int64_t id, bool on);

  // Error "command not found" (unknown or trashed). The resolved text is
  // dropped for a command with a secret placeholder.
  Status RecordUsage(int64_t id, std::string_view type, std::string_view resolved);
  // Remembers non-blank values of the command's non-secret placeholders that
  // have rememberLast; an unknown id changes nothing.
  void RememberValues(int64_t id, const PlaceholderValues& values);

  // ---- learned words (learned.cpp) ----
  // Learns the words of query for command id after a use of type: only a
  // copy or a fill (a command taken, not just looked at); values are the
  // placeholder values of the same use (those of secret placeholders keep
  // their words out). Returns whether anything was learned.
  bool LearnQuery(int64_t id, std::string_view type, std::string_view query, const PlaceholderValues& values);
  // Copies of what command id learned, firmest first.
  std::vector<LearnedWord> Learned(int64_t id) const;
  // Forgets what command id learned; returns how many words.
  int64_t ForgetLearned(int64_t id);

  // ---- search (search.cpp) ----
  // The ranked search (read lock for its whole run). Never fails; the
  // result echoes seq.
  SearchResult Search(const SearchFilter& f, int64_t seq) const;

  // ---- under a view: what the import and export build on ----
  // The vault itself (shared lock for reading, exclusive for changing).
  Vault& vaultLocked() { return v_; }
  const Vault& vaultLocked() const { return v_; }
  Group* groupLocked(int64_t id);
  Tag* tagLocked(int64_t id);
  const Group* groupLocked(int64_t id) const;
  const Tag* tagLocked(int64_t id) const;
  // Names of c's tags in its order, skipping ids that name no tag.
  std::vector<std::string> tagNamesLocked(const Command& c) const;

  // The checks and messages of CreateGroup, but neither the derived paths
  // nor the revision are brought up to date: a batch of additions (the
  // import) ends with one endBatchLocked(). The pointer stays valid until
  // the next group is added.
  Result<Group*> addGroupLocked(std::string_view name, std::optional<int64_t> parent);
  // The first live group (in vault order) under parent whose name equals
  // name under case folding; nullptr when there is none.
  const Group* liveSiblingLocked(std::optional<int64_t> parent, std::string_view name) const;
  // The tag the name denotes (by normal form or an alias), created when
  // there is none; nullptr when the name is blank. created, when given, says
  // whether this call added it. Does not touch. The pointer is valid until
  // the next tag is added.
  Tag* ensureTagLocked(std::string_view name, bool* created = nullptr);
  // Ids of the tags the names denote, created as needed, in order, each once.
  std::vector<int64_t> tagIDsLocked(std::span<const std::string> names);
  // Adds an alias to t unless it already has one of the same normal form.
  void addTagAliasLocked(Tag& t, const std::string& alias);
  // Copies a draft into c (also used by the import): trimmed title, exact
  // texts, content hash, tags by name, placeholder metadata.
  void applyDraftLocked(Command& c, const CommandDraft& d);
  // Ends a batch of changes made straight to the vault: derived project
  // paths, the id maps, the search indexes and the tag usage counts from
  // scratch, then one revision.
  void endBatchLocked();

 private:
  friend struct StoreTestAccess;
  // The ranking's steps (search.cpp) read the indexes and records under the
  // lock the search holds.
  friend struct SearchSteps;

  explicit Store(std::string path) : path_(std::move(path)) {}
  Status loadLocked();

  // Marks the end of a successful change.
  void touchLocked() { ++revision_; }
  // Rebuilds the id maps, the search indexes and the tag counts from v_.
  void reindexLocked();
  // Rebuilds the command map alone, after the command list moved.
  void mapCommandsLocked();
  Command* commandLocked(int64_t id);
  const Command* commandLocked(int64_t id) const;

  // Derives path, pathNames and depth of every group from the parent links;
  // groups whose parent names no record keep what they had.
  void recomputePathsLocked();
  // Recomputes every tag's usage count from the live commands.
  void recountTagsLocked();
  // Rebuilds c's stored placeholders from its text, keeping the settings of
  // names that are still there.
  static void syncPlaceholders(Command& c);
  // Keeps, per command, the latest kMaxEventsPerCommand events of the last
  // kEventRetentionDays days.
  void pruneEventsLocked(const Timestamp& now);

  // ---- search and index maintenance (indexing.cpp, search.cpp) ----
  // The index steps below run under the lock: exclusive for the changes,
  // shared (at least) for the queries. After every store operation each
  // live command is in both indexes exactly once, built from its current
  // fields, tag names and project path; no trashed one is.
  //
  // Adds c's seven fields and trigram body (c must not be indexed yet).
  void indexCommandLocked(const Command& c);
  // Takes id out of both indexes (an id not indexed is ignored).
  void deindexCommandLocked(int64_t id);
  // After a batch of index changes, before the next search.
  void finalizeIndexLocked() { bm25_.finalize(); }
  // Fresh indexes over the live commands in vault order; the id maps stay.
  // Finalizes and recounts tag usage.
  void reindexAllLocked();
  // Re-indexes the live commands filed under g or any project below it
  // (deleted projects included), then finalizes. No tag recount.
  void reindexSubtreeLocked(const Group& g);
  // Tag names (normal forms) whose aliases equal a query token, in order of
  // first emission, each at most once.
  std::vector<std::string> expandAliasesLocked(std::span<const std::string> terms) const;
  // The same expansion word by word: for each term, the tag names it is an
  // alias of (each tag name given for its first term only).
  std::vector<std::vector<std::string>> aliasesPerTermLocked(std::span<const std::string> terms) const;
  // The fuzzy component of a command's ranking for the folded, trimmed query.
  double bestFuzzyLocked(std::string_view foldedQuery, const Command& c) const;
  // The commands that pass the filter's structural tests, and whether such a
  // restriction is in force at all (when not, the set is empty).
  std::pair<std::unordered_set<int64_t>, bool> scopedIDsLocked(const SearchFilter& f) const;
  // Copies of the live commands in scope (all live ones when !inForce),
  // ordered by the filter's sort key and cut to its limit.
  std::vector<Command> sortedWithoutQueryLocked(const SearchFilter& f,
                                                const std::unordered_set<int64_t>& scope, bool inForce) const;
  // Fills in the project's path names and the tag names of a hit that
  // already holds its command.
  void decorateLocked(SearchHit& h) const;
  // Empty when the index invariant above holds; else what is wrong.
  std::string indexProblemsLocked() const;

  // Empty indexes, then every live command in vault order, then finalize.
  void rebuildIndexesLocked();
  // The typo index, rebuilt from the live commands when a search first
  // needs it after a change (under typoMu_).
  const TypoIndex& typoIndexLocked() const;
  // aliasTags_, current (under aliasMu_).
  const std::unordered_map<std::string, std::vector<std::string>>& aliasTagsLocked() const;
  // The name look-ups below, from v_.
  void rebuildTagNamesLocked();
  void rebuildSiblingsLocked();
  // Remembers that normal form n names the tag at position i, unless a tag
  // earlier in vault order already claims it.
  void noteTagNameLocked(std::string n, size_t i);
  // The shared tail of a change to one command's indexed fields or liveness.
  void commandChangedLocked();
  // The live command with that id, or the error "command not found".
  Result<Command*> liveCommandLocked(int64_t id);

  mutable std::shared_mutex mu_;
  std::string path_;
  Vault v_;
  // id -> position in the vault's lists; rebuilt when a record is purged.
  // The command map is read several times per candidate of every search,
  // so it is a flat table rather than a node per id.
  detail::IdTable byID_;
  std::unordered_map<int64_t, size_t> groupID_;
  std::unordered_map<int64_t, size_t> tagID_;
  // Tag normal form or alias normal form -> position of the first tag (in
  // vault order) it names.
  std::unordered_map<std::string, size_t> tagNames_;
  // Parent id and case-folded name -> position of each live group, so that
  // sibling names are checked without a scan.
  std::unordered_multimap<std::string, size_t> siblings_;
  int64_t revision_ = 0;
  // Search indexes over the live commands (indexing.cpp keeps them current).
  BM25Index bm25_;
  TrigramIndex trgm_;
  // Over v_.Learned; rebuilt whenever that list changes.
  LearnedIndex learned_;
  // Tool names for typo tolerance. Changes mark it stale under the write
  // lock; the first search that needs it rebuilds it under typoMu_.
  mutable TypoIndex typo_;
  mutable std::mutex typoMu_;
  mutable std::atomic<bool> typoStale_{true};
  // Normalised alias -> the normal forms of the tags carrying it, in vault
  // order; rebuilt on first use after a tag or alias is noted (the same
  // pattern as the typo index).
  mutable std::unordered_map<std::string, std::vector<std::string>> aliasTags_;
  mutable std::mutex aliasMu_;
  mutable std::atomic<bool> aliasStale_{true};

  FileOps* ops_ = &FileOps::Real();
  std::mutex writeMu_;  // serialises the writing phase of saves
  std::atomic<uint64_t> nextSeq_{0};
  uint64_t writtenSeq_ = 0;          // guarded by writeMu_
  std::atomic<size_t> lastSize_{0};  // size of the last encoding, to size the next
};

// A ReadView reaches the store's const members only; a WriteView all of
// them. Either holds the lock until it goes out of scope.
class Store::ReadView {
 public:
  const Store* operator->() const { return &s_; }
  const Store& operator*() const { return s_; }

 private:
  friend class Store;
  explicit ReadView(const Store& s) : s_(s), lk_(s.mu_) {}
  const Store& s_;
  std::shared_lock<std::shared_mutex> lk_;
};

class Store::WriteView {
 public:
  Store* operator->() const { return &s_; }
  Store& operator*() const { return s_; }

 private:
  friend class Store;
  explicit WriteView(Store& s) : s_(s), lk_(s.mu_) {}
  Store& s_;
  std::unique_lock<std::shared_mutex> lk_;
};

inline Store::ReadView Store::Read() const { return ReadView(*this); }
inline Store::WriteView Store::Write() { return WriteView(*this); }

}  // namespace qb
