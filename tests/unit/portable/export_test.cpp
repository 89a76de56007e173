/*
 * Checks the export direction: a vault given as JSON text is loaded into a store, exported to
 * bytes, parsed back and compared with what the options should select. Records are identified by
 * uuid and compared as ordered lists, so the output order is part of what the tests pin down. The
 * fixture's clock is fixed, which makes the export time a constant. One store can serve several
 * exports in a row because exporting leaves the vault as it was.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace qb {
namespace {

// Root(1) > Ops(3) > Deploy(7) > Prod(9); Root > Other(31); Root > Side(5).
// Commands are stored out of id order; 10 is in the trash; 8 names a project
// that does not exist. Tags: 1 Docker (alias container), 2 K8s, 3 unused.
constexpr const char* kVault = R"({
  "groups": [
    {"id": 1, "uuid": "u-root", "name": "Root", "path": "/1/", "pathNames": "Root", "depth": 0},
    {"id": 3, "uuid": "u-ops", "parentId": 1, "name": "Ops", "path": "/1/3/", "pathNames": "Root / Ops", "depth": 1, "sortOrder": 2},
    {"id": 7, "uuid": "u-deploy", "parentId": 3, "name": "Deploy", "path": "/1/3/7/", "pathNames": "Root / Ops / Deploy", "depth": 2},
    {"id": 9, "uuid": "u-prod", "parentId": 7, "name": "Prod", "path": "/1/3/7/9/", "pathNames": "Root / Ops / Deploy / Prod", "depth": 3},
    {"id": 31, "uuid": "u-other", "parentId": 1, "name": "Other", "path": "/1/31/", "pathNames": "Root / Other", "depth": 1},
    {"id": 5, "uuid": "u-side", "parentId": 1, "name": "Side", "path": "/1/5/", "pathNames": "Root / Side", "depth": 1}
  ],
  "commands": [
    {"id": 4, "uuid": "c4", "groupId": 3, "title": "four", "commandText": "kubectl get pods", "tagIds": [2, 1],
     "isFavorite": true, "useCount": 2, "frecencyScore": 2},
    {"id": 2, "uuid": "c2", "groupId": 7, "title": "two", "commandText": "docker ps", "tagIds": [1],
     "useCount": 1, "copyCount": 1, "frecencyScore": 1.5, "lastUsedAt": "2023-11-14T22:13:20.123456Z"},
    {"id": 1, "uuid": "c1", "groupId": 9, "title": "one", "commandText": "kubectl apply", "tagIds": [2]},
    {"id": 3, "uuid": "c3", "groupId": 31, "title": "three", "commandText": "docker run", "tagIds": [1, 2]},
    {"id": 5, "uuid": "c5", "groupId": 5, "title": "five", "commandText": "ls"},
    {"id": 6, "uuid": "c6", "title": "six", "commandText": "pwd", "notes": "n", "shell": "zsh"},
    {"id": 8, "uuid": "c8", "groupId": 99, "title": "eight", "commandText": "whoami"},
    {"id": 10, "uuid": "c10", "groupId": 3, "title": "ten", "commandText": "rm -rf /tmp/x", "isFavorite": true,
     "deletedAt": "2023-11-01T00:00:00Z"}
  ],
  "tags": [
    {"id": 1, "uuid": "t-docker", "name": "Docker", "normalizedName": "docker", "aliases": ["container"]},
    {"id": 2, "uuid": "t-k8s", "name": "K8s", "normalizedName": "k8s"},
    {"id": 3, "uuid": "t-unused", "name": "unused", "normalizedName": "unused"}
  ],
  "nextGroupId": 32, "nextCommandId": 11, "nextTagId": 4
})";

class ExportTest : public testing::PortableFixture {
 protected:
  // Goes through the written bytes, so each expectation on the result covers the writer and the
  // parser together. A failed export throws, since a fatal gtest assertion cannot be used in a
  // function that returns a value; gtest reports the exception as a failure of the running test.
  PortableDoc exportDoc(Store& st, const ExportOptions& o) {
    auto bytes = Export(st, o);
    if (!bytes) throw std::runtime_error(bytes.error().message);
    return mustParse(*bytes);
  }
  // Keeps the order of the list, so comparing two results checks the order as well as the members.
  static std::vector<std::string> uuids(const auto& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.UUID);
    return out;
  }
};

using V = std::vector<std::string>;

// Groups come out by depth and then by id: 3, 5 and 31 share depth 1 and appear in that order
// although the vault stores 31 before 5. Ops has sort order 2 and still comes first there, so sort
// order does not decide the position. Every parent thus precedes its children.
TEST_F(ExportTest, Selection) {
  Store& st = open(kVault);
  struct Case {
    const char* name;
    ExportOptions opts;
    V commands;
    V groups;
  };
  // Arguments in order: tag ids, project ids, tag mode, include subgroups, favourites only.
  auto opts = [](std::vector<int64_t> tags, std::vector<int64_t> groups, std::string mode, bool sub,
                 bool fav) {
    ExportOptions o;
    o.TagIDs = std::move(tags);
    o.GroupIDs = std::move(groups);
    o.TagMode = std::move(mode);
    o.IncludeSubgroups = sub;
    o.FavoritesOnly = fav;
    return o;
  };
  // With tags 1 and 2, "and" keeps c3 and c4, which carry both, while c1 has only 2 and c2 only 1.
  // For tag 1 inside project 3, c3 falls out because it lives in 31 and c1 because it lacks the
  // tag; with c1 gone, u-prod has no reason to appear. c10 is a favourite too, but being in the
  // trash it is missing from the favourites case.
  const Case cases[] = {
      // Everything live, by id, whatever the stored order.
      {"all",
       opts({}, {}, "or", true, false),
       {"c1", "c2", "c3", "c4", "c5", "c6", "c8"},
       {"u-root", "u-ops", "u-side", "u-other", "u-deploy", "u-prod"}},
      {"favourites", opts({}, {}, "or", true, true), {"c4"}, {"u-root", "u-ops"}},
      // Ancestors come along; siblings and children do not.
      {"project 3 alone", opts({}, {3}, "or", false, false), {"c4"}, {"u-root", "u-ops"}},
      // /1/3/ is a prefix of /1/3/7/ and /1/3/7/9/, never of /1/31/.
      {"project 3 and below",
       opts({}, {3}, "or", true, false),
       {"c1", "c2", "c4"},
       {"u-root", "u-ops", "u-deploy", "u-prod"}},
      {"unknown project adds no prefix",
       opts({}, {3, 404}, "or", true, false),
       {"c1", "c2", "c4"},
       {"u-root", "u-ops", "u-deploy", "u-prod"}},
      {"tags and", opts({1, 2}, {}, "and", true, false), {"c3", "c4"}, {"u-root", "u-ops", "u-other"}},
      {"tags or",
       opts({1, 2}, {}, "or", true, false),
       {"c1", "c2", "c3", "c4"},
       {"u-root", "u-ops", "u-other", "u-deploy", "u-prod"}},
      {"only exact and is and",
       opts({1, 2}, {}, "AND", true, false),
       {"c1", "c2", "c3", "c4"},
       {"u-root", "u-ops", "u-other", "u-deploy", "u-prod"}},
      {"and with a tag nobody carries", opts({1, 3}, {}, "and", true, false), {}, {}},
      {"duplicate ids collapse",
       opts({1, 1, 2}, {}, "and", true, false),
       {"c3", "c4"},
       {"u-root", "u-ops", "u-other"}},
      {"tags and project", opts({1}, {3}, "or", true, false), {"c2", "c4"}, {"u-root", "u-ops", "u-deploy"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortableDoc d = exportDoc(st, c.opts);
    EXPECT_EQ(uuids(d.Commands), c.commands);
    EXPECT_EQ(uuids(d.Groups), c.groups);
    // The preview must give the number of commands the export wrote for the same options.
    EXPECT_EQ(ExportPreview(st, c.opts), static_cast<int64_t>(c.commands.size()));
  }
}

TEST_F(ExportTest, DocumentContent) {
  Store& st = open(kVault);
  // Taken before the first export, so the check at the end covers all three exports of this test.
  int64_t rev = st.Revision();
  ExportOptions all;
  all.IncludeStats = true;
  PortableDoc d = exportDoc(st, all);
  EXPECT_EQ(d.Format, "quillbox.export");
  EXPECT_EQ(d.Version, 1);
  // No filter narrowed the selection, so there is nothing to remark on; the favourites export
  // below does get a comment.
  EXPECT_EQ(d.Comment, "");
  // The clock stands at 20.5 seconds: the fraction is cut off, not rounded up to 21.
  EXPECT_EQ(d.Exported, "2023-11-14T22:13:20Z");

  // Parents point at parents in the document; a root's link is null.
  ASSERT_EQ(d.Groups.size(), 6u);
  EXPECT_FALSE(d.Groups[0].ParentUUID);
  EXPECT_EQ(d.Groups[1].ParentUUID, "u-root");
  EXPECT_EQ(d.Groups[1].SortOrder, 2);
  EXPECT_EQ(d.Groups[5].ParentUUID, "u-deploy");

  // Only tags that exported commands carry, in vault order, with aliases.
  ASSERT_EQ(d.Tags.size(), 2u);
  EXPECT_EQ(d.Tags[0].Name, "Docker");
  EXPECT_EQ(d.Tags[0].Aliases, V{"container"});
  EXPECT_EQ(d.Tags[1].Normalized, "k8s");

  // Returns a copy of the record. An unknown uuid throws, so a missing command cannot pass for one
  // whose optional fields are empty.
  auto cmd = [&](const std::string& uuid) {
    for (const auto& c : d.Commands)
      if (c.UUID == uuid) return c;
    throw std::runtime_error("no " + uuid);
  };
  EXPECT_EQ(cmd("c4").Tags, (V{"docker", "k8s"}));  // sorted, not in tagIds order
  EXPECT_EQ(cmd("c4").GroupUUID, "u-ops");
  EXPECT_FALSE(cmd("c8").GroupUUID);  // its project does not exist
  EXPECT_EQ(cmd("c6").Notes, "n");
  EXPECT_EQ(cmd("c6").Shell, "zsh");
  // Used twice, never with a time: stats without last_used_at.
  ASSERT_TRUE(cmd("c4").Stats);
  EXPECT_EQ(cmd("c4").Stats->UseCount, 2);
  EXPECT_FALSE(cmd("c4").Stats->LastUsedAt);
  ASSERT_TRUE(cmd("c2").Stats);
  // The vault holds .123456 seconds; the document carries Unix milliseconds, so the last three
  // digits are dropped.
  EXPECT_EQ(cmd("c2").Stats->LastUsedAt, 1700000000123);
  EXPECT_EQ(cmd("c2").Stats->CopyCount, 1);
  EXPECT_DOUBLE_EQ(cmd("c2").Stats->Frecency, 1.5);
  EXPECT_FALSE(cmd("c1").Stats);  // never used

  // c2 and c4 do have usage, so here it is the option, off by default, that keeps the statistics
  // out.
  ExportOptions noStats;
  for (const auto& c : exportDoc(st, noStats).Commands) EXPECT_FALSE(c.Stats) << c.UUID;

  ExportOptions fav;
  fav.FavoritesOnly = true;
  // Of the eight stored commands c10 is in the trash, which leaves 7 as the total; c4 is the one
  // live favourite.
  EXPECT_EQ(exportDoc(st, fav).Comment, "Partial export: 1 of 7 commands.");

  EXPECT_EQ(st.Revision(), rev);  // a pure read
}

TEST_F(ExportTest, EmptySelectionIsAValidDocument) {
  Store& st = open();
  auto bytes = Export(st, ExportOptions{});
  ASSERT_TRUE(bytes);
  // Looks at the raw text, because after parsing an omitted list could not be told from an empty
  // one.
  EXPECT_NE(bytes->find("\"groups\": [],\n  \"tags\": [],\n  \"commands\": []\n}"), std::string::npos)
      << *bytes;
  EXPECT_TRUE(parseDoc(*bytes));
}

TEST_F(ExportTest, ExportedAtIsUTCWithWholeSeconds) {
  // A timestamp read with an offset is still written in UTC.
  now_ = Timestamp{kStart + 999'000'000LL, 3600};
  Store& st = open();
  // 20.5 s plus 0.999 s is 21.499 s, cut to 21. Written with its offset of 3600 seconds, the hour
  // would read 23.
  EXPECT_EQ(exportDoc(st, ExportOptions{}).Exported, "2023-11-14T22:13:21Z");
}

}  // namespace
}  // namespace qb
