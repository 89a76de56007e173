#include "search/bm25.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "search/fold.hpp"

namespace qb {
namespace {

const FieldWeights kWeights = {10, 8, 3, 4, 1.5, 6, 2};
using Strings = std::vector<std::string>;

FieldTexts titleOnly(std::string_view title) {
  FieldTexts f{};
  f[fTitle] = title;
  return f;
}

std::optional<ScoreMap> score(const BM25Index& ix, const Strings& terms, const Strings& aliases = {},
                              int64_t limit = 0) {
  return ix.Score(terms, aliases, kWeights, limit);
}

std::set<int64_t> keys(const ScoreMap& m) {
  std::set<int64_t> out;
  for (const auto& [id, s] : m) out.insert(id);
  return out;
}

TEST(BM25, EmptyIndexOrEmptyQueryScoresNothing) {
  BM25Index ix;
  ix.finalize();
  EXPECT_FALSE(score(ix, {"git"}).has_value());

  ix.Add(1, titleOnly("git status"));
  EXPECT_FALSE(score(ix, {"git"}).has_value()) << "total is 0 until finalize";
  ix.finalize();
  EXPECT_FALSE(score(ix, {}, {}).has_value());
  EXPECT_FALSE(score(ix, {"nothing"}).has_value()) << "no term resolves";
  EXPECT_TRUE(score(ix, {"git"}).has_value());
}

TEST(BM25, WorkedExample) {
  BM25Index ix;
  ix.Add(1, titleOnly("alpha beta"));
  ix.Add(2, titleOnly("gamma delta"));
  ix.Add(3, titleOnly("epsilon zeta"));
  ix.finalize();
  EXPECT_EQ(ix.total(), 3);
  EXPECT_DOUBLE_EQ(ix.avgLen(fTitle), 2);

  auto got = score(ix, {"alpha"});
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(keys(*got), std::set<int64_t>{1});
  double idf = std::log(2.5 / 1.5);
  EXPECT_NEAR(idf, 0.5108, 1e-4);
  EXPECT_NEAR(got->at(1), 1.0034, 1e-4);
  EXPECT_DOUBLE_EQ(got->at(1), 2.2 * 10 * idf / (1.2 * 1 + 10));
}

TEST(BM25, SmallOrCommonTermsScoreZeroButStillMatch) {
  BM25Index ix;
  ix.Add(1, titleOnly("docker ps"));
  ix.finalize();
  EXPECT_EQ(*score(ix, {"docker"}), (ScoreMap{{1, 0.0}}));

  ix.Add(2, titleOnly("docker images"));
  ix.finalize();
  EXPECT_EQ(*score(ix, {"ps"}), (ScoreMap{{1, 0.0}})) << "N=2, n=1: ratio exactly 1";

  ix.Add(3, titleOnly("kubectl get pods"));
  ix.finalize();
  EXPECT_GT(score(ix, {"ps"})->at(1), 0) << "from three documents on";
  // docker is in two of three documents: idf clamps to 0, both still match.
  EXPECT_EQ(*score(ix, {"docker"}), (ScoreMap{{1, 0.0}, {2, 0.0}}));
}

TEST(BM25, OnlyTheLastTermIsAPrefix) {
  BM25Index ix;
  ix.Add(1, titleOnly("git stash"));
  ix.Add(2, titleOnly("git status"));
  ix.Add(3, titleOnly("service start"));
  ix.Add(4, titleOnly("st"));
  ix.Add(5, titleOnly("github cli"));
  ix.Add(6, titleOnly("best test"));
  ix.finalize();

  EXPECT_EQ(ix.termsFor("st", true), (Strings{"st", "start", "stash", "status"}));
  EXPECT_EQ(ix.termsFor("st", false), (Strings{"st"}));
  EXPECT_EQ(ix.termsFor("git", false), (Strings{"git"}));
  EXPECT_EQ(ix.termsFor("zz", true), (Strings{}));

  EXPECT_EQ(keys(*score(ix, {"git", "st"})), (std::set<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(keys(*score(ix, {"st", "git"})), (std::set<int64_t>{1, 2, 4, 5}));
  // Aliases are whole terms only.
  EXPECT_EQ(keys(*score(ix, {"cli"}, {"gi"})), (std::set<int64_t>{5}));
}

TEST(BM25, EachDistinctTermScoredOnce) {
  BM25Index ix;
  ix.Add(1, titleOnly("rsync archive"));
  ix.Add(2, titleOnly("tar archive"));
  ix.Add(3, titleOnly("scp copy"));
  ix.Add(4, titleOnly("rsync remote"));
  ix.Add(5, titleOnly("curl fetch"));
  ix.finalize();
  ScoreMap once = *score(ix, {"rsync"});
  EXPECT_EQ(*score(ix, {"rsync", "rsync"}), once);
  EXPECT_EQ(*score(ix, {"rsync"}, {"rsync"}), once);
  EXPECT_EQ(*score(ix, {"rs"}, {"rsync", "rsync"}), once);
  // A genuinely different term adds to the score.
  EXPECT_GT(score(ix, {"archive", "rsync"})->at(1), once.at(1));
}

TEST(BM25, RemoveForgetsTermsAndPrefixes) {
  BM25Index ix;
  ix.Add(1, titleOnly("stash pop"));
  ix.Add(2, titleOnly("status"));
  ix.Add(3, titleOnly("pop"));
  ix.finalize();
  ix.Remove(1);
  ix.Remove(99);  // unknown: ignored
  ix.finalize();
  EXPECT_EQ(ix.total(), 2);
  EXPECT_EQ(ix.size(), 2u);
  EXPECT_EQ(ix.postingSize("stash"), 0u);
  EXPECT_EQ(ix.postingSize("pop"), 1u);
  EXPECT_EQ(ix.termsFor("sta", true), (Strings{"status"}));
  EXPECT_EQ(ix.termsFor("stash", false), (Strings{}));
  EXPECT_EQ(ix.termCount(), 2u);

  // Re-adding brings the term back, also before finalize.
  ix.Add(1, titleOnly("stash apply"));
  EXPECT_EQ(ix.termsFor("sta", true), (Strings{"stash", "status"}));
  ix.finalize();
  EXPECT_EQ(ix.termsFor("sta", true), (Strings{"stash", "status"}));

  // Removing everything leaves the averages as they were.
  double before = ix.avgLen(fTitle);
  for (int64_t id : {1, 2, 3}) ix.Remove(id);
  ix.finalize();
  EXPECT_EQ(ix.total(), 0);
  EXPECT_EQ(ix.termCount(), 0u);
  EXPECT_EQ(ix.avgLen(fTitle), before);
  EXPECT_FALSE(score(ix, {"stash"}).has_value());
}

TEST(BM25, AddOfPresentIdReplacesIt) {
  BM25Index ix;
  ix.Add(7, titleOnly("old words"));
  ix.Add(7, titleOnly("new"));
  ix.finalize();
  EXPECT_EQ(ix.total(), 1);
  EXPECT_EQ(ix.postingSize("old"), 0u);
  EXPECT_EQ(ix.fieldLength(7, fTitle), 1u);
}

TEST(BM25, FrequenciesAndLengthsPerField) {
  BM25Index ix;
  std::string many;
  for (int i = 0; i < 20; ++i) many += "echo ";
  FieldTexts f{};
  f[fTitle] = "Echo echo ÉCHO";
  f[fCommandText] = many;
  f[fTagsFlat] = "shell echo";
  f[fGroupPath] = "tools / misc";
  ix.Add(5, f);
  EXPECT_EQ(ix.frequency(5, fTitle, "echo"), 3u);
  EXPECT_EQ(ix.frequency(5, fCommandText, "echo"), 20u);  // beyond the packed range
  EXPECT_EQ(ix.frequency(5, fTagsFlat, "echo"), 1u);
  EXPECT_EQ(ix.frequency(5, fDescription, "echo"), 0u);
  EXPECT_EQ(ix.fieldLength(5, fCommandText), 20u);
  EXPECT_EQ(ix.fieldLength(5, fGroupPath), 3u);  // "tools", "/", "misc"
}

TEST(BM25, LimitKeepsTheBestWithTiesByLowerId) {
  BM25Index ix;
  // Ids added out of order; 10 and 20 have "deploy" twice, the rest once.
  for (int64_t id : {50, 40, 30, 20, 10, 60, 70, 80}) {
    ix.Add(id, titleOnly(id == 10 || id == 20 ? "deploy deploy" : "deploy now"));
  }
  for (int64_t id : {100, 110, 120, 130, 140, 150, 160, 170, 180}) ix.Add(id, titleOnly("other"));
  ix.finalize();
  auto all = score(ix, {"deploy"});
  ASSERT_EQ(all->size(), 8u);
  EXPECT_EQ(keys(*score(ix, {"deploy"}, {}, 2)), (std::set<int64_t>{10, 20}));
  EXPECT_EQ(keys(*score(ix, {"deploy"}, {}, 4)), (std::set<int64_t>{10, 20, 30, 40}));
  EXPECT_EQ(score(ix, {"deploy"}, {}, 8)->size(), 8u);
  EXPECT_EQ(score(ix, {"deploy"}, {}, 100)->size(), 8u);

  EXPECT_EQ(keys(topN(*all, 3)), (std::set<int64_t>{10, 20, 30}));
  EXPECT_EQ(topN(*all, 0).size(), 0u);
  EXPECT_EQ(topN(*all, 50), *all);
  EXPECT_EQ(keys(topN(ScoreMap{{5, 1.0}, {3, 1.0}, {9, 2.0}, {1, 0.5}}, 2)), (std::set<int64_t>{3, 9}));
}

// ---------------------------------------------------------------------------
// The index against a direct model of the algorithm: ordered maps and sets,
// a linear walk of the dictionary for prefixes (in byte order), selection by
// repeated best-of-the-rest. Scores must agree exactly, not approximately.

struct Model {
  struct Doc {
    std::array<std::map<std::string, int>, kNumFields> freqs;
    std::array<int, kNumFields> length{};
  };
  std::map<int64_t, Doc> docs;
  std::map<std::string, std::set<int64_t>> posting;
  std::array<double, kNumFields> avgLen{};
  int64_t total = 0;

  void Add(int64_t id, const std::array<std::string, kNumFields>& fields) {
    Doc d;
    for (int f = 0; f < kNumFields; ++f) {
      for (const auto& t : Tokenize(fields[f])) {
        d.freqs[f][t]++;
        d.length[f]++;
        posting[t].insert(id);
      }
    }
    docs[id] = d;
  }
  void Remove(int64_t id) {
    auto it = docs.find(id);
    if (it == docs.end()) return;
    for (auto& fm : it->second.freqs) {
      for (auto& [t, n] : fm) {
        auto p = posting.find(t);
        if (p == posting.end()) continue;
        p->second.erase(id);
        if (p->second.empty()) posting.erase(p);
      }
    }
    docs.erase(it);
  }
  void finalize() {
    total = static_cast<int64_t>(docs.size());
    if (total == 0) return;
    for (int f = 0; f < kNumFields; ++f) {
      long sum = 0;
      for (auto& [id, d] : docs) sum += d.length[f];
      avgLen[f] = static_cast<double>(sum) / static_cast<double>(total);
    }
  }
  Strings termsFor(const std::string& term, bool prefix) const {
    Strings out;
    if (!prefix) {
      if (posting.contains(term)) out.push_back(term);
      return out;
    }
    for (auto& [t, ids] : posting) {
      if (t.starts_with(term)) out.push_back(t);
    }
    return out;
  }
  static ScoreMap selectTop(const ScoreMap& m, int64_t n) {
    std::vector<std::pair<int64_t, double>> kv(m.begin(), m.end());
    for (size_t i = 0; i < static_cast<size_t>(n) && i < kv.size(); ++i) {
      size_t best = i;
      for (size_t j = i + 1; j < kv.size(); ++j) {
        if (kv[j].second > kv[best].second ||
            (kv[j].second == kv[best].second && kv[j].first < kv[best].first)) {
          best = j;
        }
      }
      std::swap(kv[i], kv[best]);
    }
    kv.resize(std::min(kv.size(), static_cast<size_t>(n)));
    return ScoreMap(kv.begin(), kv.end());
  }
  std::optional<ScoreMap> Score(const Strings& terms, const Strings& aliases, const FieldWeights& w,
                                int64_t limit) const {
    if (total == 0 || (terms.empty() && aliases.empty())) return std::nullopt;
    Strings lookup;
    for (size_t i = 0; i < terms.size(); ++i) {
      for (auto& t : termsFor(terms[i], i + 1 == terms.size())) lookup.push_back(t);
    }
    for (auto& a : aliases) {
      for (auto& t : termsFor(a, false)) lookup.push_back(t);
    }
    if (lookup.empty()) return std::nullopt;
    ScoreMap scores;
    std::set<std::string> done;
    double N = static_cast<double>(total);
    for (auto& t : lookup) {
      if (!done.insert(t).second) continue;
      const auto& ids = posting.at(t);
      double n = static_cast<double>(ids.size());
      double idf = std::log((N - n + 0.5) / (n + 0.5));
      if (idf < 0) idf = 0;
      for (int64_t id : ids) {
        const Doc& d = docs.at(id);
        double tf = 0, dl = 0, avgdl = 0;
        for (int f = 0; f < kNumFields; ++f) {
          auto it = d.freqs[f].find(t);
          tf += w[f] * (it == d.freqs[f].end() ? 0.0 : static_cast<double>(it->second));
          dl += w[f] * static_cast<double>(d.length[f]);
          avgdl += w[f] * avgLen[f];
        }
        if (tf == 0) continue;
        double K = avgdl > 0 ? 0.25 + 0.75 * dl / avgdl : 1;
        scores[id] += 2.2 * tf * idf / (1.2 * K + tf);
      }
    }
    if (limit > 0 && scores.size() > static_cast<size_t>(limit)) return selectTop(scores, limit);
    return scores;
  }
};

TEST(BM25, AgreesExactlyWithTheDirectAlgorithmUnderChurn) {
  const Strings vocab = {"git",    "github", "gitk",    "st",      "stash",   "status", "start",
                         "sta",    "docker", "dock",    "dcoker",  "ps",      "run",    "rm",
                         "-rf",    "--all",  "/tmp",    "/tmp/x",  "a.b",     "ü",      "über",
                         "ubuntu", "apt",    "apt-get", "install", "kubectl", "get",    "pods"};
  std::mt19937_64 rng(20240611);
  auto pick = [&](size_t n) { return rng() % n; };
  auto text = [&](size_t maxWords) {
    std::string s;
    size_t n = pick(maxWords + 1);
    for (size_t i = 0; i < n; ++i) {
      // Mostly a shared vocabulary, sometimes a rare word so the dictionary
      // grows and shrinks in batches.
      std::string w = pick(4) == 0 ? "w" + std::to_string(pick(3000)) : vocab[pick(vocab.size())];
      if (pick(3) == 0) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
      s += w;
      s += pick(4) == 0 ? ", " : " ";
    }
    if (pick(25) == 0) {  // a field with a term repeated past the packed range
      for (int i = 0; i < 17; ++i) s += " docker";
    }
    return s;
  };

  BM25Index ix;
  // Length normalisation is kept per document for these weights; other
  // weights are computed afresh. Both must agree with the model.
  ix.PrepareWeights(kWeights);
  const FieldWeights otherWeights = {1, 2, 0, 5, 0.5, 3, 7};
  Model model;
  std::vector<int64_t> live;
  auto addOrReplace = [&] {
    int64_t id = static_cast<int64_t>(pick(400)) + 1;
    std::array<std::string, kNumFields> fields;
    FieldTexts views{};
    for (int f = 0; f < kNumFields; ++f) {
      fields[f] = text(f == fTitle || f == fCommandText ? 6 : 3);
      views[f] = fields[f];
    }
    // Callers remove before re-adding.
    ix.Remove(id);
    model.Remove(id);
    ix.Add(id, views);
    model.Add(id, fields);
    if (std::find(live.begin(), live.end(), id) == live.end()) live.push_back(id);
  };
  for (int i = 0; i < 300; ++i) addOrReplace();  // one big first batch

  for (int step = 0; step < 1500; ++step) {
    int op = static_cast<int>(pick(10));
    if (op < 5 || live.empty()) {
      addOrReplace();
    } else if (op < 8) {
      size_t k = pick(live.size());
      ix.Remove(live[k]);
      model.Remove(live[k]);
      live.erase(live.begin() + static_cast<long>(k));
    } else if (op == 8) {
      // A batch: some live ids, an unknown one and a repeat.
      std::vector<int64_t> batch = {9999};
      for (size_t n = pick(20), i = 0; i < n && !live.empty(); ++i) {
        size_t k = pick(live.size());
        batch.push_back(live[k]);
        if (pick(5) == 0) batch.push_back(live[k]);
        model.Remove(live[k]);
        live.erase(live.begin() + static_cast<long>(k));
      }
      ix.RemoveMany(batch);
    }
    ASSERT_EQ(ix.termCount(), model.posting.size());
    // Prefix expansion must be right also between finalize calls.
    std::string probe = FoldText(vocab[pick(vocab.size())]).substr(0, 1 + pick(3));
    ASSERT_EQ(ix.termsFor(probe, true), model.termsFor(probe, true)) << "step " << step;

    // Scores are asked for after the batch has been finalized; some steps
    // only add to the batch.
    if (pick(3) == 0) continue;
    ix.finalize();
    model.finalize();
    ASSERT_EQ(ix.total(), model.total);
    for (int f = 0; f < kNumFields; ++f) ASSERT_EQ(ix.avgLen(f), model.avgLen[f]);

    // A query: up to three terms, the last maybe cut to a prefix, maybe aliases.
    Strings terms, aliases;
    size_t nt = pick(4);
    for (size_t i = 0; i < nt; ++i) terms.push_back(FoldText(vocab[pick(vocab.size())]));
    if (!terms.empty() && pick(2) == 0) {
      std::string& last = terms.back();
      last = last.substr(0, 1 + pick(last.size()));
    }
    if (pick(3) == 0) aliases.push_back(vocab[pick(vocab.size())]);
    int64_t limit = std::array<int64_t, 4>{0, 1, 3, 120}[pick(4)];

    const FieldWeights& w = pick(4) == 0 ? otherWeights : kWeights;
    auto got = ix.Score(terms, aliases, w, limit);
    auto want = model.Score(terms, aliases, w, limit);
    ASSERT_EQ(got.has_value(), want.has_value()) << "step " << step;
    if (got) {
      ASSERT_EQ(*got, *want) << "step " << step;
    }
  }
}

// The last word's completions share the idf of the most common one: a
// rare completion (wget2) is worth no more than the common word (wget)
// the user is more likely typing, in the same fields and lengths.
TEST(BM25, CompletionsWeighByFrequencyInTheDocumentNotByRarity) {
  BM25Index ix;
  ix.Add(1, titleOnly("wget2 fetch"));
  for (int64_t id = 2; id <= 4; ++id) ix.Add(id, titleOnly("wget fetch"));
  ix.Add(5, titleOnly("wget wget fetch"));
  for (int64_t id = 6; id <= 14; ++id) ix.Add(id, titleOnly("other words"));
  ix.finalize();

  const BM25Index::QueryWord typing{"wge", true, {}};
  const ScoreMap rel = *ix.Relevance(std::span(&typing, 1), kWeights, 0);
  EXPECT_EQ(keys(rel), (std::set<int64_t>{1, 2, 3, 4, 5}));
  const double common = score(ix, {"wget"})->at(2);  // BM25 of wget in document 2
  EXPECT_NEAR(rel.at(2), kExpansionWeight * common, 1e-12);
  EXPECT_NEAR(rel.at(1), rel.at(2), 1e-12) << "the rare completion gains nothing from its idf";
  EXPECT_GT(rel.at(5), rel.at(2)) << "holding the completion more often still counts";
  // So the candidates of a tight cap are the common word's, best first.
  EXPECT_EQ(keys(*ix.Relevance(std::span(&typing, 1), kWeights, 1)), (std::set<int64_t>{5}));
}

// Completions are read most common first until kExpansionPostingBudget
// postings: a completion that no longer fits stops the reading, the
// first is read whatever its size, and below the budget every one is read.
TEST(BM25, CompletionsAreReadMostCommonFirstWithinTheBudget) {
  const auto budget = static_cast<int64_t>(kExpansionPostingBudget);
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, int64_t>> completions;  // term, documents holding it
    std::set<std::string> read;
  };
  const std::vector<Case> cases{
      {"the next no longer fits, and the reading stops",
       {{"pxa", budget - 5}, {"pya", 10}, {"pza", 3}},
       {"pxa"}},
      {"smaller ones fill the rest exactly",
       {{"pxa", budget - 20}, {"pya", 15}, {"pza", 5}, {"pva", 4}},
       {"pxa", "pya", "pza"}},
      {"the first beyond the budget", {{"pxa", budget + 10}, {"pya", 2}}, {"pxa"}},
      {"all within the budget", {{"pxa", 40}, {"pya", 2}, {"pza", 1}}, {"pxa", "pya", "pza"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BM25Index ix;
    std::map<int64_t, std::string> holds;
    int64_t id = 0;
    for (const auto& [term, n] : c.completions)
      for (int64_t i = 0; i < n; ++i) {
        ix.Add(++id, titleOnly(term));
        holds[id] = term;
      }
    for (int64_t i = 0; i < 50; ++i) ix.Add(++id, titleOnly("other words"));
    ix.finalize();
    const BM25Index::QueryWord typing{"p", true, {}};
    const ScoreMap rel = *ix.Relevance(std::span(&typing, 1), kWeights, 0);
    std::set<std::string> read;
    for (const auto& [doc, score] : rel) read.insert(holds.at(doc));
    EXPECT_EQ(read, c.read);
  }
}

// A limit keeps the best documents by score, equal scores by lower id:
// the same set as cutting the unlimited result, with many ties (documents
// of one text score alike) and with far more documents than places. `tar`
// and `archive` are each in three of the five texts, so their idf is 0:
// beside `extract` they only mark which documents hold them (coverage).
TEST(BM25, RelevanceLimitKeepsTheBestAndLowerIdsOnTies) {
  BM25Index ix;
  const std::vector<std::string> texts{"tar extract archive", "tar create", "archive tool", "extract files",
                                       "tar tar archive"};
  for (int64_t id = 1; id <= 400; ++id) ix.Add(id, titleOnly(texts[static_cast<size_t>(id * 7 % 5)]));
  ix.finalize();
  const std::vector<std::vector<BM25Index::QueryWord>> queries{
      {{"tar", false, {}}, {"archive", false, {}}},
      {{"ar", true, {}}},
      {{"extract", false, {}}},
      {{"tar", false, {}}, {"extract", false, {}}, {"archive", false, {}}}};
  for (const auto& q : queries) {
    const ScoreMap all = *ix.Relevance(q, kWeights, 0);
    for (int64_t limit : {1, 7, 120, 399}) {
      SCOPED_TRACE(q.front().text + " " + std::to_string(limit));
      EXPECT_EQ(*ix.Relevance(q, kWeights, limit), topN(all, limit));
    }
  }
}

// Once the rarer words' documents are enough to fill the result, the
// common words only add to documents already reached. A vault where words
// are common or rare by a power law, and queries whose words differ in
// rarity in every order: the best documents, and their scores to the bit,
// are those of the full ranking.
TEST(BM25, RelevanceLimitAgreesWithTheFullRankingWhateverTheOrderOfRarity) {
  const std::vector<std::string> vocab{"file",  "show",   "list",   "files", "copy",   "remote", "server",
                                       "quick", "zephyr", "quartz", "nimbus", "filter", "filed"};
  std::mt19937 rng(11);
  std::vector<std::string> titles, bodies;
  BM25Index ix;
  for (int64_t id = 1; id <= 1200; ++id) {
    std::string title, body;
    for (size_t k = 0; k < vocab.size(); ++k) {
      // Word k in about one document in k + 2, now and then twice.
      if (rng() % (k + 2) == 0) title += vocab[k] + " ";
      if (rng() % (2 * k + 3) == 0) body += vocab[k] + " " + vocab[k] + " ";
    }
    titles.push_back(title + "x" + std::to_string(id % 17));
    bodies.push_back(body);
    FieldTexts f{};
    f[fTitle] = titles.back();
    f[fCommandText] = bodies.back();
    ix.Add(id, f);
  }
  ix.finalize();
  using W = BM25Index::QueryWord;
  const std::vector<std::vector<W>> queries{
      {{"zephyr", false, {}}, {"file", false, {}}},
      {{"file", false, {}}, {"zephyr", false, {}}},
      {{"show", false, {}}, {"quartz", false, {}}, {"fil", true, {}}},
      {{"copy", false, {}}, {"files", false, {}}, {"to", false, {}}, {"remote", false, {}}, {"server", true, {}}},
      {{"nimbus", false, {}}, {"list", false, {}}, {"show", false, {}}, {"quick", true, {}}},
      {{"list", false, {}}, {"server", false, {"zephyr"}}, {"fi", true, {}}}};
  std::vector<std::vector<W>> all = queries;
  // And queries drawn at random: one to six words, repeats and unknown
  // words included, the last one often cut short as while typing.
  for (int n = 0; n < 150; ++n) {
    std::vector<W> q;
    const size_t words = 1 + rng() % 6;
    for (size_t i = 0; i < words; ++i) {
      std::string w = rng() % 9 == 0 ? "nowhere" : vocab[rng() % vocab.size()];
      const bool last = i + 1 == words;
      if (last && rng() % 2 == 0) w = w.substr(0, 1 + rng() % w.size());
      q.push_back({w, last, {}});
    }
    all.push_back(q);
  }
  for (const auto& q : all) {
    const std::optional<ScoreMap> full = ix.Relevance(q, kWeights, 0);
    std::string text;
    for (const W& w : q) text += w.text + " ";
    for (int64_t limit : {1, 3, 10, 40, 120}) {
      SCOPED_TRACE(text + std::to_string(limit));
      const std::optional<ScoreMap> best = ix.Relevance(q, kWeights, limit);
      ASSERT_EQ(best.has_value(), full.has_value());
      if (full) {
        EXPECT_EQ(*best, topN(*full, limit));
      }
    }
  }
}

}  // namespace
}  // namespace qb
