/*
 * Turns the words of a search into a ranking signal for the commands used after it. A use flows
 * through Store::LearnQuery, which filters the query, updates the vault's list of (word, command)
 * entries and then rebuilds the index. A search reads the other way: LearnedQuery asks
 * LearnedIndex for positions in that list and folds the entries' decayed weights into one score
 * per command. The index holds bare positions, so it is valid only for the exact list it was built
 * from; each change to the list here is followed by a rebuild under the same exclusive lock.
 */
#include "store/learned.hpp"

#include <algorithm>
#include <cmath>

#include "base/text.hpp"
#include "search/fold.hpp"
#include "store/commands.hpp"
#include "store/store.hpp"

namespace qb {

namespace {

bool hasDigit(std::string_view w) {
  return std::any_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}
// Looks for lower case only, as tokens arrive folded; any byte of a non-ASCII character counts as
// a letter.
bool hasLetter(std::string_view w) {
  return std::any_of(w.begin(), w.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80;
  });
}

// How firmly a word is learned, 0 to 1: one pick gives 0.8, each further
// one less.
double saturate(double weight) { return weight / (weight + 0.25); }

}  // namespace

std::vector<std::string> LearnableWords(std::string_view query, std::span<const std::string> secretValues) {
  std::vector<std::string> secrets;
  for (const std::string& v : secretValues) {
    // Folded like the tokens, or a difference in case would hide a match. Empty values are dropped
    // because an empty string is found in every word and would block them all.
    std::string f = FoldText(TrimSpace(v));
    if (!f.empty()) secrets.push_back(std::move(f));
  }
  std::vector<std::string> out;
  for (std::string& w : Tokenize(query)) {
    // Counts the words kept, so rejected and repeated ones use up no place.
    if (out.size() >= kMaxLearnedQueryWords) break;
    if (w.size() < 2 || w.size() > kMaxLearnedWordBytes) continue;
    // A word like sha256sum (9 bytes, mixed) is left out, while base64 (6 bytes) is kept.
    if (w.size() >= kTokenLikeBytes && hasDigit(w) && hasLetter(w)) continue;
    // Tested both ways: the word may be one piece of a longer secret, or have the secret embedded
    // in it. A one-letter secret therefore blocks every word with that letter.
    if (std::any_of(secrets.begin(), secrets.end(), [&](const std::string& s) {
          return s.find(w) != std::string::npos || w.find(s) != std::string::npos;
        }))
      continue;
    if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(std::move(w));
  }
  return out;
}

