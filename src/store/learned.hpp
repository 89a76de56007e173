// What the vault learns from the user's picks: the words typed in a search
// before a command was copied, filled or picked in the terminal. No corpus
// can know that this user asks for chown as "who owns a file"; the vault
// remembers it, and the ranking gives the command a bounded lift when the
// same words (or a rarer one of them) come back.
//
// The words live in the vault (Vault::Learned) as (word, command) entries
// with a pick count and a weight that decays like frecency. LearnedIndex is
// the in-memory look-up over them, rebuilt whenever the list changes (it
// changes only on a pick, a forget or a purge, never during a search).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/time.hpp"
#include "store/records.hpp"

namespace qb {

// Bounds on what is learned. A vault holds at most kMaxLearnedEntries
// (word, command) entries, each command at most kMaxLearnedPerCommand; a
// pick learns at most kMaxLearnedQueryWords words of its query. An entry
// whose decayed weight falls below kLearnedForgetBelow (a single pick left
// unused for about two months) is dropped at the next pick.
inline constexpr std::size_t kMaxLearnedEntries = 20000;
inline constexpr std::size_t kMaxLearnedPerCommand = 32;
inline constexpr std::size_t kMaxLearnedQueryWords = 8;
inline constexpr std::size_t kMaxLearnedWordBytes = 24;
inline constexpr double kLearnedForgetBelow = 0.05;
// A word with digits among letters and at least this many bytes looks like
// a key or a token, not a word, and is never learned.
inline constexpr std::size_t kTokenLikeBytes = 8;

// Weight of the learned signal (LearnedQuery::Score, 0 to 1), added to the
// blended score on top of the tool-name bonus.
inline constexpr double kLearnedWeight = 1.0;

// The words of a query that a pick may learn: its tokens, folded and
// distinct, in order, at most kMaxLearnedQueryWords. Left out: single
// characters, words longer than kMaxLearnedWordBytes, words that look like
// a key (letters and digits mixed, kTokenLikeBytes or longer), and any word
// that occurs in, or holds, one of secretValues (the values the same use
// gave the command's secret placeholders), so that a secret pasted into the
// search box is never written to the vault.
std::vector<std::string> LearnableWords(std::string_view query, std::span<const std::string> secretValues);

// Records one pick of command id after a search with words (from
// LearnableWords), then drops faded entries and applies the bounds (the
// weakest entries go first, the older at equal weight).
void LearnPick(std::vector<LearnedWord>& list, int64_t id, std::span<const std::string> words,
               const Timestamp& now);
// Forgets every entry of command id; returns how many there were.
std::size_t ForgetLearned(std::vector<LearnedWord>& list, int64_t id);

// The look-up over a vault's learned entries, by word.
class LearnedIndex {
 public:
  // Positions into the list it was built from.
  void Rebuild(const std::vector<LearnedWord>& list);
  bool empty() const { return byWord_.empty(); }
  // The positions of the entries of word, or of every word that begins with
  // it (prefix), with the share of each learned word it spells.
  void Visit(std::string_view word, bool prefix,
             const std::function<void(uint32_t at, double share)>& f) const;
  // Distinct commands that learned exactly this word.
  std::size_t Commands(std::string_view word) const;

 private:
  std::map<std::string, std::vector<uint32_t>, std::less<>> byWord_;
};

// The learned signal of one query: for each command that learned one of its
// words, a score from 0 to 1, the share of the query's rarity its learned
// words carry, each word counted by how firmly it was learned.
class LearnedQuery {
 public:
  struct Word {
    std::string text;
    bool prefix = false;  // still being typed: learned words it begins count in part
  };
  // docs(word): commands whose indexed text holds word; total: indexed
  // commands. Both say how rare a word is in the vault itself.
  LearnedQuery(const LearnedIndex& ix, const std::vector<LearnedWord>& list, std::span<const Word> words,
               const Timestamp& now, const std::function<std::size_t(std::string_view)>& docs,
               std::size_t total);
  bool empty() const { return score_.empty(); }
  // Commands with a learned score, in ascending id order.
  std::vector<int64_t> Commands() const;
  double Score(int64_t id) const;
  // Why, for an explanation: the learned words that matched the command and
  // the most picks among them.
  struct Reason {
    std::vector<std::string> words;
    int64_t picks = 0;
  };
  Reason Explain(int64_t id) const;

 private:
  std::unordered_map<int64_t, double> score_;
  std::unordered_map<int64_t, Reason> reasons_;
};

}  // namespace qb
