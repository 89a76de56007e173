/*
 * Turns the signals of a scored hit into readable reasons. A score tells that something matched
 * but not where, so ExplainHit tokenizes the hit's fields again and looks up the words,
 * completions and tags itself. The fallback flag chooses between two paths: word and alias reasons
 * for a hit found through the index, or a near-text reason for one found by similarity. The
 * reasons after that are tested in turn and add up, so the order of the code is the order of the
 * result.
 */
#include "store/explain.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "search/fold.hpp"
#include "search/fuzzy.hpp"

namespace qb {

namespace {

// Must keep the order of the texts array in ExplainHit, as one field number indexes both.
constexpr std::array<const char*, kNumFields> kFieldNames = {
    "title", "command", "description", "example", "prerequisites", "tags", "project"};

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Two decimals, so 0.8333 reads "0.83".
std::string number(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", x);
  return buf;
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> ExplainHit(const SearchHit& h, std::span<const BM25Index::QueryWord> words,
                                    std::string_view ql, const ToolWords& tools, const HitSignals& s) {
  std::vector<std::string> why;
  const Command& c = h.Cmd;
  std::string tagsFlat = joined(h.TagNames, " ");
  const std::array<std::string_view, kNumFields> texts = {c.Title,         c.Text,   c.Desc,       c.Example,
                                                          c.Prerequisites, tagsFlat, h.GroupName};
  std::array<std::vector<std::string>, kNumFields> tokens;
  for (int f = 0; f < kNumFields; ++f) tokens[f] = Tokenize(texts[f]);
  // Names each field once, however many of its tokens match.
  auto fieldsHolding = [&](auto&& match) {
    std::vector<std::string> in;
    for (int f = 0; f < kNumFields; ++f)
      if (std::any_of(tokens[f].begin(), tokens[f].end(), match)) in.emplace_back(kFieldNames[f]);
    return in;
  };

  if (!s.fallback) {
    for (const BM25Index::QueryWord& w : words) {
      // A whole-word match rules out the completion. While "git" is being typed, a title token
      // "git" gives a "matched" reason; if the fields hold only "github", the reason is
      // "completed".
      const std::vector<std::string> whole = fieldsHolding([&](const std::string& t) { return t == w.text; });
      if (!whole.empty()) {
        why.push_back("matched " + quoted(w.text) + " in " + joined(whole, ", "));
      } else if (w.prefix) {
        // The first completion in field order.
        for (int f = 0; f < kNumFields; ++f) {
          auto it = std::find_if(tokens[f].begin(), tokens[f].end(),
                                 [&](const std::string& t) { return t.starts_with(w.text); });
          if (it == tokens[f].end()) continue;
          why.push_back("completed " + quoted(w.text) + " to " + quoted(*it) + " in " + kFieldNames[f]);
          break;
        }
      }
      // Checked whether or not the word itself matched, but reported only for tags this hit
      // carries.
      for (const std::string& a : w.aliases)
        if (std::find(h.TagNames.begin(), h.TagNames.end(), a) != h.TagNames.end())
          why.push_back(quoted(w.text) + " is an alias of the tag " + quoted(a));
    }
  } else if (s.fuzzy > 0) {
    // Found by likeness alone: the tool name (a tag or the first word) or
    // the text closest to the query.
    const FuzzyQuery fq(ql);
    // Only a strictly better candidate replaces best, so on a tie a tag wins over the first word
    // of the command, which is tried last.
    std::string best;
    double bestSim = 0;
    auto consider = [&](std::string_view cand) {
      const std::string folded = FoldText(cand);
      const double x = fq.Similarity(folded);
      if (x > bestSim) bestSim = x, best = folded;
    };
    for (const std::string& t : h.TagNames) consider(t);
    if (!tokens[fCommandText].empty()) consider(tokens[fCommandText].front());
    // A best equal to the query is no typo, and an empty one means no candidate scored above 0.
    // Both fall back to the ranking's own similarity.
    if (!best.empty() && best != ql)
      why.push_back("read " + quoted(ql) + " as " + quoted(best) + " (a typo, similarity " + number(bestSim) +
                    ")");
    else
      why.push_back("close to " + quoted(ql) + " (similarity " + number(s.fuzzy) + ")");
  }
  if (!s.fallback && s.name > 0 && s.name > s.fuzzy)
    why.push_back(quoted(ql) + " is part of its tool's name");
  // The signal doesn't say which tag earned it, so the tags are matched again and the strongest is
  // named. A match of 1 or more counts as the full name, 0.5 as part of it.
  if (s.tool > 0) {
    std::string named;
    double most = 0;
    for (const std::string& t : h.TagNames)
      if (const double m = tools.Match(t); m > most) most = m, named = t;
    if (!named.empty())
      why.push_back((most >= 1 ? "names the tool " : "partly names the tool ") + quoted(named));
  }
  if (s.phrase) why.push_back("the command holds " + quoted(ql));
  if (s.titlePrefix) why.push_back("the title begins with " + quoted(ql));
  if (s.learned > 0 && !s.learnedWhy.words.empty()) {
    std::vector<std::string> q;
    for (const std::string& w : s.learnedWhy.words) q.push_back(quoted(w));
    const int64_t n = s.learnedWhy.picks;
    why.push_back("learned from " + std::to_string(n) + (n == 1 ? " pick" : " picks") + " after searching " +
                  joined(q, ", "));
  }
  // The score decides whether this appears, not the use count: a command with uses but a score of
  // 0 gets no such reason.
  if (s.frecency > 0)
    why.push_back("used " + std::to_string(c.UseCount) + (c.UseCount == 1 ? " time" : " times") +
                  " (frecency " + number(s.frecency) + ")");
  if (c.IsFavorite) why.push_back("a favourite");
  return why;
}

}  // namespace qb
