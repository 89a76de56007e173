// The fuzzy scoring runs for every candidate of a search: once its buffers
// are warm it must not allocate. Counted by replacing the global operator
// new for this test binary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "search/fuzzy.hpp"

namespace {
thread_local long allocations = 0;
}

void* operator new(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace qb {
namespace {

TEST(FuzzyQuery, ScoringWarmBuffersAllocatesNothing) {
  // Titles and command texts of every shape the scoring meets: ASCII and
  // not, long and short, one word and many, within and beyond the length
  // gate, with tag names beside them.
  const std::vector<std::string> titles{"Start a throwaway container", "Crème brûlée", "", "ngnix",
                                        std::string(300, 'x'),         "docker"};
  const std::vector<std::string> texts{
      "docker run --rm -it alpine",           "nginx -s reload",    "ÄRGER über alles", "   ",
      "git log --oneline --graph --decorate", std::string(600, 'y')};
  const std::vector<std::string> tags{"docker", "nginx", "postgresql", "ärger", "k8s", std::string(200, 'z')};
  for (const char* query : {"dcoker", "ngnix", "git log", "ärger", "k8"}) {
    SCOPED_TRACE(query);
    FuzzyQuery q(query);
    double sink = 0;
    auto scoreAll = [&] {
      for (const std::string& title : titles)
        for (const std::string& text : texts) sink += q.BestOf(title, text);
      for (const std::string& tag : tags) sink += q.Similarity(tag) + q.Similarity(tag, 0.9);
    };
    scoreAll();  // warms the query's and the thread's buffers
    const long before = allocations;
    for (int pass = 0; pass < 3; ++pass) scoreAll();
    EXPECT_EQ(allocations - before, 0);
    EXPECT_GT(sink, 0);
  }
}

}  // namespace
}  // namespace qb