void LearnPick(std::vector<LearnedWord>& list, int64_t id, std::span<const std::string> words,
               const Timestamp& now) {
  auto current = [&](const LearnedWord& e) {
    return decayed(std::optional<Timestamp>(e.LastPickedAt), now, e.Weight);
  };
  std::vector<size_t> own;  // the command's entries
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].CommandID == id) own.push_back(i);
  for (const std::string& w : words) {
    auto it = std::find_if(own.begin(), own.end(), [&](size_t i) { return list[i].Word == w; });
    if (it == own.end()) {
      // The position is taken before the push, so it is the new entry's; a word repeated in words
      // then finds this entry instead of adding a second.
      own.push_back(list.size());
      list.push_back(LearnedWord{w, id, 1, 1.0, now});
    } else {
      LearnedWord& e = list[*it];
      // Must come before LastPickedAt changes, since the decay is measured from it. With a 14-day
      // half-life, a weight of 1.0 left for 14 days becomes 0.5 + 1.0 = 1.5.
      e.Weight = current(e) + 1.0;
      e.Picks += 1;
      e.LastPickedAt = now;
    }
  }
  // Faded entries go; then the bounds, weakest first (the older at equal
  // weight).
  std::vector<double> weight(list.size());
  size_t live = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    // All weights are brought to the same moment; stored ones date from different picks and can't
    // be compared directly.
    weight[i] = current(list[i]);
    live += weight[i] >= kLearnedForgetBelow ? 1 : 0;
  }
  size_t ownLive = 0;
  for (size_t i : own) ownLive += weight[i] >= kLearnedForgetBelow ? 1 : 0;
  std::vector<bool> keep(list.size());
  for (size_t i = 0; i < list.size(); ++i) keep[i] = weight[i] >= kLearnedForgetBelow;
  auto weaker = [&](size_t a, size_t b) {
    if (weight[a] != weight[b]) return weight[a] < weight[b];
    return list[a].LastPickedAt < list[b].LastPickedAt;
  };
  // Only this command can have gone over its own bound.
  if (ownLive > kMaxLearnedPerCommand) {
    // Leaves exactly ownLive positions, which keeps the loop below in range. With 38 live entries
    // and a bound of 32, the first 6 after sorting go.
    std::erase_if(own, [&](size_t i) { return !keep[i]; });
    std::sort(own.begin(), own.end(), weaker);
    for (size_t k = 0; k < ownLive - kMaxLearnedPerCommand; ++k) keep[own[k]] = false;
    live -= ownLive - kMaxLearnedPerCommand;
  }
  if (live > kMaxLearnedEntries) {
    std::vector<size_t> order;
    for (size_t i = 0; i < list.size(); ++i)
      if (keep[i]) order.push_back(i);
    // Only the set of weakest entries matters, not their order, so a partial partition replaces a
    // full sort. At 20003 live entries the 3 weakest end up in front.
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(live - kMaxLearnedEntries),
                     order.end(), weaker);
    for (size_t k = 0; k < live - kMaxLearnedEntries; ++k) keep[order[k]] = false;
    live = kMaxLearnedEntries;
  }
  if (live == list.size()) return;
  std::vector<LearnedWord> next;
  next.reserve(live);
  for (size_t i = 0; i < list.size(); ++i)
    if (keep[i]) next.push_back(std::move(list[i]));
  // Survivors keep their relative order but shift position, so an index built earlier no longer
  // fits the list.
  list = std::move(next);
}

size_t ForgetLearned(std::vector<LearnedWord>& list, int64_t id) {
  return std::erase_if(list, [&](const LearnedWord& e) { return e.CommandID == id; });
}

void LearnedIndex::Rebuild(const std::vector<LearnedWord>& list) {
  byWord_.clear();
  for (size_t i = 0; i < list.size(); ++i) byWord_[list[i].Word].push_back(static_cast<uint32_t>(i));
}

void LearnedIndex::Visit(std::string_view word, bool prefix,
                         const std::function<void(uint32_t, double)>& f) const {
  // As a prefix, an empty word would match every entry, with a share of 0.
  if (word.empty()) return;
  if (!prefix) {
    if (auto it = byWord_.find(word); it != byWord_.end())
      for (uint32_t at : it->second) f(at, 1.0);
    return;
  }
  // The map is sorted, so the words sharing a prefix form one run that starts at lower_bound.
  for (auto it = byWord_.lower_bound(word); it != byWord_.end() && it->first.starts_with(word); ++it) {
    // Measured in bytes: chow spells 4/5 = 0.8 of chown.
    const double share = static_cast<double>(word.size()) / static_cast<double>(it->first.size());
    for (uint32_t at : it->second) f(at, share);
  }
}

size_t LearnedIndex::Commands(std::string_view word) const {
  auto it = byWord_.find(word);
  return it == byWord_.end() ? 0 : it->second.size();  // one entry per (word, command)
}

