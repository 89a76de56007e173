#include "search/trigram.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "search/fold.hpp"

namespace qb {
namespace {

using Ids = std::vector<int64_t>;

Ids sorted(Ids v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(Trigrams, CodePointRunsWithoutMarkers) {
  using V = std::vector<std::string>;
  EXPECT_EQ(trigramsOf("abcd"), (V{"abc", "bcd"}));
  EXPECT_EQ(trigramsOf("aaaa"), (V{"aaa", "aaa"}));
  EXPECT_EQ(trigramsOf("ab"), V{});
  EXPECT_EQ(trigramsOf(""), V{});
  EXPECT_EQ(trigramsOf("äöüß"), (V{"äöü", "öüß"}));
  EXPECT_EQ(trigramsOf("a b"), (V{"a b"}));
}

TEST(TrigramIndex, MatchesFragmentsFoldedOnBothSides) {
  TrigramIndex ix;
  ix.Add(1, "Docker Compose up -d");
  ix.Add(2, "git log --oneline");
  ix.Add(3, "Crème Brûlée recipe");
  ix.Add(4, "DOCKER ps -a");

  EXPECT_EQ(sorted(ix.Match("ock", 0)), (Ids{1, 4}));
  EXPECT_EQ(sorted(ix.Match("OCK", 0)), (Ids{1, 4}));
  EXPECT_EQ(ix.Match("brulee", 0), (Ids{3}));
  EXPECT_EQ(ix.Match("BRÛLÉE", 0), (Ids{3}));
  EXPECT_EQ(ix.Match("t lo", 0), (Ids{2}));  // across words, space included
  EXPECT_EQ(ix.Match("--oneline", 0), (Ids{2}));
  EXPECT_EQ(ix.body(3), std::optional<std::string_view>("creme brulee recipe"));

  // Under three code points nothing matches; an unseen trigram rules out all.
  EXPECT_EQ(ix.Match("oc", 0), Ids{});
  EXPECT_EQ(ix.Match("d", 0), Ids{});
  EXPECT_EQ(ix.Match("dockerx", 0), Ids{});
  // Every trigram present, but not as one run.
  EXPECT_EQ(ix.Match("logit", 0), Ids{});
}

TEST(TrigramIndex, LimitCutsToTheLowestIds) {
  TrigramIndex ix;
  for (int64_t id : {9, 3, 7, 1, 5}) ix.Add(id, "kubectl get pods");
  ix.Add(4, "nothing here");
  EXPECT_EQ(ix.Match("pod", 1), (Ids{1}));
  EXPECT_EQ(ix.Match("pod", 3), (Ids{1, 3, 5}));
  EXPECT_EQ(ix.Match("pod", 0), (Ids{1, 3, 5, 7, 9}));
  EXPECT_EQ(ix.Match("pod", -1), (Ids{1, 3, 5, 7, 9}));
}

TEST(TrigramIndex, RepeatedTrigramIndexedOnceAndForgottenOnRemove) {
  TrigramIndex ix;
  ix.Add(1, "abcabc");
  ix.Add(2, "xyz");
  EXPECT_EQ(ix.postingSize("abc"), 1u);
  EXPECT_EQ(ix.trigramCount(), 4u);  // abc bca cab xyz
  ix.Remove(1);
  ix.Remove(42);  // unknown: ignored
  EXPECT_EQ(ix.postingSize("abc"), 0u);
  EXPECT_EQ(ix.trigramCount(), 1u);
  EXPECT_FALSE(ix.contains(1));
  EXPECT_EQ(ix.Match("abc", 0), Ids{});

  // Re-adding (also without a Remove first) uses the new body only.
  ix.Add(2, "uvw");
  ix.Add(2, "abc");
  EXPECT_EQ(ix.size(), 1u);
  EXPECT_EQ(ix.Match("abc", 0), (Ids{2}));
  EXPECT_EQ(ix.Match("xyz", 0), Ids{});
  EXPECT_EQ(ix.trigramCount(), 1u);
}

TEST(TrigramIndex, AgreesWithASubstringScanUnderChurn) {
  const std::vector<std::string> words = {"docker",  "dock",   "git",   "github", "log",  "über",
                                          "Ünïcode", "status", "stash", "ab",     "abab", "ba"};
  std::mt19937_64 rng(7);
  auto pick = [&](size_t n) { return rng() % n; };
  TrigramIndex ix;
  std::map<int64_t, std::string> bodies;  // folded
  for (int step = 0; step < 2000; ++step) {
    int64_t id = static_cast<int64_t>(pick(150)) + 1;
    if (pick(3) == 0) {
      ix.Remove(id);
      bodies.erase(id);
    } else {
      std::string body;
      for (size_t i = 0, n = pick(5); i < n; ++i) body += words[pick(words.size())] + " ";
      ix.Remove(id);
      ix.Add(id, body);
      bodies[id] = FoldText(body);
    }
    std::string term = words[pick(words.size())];
    if (pick(2) == 0) term = term.substr(pick(2));
    if (pick(4) == 0) term += " " + words[pick(words.size())].substr(0, 2);
    std::string folded = FoldText(term);
    Ids want;
    if (trigramsOf(folded).size() > 0) {
      for (const auto& [bid, b] : bodies) {
        if (b.find(folded) != std::string::npos) want.push_back(bid);
      }
    }
    ASSERT_EQ(ix.Match(term, 0), want) << "step " << step << " term " << term;
    std::set<std::string> distinct;
    for (const auto& [bid, b] : bodies) {
      for (auto& t : trigramsOf(b)) distinct.insert(t);
    }
    ASSERT_EQ(ix.trigramCount(), distinct.size()) << "step " << step;
    int64_t limit = static_cast<int64_t>(pick(4)) + 1;
    if (want.size() > static_cast<size_t>(limit)) want.resize(static_cast<size_t>(limit));
    ASSERT_EQ(ix.Match(term, limit), want) << "step " << step;
  }
  ASSERT_EQ(ix.size(), bodies.size());
}

// The substring test reads sixteen places at a time: a term must be found at
// every place, up to the body's last byte, and a near miss that shares the
// term's first and last bytes must not count, inside the head or beyond it.
TEST(TrigramIndex, FindsATermAtEveryPlaceOfALongBody) {
  TrigramIndex ix;
  Ids want;
  int64_t id = 0;
  for (size_t off = 0; off < 48; ++off) {
    const std::string before(off, 'x');
    const std::string after(48 - off, 'y');
    for (std::size_t head : {std::size_t{0}, std::size_t{20}}) {
      ix.Add(++id, before + "kubectl" + after, head);
      want.push_back(id);
      ix.Add(++id, before + "kubextl" + after, head);  // the middle differs
      ix.Add(++id, before + "kubectx" + after, head);  // the last byte differs
      ix.Add(++id, before + "kubectl", head);          // at the very end
      want.push_back(id);
      ix.Add(++id, before + "kubect", head);  // cut short by the end
    }
  }
  Ids got = ix.Match("kubectl", 0);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

// The batch forms must leave the index exactly as one call per body would:
// same matches, same order, same cut at a limit.
TEST(TrigramIndex, BatchAddAndRemoveAgreeWithSingleCalls) {
  const std::vector<std::string> words = {"docker", "dock",   "git", "github", "log",
                                          "über",   "status", "ab",  "abab"};
  std::mt19937_64 rng(11);
  auto pick = [&](size_t n) { return rng() % n; };
  TrigramIndex batched, single;
  std::map<int64_t, std::string> bodies;
  for (int step = 0; step < 300; ++step) {
    std::set<int64_t> ids;
    for (size_t i = 0, n = pick(12); i < n; ++i) ids.insert(static_cast<int64_t>(pick(120)) + 1);
    if (pick(3) == 0) {
      std::vector<int64_t> batch(ids.begin(), ids.end());
      if (!batch.empty()) batch.push_back(batch.front());  // a repeat is ignored
      batched.RemoveMany(batch);
      for (int64_t id : ids) single.Remove(id), bodies.erase(id);
    } else {
      std::vector<std::string> texts;
      std::vector<TrigramIndex::Doc> docs;
      for (size_t k = 0; k < ids.size(); ++k) {
        std::string body;
        for (size_t i = 0, n = pick(5); i < n; ++i) body += words[pick(words.size())] + " ";
        texts.push_back(body);
      }
      size_t i = 0;
      for (int64_t id : ids) docs.push_back({id, texts[i++]});
      std::shuffle(docs.begin(), docs.end(), rng);  // any order, also over present ids
      if (!docs.empty() && pick(4) == 0)
        docs.push_back({docs.front().id, words[pick(words.size())]});  // later wins
      batched.AddMany(docs);
      for (const auto& d : docs)
        single.Remove(d.id), single.Add(d.id, d.body), bodies[d.id] = std::string(d.body);
    }
    ASSERT_EQ(batched.size(), single.size());
    ASSERT_EQ(batched.trigramCount(), single.trigramCount()) << "step " << step;
    for (const std::string& w : words) {
      for (int64_t limit : {0, 2})
        ASSERT_EQ(batched.Match(w, limit), single.Match(w, limit)) << w << " step " << step;
    }
  }
  for (const auto& [id, b] : bodies) ASSERT_EQ(batched.body(id), single.body(id));
}

// Large batches take other routes: ids rising above every id present are
// appended as they come; any other order is merged in rounds of a few
// thousand bodies. Both must match the lists that single adds build.
TEST(TrigramIndex, LargeBatchesInEitherOrderAgreeWithSingleCalls) {
  const std::vector<std::string> words = {"docker", "compose", "kubectl", "ock", "git", "über"};
  std::vector<std::string> texts;
  for (int64_t id = 1; id <= 10000; ++id)
    texts.push_back(words[static_cast<size_t>(id) % words.size()] + " " +
                    words[static_cast<size_t>(id * 7) % 5]);
  TrigramIndex single;
  for (int64_t id = 1; id <= 10000; ++id) single.Add(id, texts[static_cast<size_t>(id - 1)]);
  for (bool rising : {true, false}) {
    std::vector<TrigramIndex::Doc> docs;
    for (int64_t i = 1; i <= 10000; ++i) {
      const int64_t id = rising ? i : 10001 - i;
      docs.push_back({id, texts[static_cast<size_t>(id - 1)]});
    }
    TrigramIndex batched;
    batched.AddMany(docs);
    ASSERT_EQ(batched.trigramCount(), single.trigramCount());
    for (const std::string& w : words) {
      ASSERT_EQ(batched.Match(w, 0), single.Match(w, 0)) << w << (rising ? " rising" : " falling");
      ASSERT_EQ(batched.Match(w, 5), single.Match(w, 5)) << w;
    }
  }
}

}  // namespace
}  // namespace qb
