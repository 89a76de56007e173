/*
 * Sends searches to a running server over a small fixed vault and checks which commands come back,
 * in what order, and how the reply is laid out. The filter comes from the `q` parameter or, for
 * POST, from the JSON body, while `seq` is read from the URL in both cases and echoed. Replies are
 * decoded into SearchResult to compare ids, and the raw text is compared where member order
 * matters.
 */
#include <gtest/gtest.h>

#include "api/harness.hpp"
#include "store/search_types.hpp"

namespace qb {
namespace {

using testing::Harness;
using testing::Reply;

// The queries below rely on this data: docker and its alias moby lead to command 1, zsh picks out
// command 2, and the favourite, command 3, comes first when nothing is asked for.
constexpr const char* kVault = R"({"groups":[{"id":1,"name":"Ops","path":"/1/","pathNames":"Ops"}],
  "tags":[{"id":1,"name":"Docker","normalizedName":"docker","aliases":["moby"]}],
  "commands":[
  {"id":1,"title":"List containers","commandText":"docker ps -a","tagIds":[1],"groupId":1},
  {"id":2,"title":"Show git status","commandText":"git status","shell":"zsh"},
  {"id":3,"title":"Count lines","commandText":"wc -l","isFavorite":true}],
  "nextCommandId":4,"nextTagId":2,"nextGroupId":2})";

SearchResult decodeResult(const Reply& r) {
  SearchResult res;
  // EXPECT, because a helper that returns a value cannot use ASSERT; after a failed decode the
  // caller goes on with whatever was filled in.
  EXPECT_TRUE(json::Decode(r.body, res)) << r.body;
  return res;
}

std::vector<int64_t> ids(const SearchResult& r) {
  std::vector<int64_t> out;
  for (const SearchHit& h : r.Hits) out.push_back(h.Cmd.ID);
  return out;
}

TEST(SearchAPI, QueryParameterOrJSONFilter) {
  Harness h(kVault);
  h.Start();

  // No parameters: the path without a query, sorted by relevance
  // (favourites first), seq 0.
  Reply r = h.Get("/api/search");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
  SearchResult res = decodeResult(r);
  EXPECT_EQ(ids(res), (std::vector<int64_t>{3, 1, 2}));
  EXPECT_EQ(res.Seq, 0);
  EXPECT_EQ(res.TotalCandidates, 3);
  EXPECT_EQ(r.body.rfind(R"({"hits":[{"command":{"id":3,)", 0), 0u) << r.body;
  EXPECT_NE(r.body.find(R"(,"totalCandidates":3,"usedFallback":false,"elapsedMicros":)"), std::string::npos);
  // The total is the last member, after every member the reply had before.
  EXPECT_EQ(r.body.substr(r.body.size() - 23), R"(,"seq":0,"totalHits":3})");

  // Any method but POST reads q; the hit carries its project and tag names.
  for (const char* method : {"GET", "DELETE", "PUT"}) {
    r = h.Do(method, "/api/search?q=docker+ps&seq=17");
    ASSERT_EQ(r.status, 200) << method;
    res = decodeResult(r);
    ASSERT_EQ(ids(res), std::vector<int64_t>{1}) << method;
    EXPECT_EQ(res.Seq, 17);
    EXPECT_EQ(res.Hits[0].GroupName, "Ops");
    EXPECT_EQ(res.Hits[0].TagNames, std::vector<std::string>{"Docker"});
    EXPECT_GT(res.Hits[0].Score, 0);
  }
  EXPECT_NE(r.body.find(R"("score":)"), std::string::npos);
  EXPECT_NE(r.body.find(R"(,"groupName":"Ops","tagNames":["Docker"]})"), std::string::npos) << r.body;

  // POST: the body is the filter and q is not read; empty enumerations get
  // their defaults, so a bare shell filter works.
  r = h.Post("/api/search?q=docker&seq=5", R"({"query":"","shells":["zsh"]})");
  ASSERT_EQ(r.status, 200) << r.body;
  res = decodeResult(r);
  EXPECT_EQ(ids(res), std::vector<int64_t>{2});
  EXPECT_EQ(res.Seq, 5);
  r = h.Post("/api/search", R"({"Query":"moby","LIMIT":1} trailing text is ignored)");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(ids(decodeResult(r)), std::vector<int64_t>{1});  // through the tag alias
  // By title the order is Count, List, Show, which is 3, 1, 2; a limit far above the three hits is
  // accepted.
  r = h.Post("/api/search", R"({"sort":"alphabetical","limit":1000000000})");
  EXPECT_EQ(ids(decodeResult(r)), (std::vector<int64_t>{3, 1, 2}));

  // Decoding errors are 400 with the decoder's text.
  for (const char* body : {"", "{", R"({"limit":"ten"})", R"({"tagIds":"1"})"}) {
    r = h.Post("/api/search", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body.rfind(R"({"error":")", 0), 0u) << r.body;
  }
}

TEST(SearchAPI, SequenceNumbers) {
  Harness h(kVault);
  h.Start();
  // The value is an optional sign followed by digits to the end, or else 0; numbers beyond 64 bits
  // stop at the nearest limit, and the first of repeated parameters wins. For example, %2B8
  // decodes to +8 and gives 8, while %2042 decodes to a space and 42 and gives 0.
  struct {
    const char* param;
    int64_t want;
  } cases[] = {
      {"", 0},
      {"?seq=", 0},
      {"?seq=abc", 0},
      {"?seq=12abc", 0},
      {"?seq=%2042", 0},
      {"?seq=-", 0},
      {"?seq=-7", -7},
      {"?seq=%2B8", 8},
      {"?seq=+8", 0},  // a plus in a query string is a space
      {"?seq=9223372036854775807", INT64_MAX},
      {"?seq=9223372036854775808", INT64_MAX},
      {"?seq=99999999999999999999999", INT64_MAX},
      {"?seq=-9223372036854775808", INT64_MIN},
      {"?seq=-9223372036854775809", INT64_MIN},
      {"?seq=3&seq=4", 3},
  };
  for (const auto& c : cases) {
    Reply r = h.Post(std::string("/api/search") + c.param, R"({"query":"git"})");
    ASSERT_EQ(r.status, 200) << c.param;
    EXPECT_EQ(decodeResult(r).Seq, c.want) << c.param;
  }
}

TEST(SearchAPI, AnyQueryTextIsAnswered) {
  Harness h(kVault);
  h.Start();
  std::string big(1 << 20, 'x');
  // A space at indexes 7, 15, 23 and so on cuts the 1 MiB of text into 131072 words of seven
  // letters.
  for (size_t i = 7; i < big.size(); i += 8) big[i] = ' ';
  for (const char* t : {"/api/search?q=%FF%FE%C3", "/api/search?q=%21%21%2B%2B", "/api/search?q=%00docker",
                        "/api/search?q=%20%09"}) {
    EXPECT_EQ(h.Get(t).status, 200) << t;
  }
  std::string many = R"({"query":")";
  // None of these 20,000 words occurs in the vault, so the hit on command 1 has to come from the
  // last word, docker.
  for (int i = 0; i < 20000; ++i) many += "w" + std::to_string(i) + " ";
  many += R"(docker"})";
  Reply r = h.Post("/api/search", many);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(ids(decodeResult(r)), std::vector<int64_t>{1});
  r = h.Post("/api/search", R"({"query":")" + big + R"("})");
  EXPECT_EQ(r.status, 200);
}

}  // namespace
}  // namespace qb
