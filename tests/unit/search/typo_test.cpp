#include "search/typo.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qb {
namespace {

TEST(TypoIndex, EachCommandOnceAtItsNearestNameAndNoMoreThanTheCap) {
  // Command 7 carries the name itself and a name one slip away; command 8
  // only the farther one. 7 comes once, with the name itself.
  TypoIndex ix;
  ix.Build(std::vector<TypoIndex::Entry>{
      {"nginxx", 7, false}, {"nginxx", 8, false}, {"nginx", 9, true}, {"nginx", 7, true}});
  EXPECT_EQ(ix.Probe("nginx"), (std::vector<int64_t>{9, 7, 8}));

  // Many names one slip from the query (each loses a letter to become
  // it), with commands shared between names: the first kTypoMaxCandidates
  // distinct commands, the query's own name first, then names in the order
  // they were entered, each name's commands in order.
  std::vector<TypoIndex::Entry> many;
  const std::string extra = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<int64_t> want{1};
  std::set<int64_t> wanted{1};
  for (size_t n = 0; n < extra.size(); ++n)
    for (int64_t k = 0; k < 30; ++k) {
      const int64_t id = 100 * static_cast<int64_t>(n % 20) + k + 2;
      many.push_back({"tool" + extra.substr(n, 1), id, true});
      if (want.size() < kTypoMaxCandidates && wanted.insert(id).second) want.push_back(id);
    }
  many.push_back({"tool", 1, true});
  ix.Build(many);
  ASSERT_EQ(want.size(), kTypoMaxCandidates);  // the cap binds
  EXPECT_EQ(ix.Probe("tool"), want);
}

}  // namespace
}  // namespace qb
