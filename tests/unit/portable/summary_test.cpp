#include <gtest/gtest.h>

#include "portable/portable.hpp"

namespace qb {
namespace {

struct Row {
  std::string uuid, pathName;
  int64_t depth, count;
  bool operator==(const Row&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.uuid << ", " << r.pathName << ", " << r.depth << ", " << r.count << "}";
}

std::vector<Row> rows(const ImportSummary& s) {
  std::vector<Row> out;
  for (const auto& g : s.Groups) out.push_back({g.UUID, g.PathName, g.Depth, g.Count});
  return out;
}

TEST(Summarize, ProjectPaths) {
  auto s = Summarize(R"({"format":"quillbox.export","version":1,
    "groups":[
      {"uuid":"cache","parent_uuid":"web","name":"Cache"},
      {"uuid":"web","parent_uuid":"infra","name":"Web"},
      {"uuid":"infra","parent_uuid":null,"name":"Infra"},
      {"uuid":"orphan","parent_uuid":"missing","name":"Orphan"},
      {"uuid":"x","parent_uuid":"y","name":"X"},
      {"uuid":"y","parent_uuid":"x","name":"Y"},
      {"uuid":"empty","name":"Empty"}
    ],
    "commands":[
      {"uuid":"1","group_uuid":"web","command_text":"a"},
      {"uuid":"2","group_uuid":"web","command_text":"b"},
      {"uuid":"3","group_uuid":"cache","command_text":"c"},
      {"uuid":"4","group_uuid":"nowhere","command_text":"d"}
    ]})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->Format, "quillbox.export");
  EXPECT_EQ(s->Version, 1);
  EXPECT_EQ(s->Commands, 4);
  // Sorted by path name; a cycle is cut where the walk of its first member
  // entered it, so X hangs below Y.
  const std::vector<Row> want = {
      {"empty", "Empty", 0, 0},     {"infra", "Infra", 0, 0},
      {"web", "Infra / Web", 1, 2}, {"cache", "Infra / Web / Cache", 2, 1},
      {"orphan", "Orphan", 0, 0},   {"y", "Y", 0, 0},
      {"x", "Y / X", 1, 0},
  };
  EXPECT_EQ(rows(*s), want);
  // A command naming a project the file lacks is not "without a project".
  EXPECT_TRUE(s->Warnings.empty());
}

TEST(Summarize, TagsAndWarnings) {
  auto s = Summarize(R"({"commands":[
      {"command_text":"a","tags":["Docker","git"]},
      {"command_text":"b","tags":["  docker \t"]},
      {"command_text":"c","tags":["DOCKER","git","Ab"]},
      {"command_text":"d","group_uuid":"g","tags":["aa"]}
    ]})");
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_EQ(s->Tags.size(), 4u);
  EXPECT_EQ(s->Tags[0].Name, "docker");
  EXPECT_EQ(s->Tags[0].Count, 3);
  EXPECT_EQ(s->Tags[1].Name, "git");
  EXPECT_EQ(s->Tags[1].Count, 2);
  EXPECT_EQ(s->Tags[2].Name, "aa");  // equal counts: by name
  EXPECT_EQ(s->Tags[3].Name, "ab");
  EXPECT_EQ(s->Warnings, std::vector<std::string>{"3 command(s) in this file have no project"});
}

TEST(Summarize, EmptyObjectAndErrors) {
  auto s = Summarize("{}");
  ASSERT_TRUE(s);
  EXPECT_EQ(json::Encode(*s).value(),
            R"({"format":"","version":0,"groups":[],"tags":[],"commands":0,"warnings":[]})");
  auto bad = Summarize(R"({"format":"x"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, R"(unexpected format "x", wanted "quillbox.export")");
}

TEST(DocPaths, DeepChainListedChildFirst) {
  // Far deeper than any vault allows, deepest project first.
  PortableDoc d;
  constexpr int kDepth = 3000;
  for (int i = kDepth - 1; i >= 0; --i)
    d.Groups.push_back(
        {std::to_string(i), i ? std::optional<std::string>(std::to_string(i - 1)) : std::nullopt, "n", 0});
  DocPaths p = docPaths(d);
  EXPECT_EQ(p.depths["0"], 0);
  EXPECT_EQ(p.depths[std::to_string(kDepth - 1)], kDepth - 1);
  EXPECT_EQ(p.names["2"], "n / n / n");
}

}  // namespace
}  // namespace qb