LearnedQuery::LearnedQuery(const LearnedIndex& ix, const std::vector<LearnedWord>& list,
                           std::span<const Word> words, const Timestamp& now,
                           const std::function<size_t(std::string_view)>& docs, size_t total) {
  // Has to precede any call of docs: with an empty index, learnedFor passes an empty function.
  if (ix.empty() || words.empty()) return;
  // A word's rarity: the more commands hold it (in their text, or learned),
  // the less it says about which one is meant.
  double sumIdf = 0;
  std::unordered_map<int64_t, double> gained;
  for (const Word& w : words) {
    // The larger count, not the sum, since one command may hold the word in its text and have
    // learned it too.
    const double n = static_cast<double>(std::max(docs(w.text), ix.Commands(w.text)));
    // Raised to at least n, which keeps the logarithm's argument above 1. For n = 1 of N = 100 the
    // idf is about 4.2; for n = 100, about 0.005.
    const double N = static_cast<double>(std::max(total, static_cast<size_t>(n)));
    const double idf = std::log(1.0 + (N - n + 0.5) / (n + 0.5));
    // Words no command learned count here too, so they dilute the score.
    sumIdf += idf;
    // A command counts the best of the learned words this word reaches.
    std::unordered_map<int64_t, double> best;
    // A word still being typed completes learned words only from three
    // letters on; shorter, it counts when whole.
    const bool prefix = w.prefix && w.text.size() >= 3;
    ix.Visit(w.text, prefix, [&](uint32_t at, double share) {
      const LearnedWord& e = list[at];
      const double firm =
          saturate(decayed(std::optional<Timestamp>(e.LastPickedAt), now, e.Weight)) * share;
      double& b = best[e.CommandID];
      b = std::max(b, firm);
      // Records the learned word in full, not the typed prefix.
      Reason& r = reasons_[e.CommandID];
      if (std::find(r.words.begin(), r.words.end(), e.Word) == r.words.end()) r.words.push_back(e.Word);
      r.picks = std::max(r.picks, e.Picks);
    });
    for (const auto& [id, firm] : best) gained[id] += idf * firm;
  }
  if (sumIdf <= 0) return;
  // With idfs 4 and 1, a command that learned only the first word, at firmness 0.8, scores 3.2 / 5
  // = 0.64.
  for (const auto& [id, g] : gained) score_[id] = std::min(1.0, g / sumIdf);
}

std::vector<int64_t> LearnedQuery::Commands() const {
  std::vector<int64_t> out;
  out.reserve(score_.size());
  for (const auto& [id, s] : score_) out.push_back(id);
  std::sort(out.begin(), out.end());
  return out;
}

double LearnedQuery::Score(int64_t id) const {
  auto it = score_.find(id);
  return it == score_.end() ? 0 : it->second;
}

LearnedQuery::Reason LearnedQuery::Explain(int64_t id) const {
  auto it = reasons_.find(id);
  return it == reasons_.end() ? Reason{} : it->second;
}

}  // namespace qb

namespace qb {

// Returns false, with the vault unchanged, for another event type, a missing or deleted command,
// or a query with no learnable word.
bool Store::LearnQuery(int64_t id, std::string_view type, std::string_view query,
                       const PlaceholderValues& values) {
  if (type != "copy" && type != "fill") return false;
  std::unique_lock lk(mu_);
  const Command* c = commandLocked(id);
  if (!c || !c->Live()) return false;
  // Every value given to a placeholder that is secret, by its stored flag
  // or by the text.
  std::vector<std::string> secrets;
  auto addSecret = [&](const std::string& name) {
    if (auto it = values.find(name); it != values.end()) secrets.push_back(it->second);
  };
  for (const Placeholder& p : c->Placeholders)
    if (p.IsSecret) addSecret(p.Name);
  for (const ParsedPlaceholder& p : ParsePlaceholders(c->Text))
    if (p.IsSecret) addSecret(p.Name);
  const std::vector<std::string> words = LearnableWords(query, secrets);
  if (words.empty()) return false;
  LearnPick(v_.Learned, id, words, Now());
  // Searches read list and index under the shared lock, so both must change before this exclusive
  // one is released.
  learned_.Rebuild(v_.Learned);
  touchLocked();
  return true;
}

std::vector<LearnedWord> Store::Learned(int64_t id) const {
  std::shared_lock lk(mu_);
  const Timestamp now = Now();
  std::vector<std::pair<double, LearnedWord>> found;
  for (const LearnedWord& e : v_.Learned)
    if (e.CommandID == id) found.emplace_back(decayed(std::optional<Timestamp>(e.LastPickedAt), now, e.Weight), e);
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<LearnedWord> out;
  for (auto& [w, e] : found) out.push_back(std::move(e));
  return out;
}

int64_t Store::ForgetLearned(int64_t id) {
  std::unique_lock lk(mu_);
  // Qualified because the member of the same name hides the free function.
  const size_t n = qb::ForgetLearned(v_.Learned, id);
  if (n == 0) return 0;
  learned_.Rebuild(v_.Learned);
  touchLocked();
  return static_cast<int64_t>(n);
}

}  // namespace qb
