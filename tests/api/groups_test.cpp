/*
 * Tests the project (group) endpoints over HTTP: creating, listing, renaming, deleting and
 * counting, and finally importing the example set. Replies are decoded into Group values or
 * compared as text, and store snapshots show what happened to the commands inside a group. Ids are
 * handed out from 1 in order of creation, so the order of the setup posts decides which group a
 * hard-coded id means. The store's revision serves as proof that refused requests changed nothing.
 */
#include <gtest/gtest.h>

#include "api/harness.hpp"

namespace qb {
namespace {

using testing::Harness;
using testing::Reply;

// Two commands filed in project 1 (created by the tests) and one in project 2.
constexpr const char* kVault = R"({"commands":[
  {"id":1,"groupId":1,"title":"a","commandText":"a"},
  {"id":2,"groupId":1,"title":"b","commandText":"b"},
  {"id":3,"groupId":2,"title":"c","commandText":"c"}],"nextCommandId":4})";

// A failed decode is recorded but doesn't end the test; the caller then goes on with the group as
// Decode left it.
Group decodeGroup(const Reply& r) {
  Group g;
  auto st = json::Decode(r.body, g);
  EXPECT_TRUE(st) << r.body;
  return g;
}

// Goes through the endpoint and not the store, so it sees groups as a client does. Failures are
// recorded and whatever was decoded is returned.
std::vector<Group> list(Harness& h) {
  Reply r = h.Get("/api/groups");
  EXPECT_EQ(r.status, 200);
  std::vector<Group> gs;
  EXPECT_TRUE(json::Decode(r.body, gs)) << r.body;
  return gs;
}

// Returns a reference into v, so v must outlive its use and must not be reassigned meanwhile. A
// missing id throws, which gtest reports as a failure, since there is no command to refer to.
const Command& command(const Vault& v, int64_t id) {
  for (const Command& c : v.Commands)
    if (c.ID == id) return c;
  throw std::runtime_error("no command " + std::to_string(id));
}

TEST(GroupsAPI, CreateAndList) {
  Harness h;
  h.Start();
  Reply empty = h.Get("/api/groups");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "[]");
  EXPECT_EQ(empty.header("content-type"), "application/json; charset=utf-8");

  Reply r = h.Post("/api/groups", R"({"name":"  Ops  ","parentId":null})");
  ASSERT_EQ(r.status, 200) << r.body;
  Group ops = decodeGroup(r);
  EXPECT_EQ(ops.Name, "Ops");
  // The path is built from ids and not names. This is the first group, so its id is 1.
  EXPECT_EQ(ops.Path, "/1/");
  EXPECT_FALSE(ops.ParentID);
  // A top-level group states its parent as null; the key is not left out.
  EXPECT_NE(r.body.find("\"parentId\":null"), std::string::npos) << r.body;

  // Keys are matched without regard to case.
  r = h.Post("/api/groups", R"({"NAME":"Deploy","parentid":1})");
  ASSERT_EQ(r.status, 200) << r.body;
  Group deploy = decodeGroup(r);
  // Depth counts from 0 at the top level, so a direct child has 1.
  EXPECT_EQ(deploy.PathNames, "Ops / Deploy");
  EXPECT_EQ(deploy.Depth, 1);
  ASSERT_EQ(h.Post("/api/groups", R"({"name":"Ops2"})").status, 200);
  // One revision for each of the three creates; the listing before them added none.
  EXPECT_EQ(h.store->Revision(), 3);

  // Every method but POST lists.
  for (const char* method : {"GET", "DELETE", "PUT"}) {
    Reply l = h.Do(method, "/api/groups");
    EXPECT_EQ(l.status, 200) << method;
    std::vector<Group> gs;
    ASSERT_TRUE(json::Decode(l.body, gs)) << l.body;
    ASSERT_EQ(gs.size(), 3u) << method;
    EXPECT_EQ(gs[0].PathNames, "Ops");
    EXPECT_EQ(gs[1].PathNames, "Ops / Deploy");
    EXPECT_EQ(gs[2].PathNames, "Ops2");
  }
}

TEST(GroupsAPI, CreateRefusalsAre400WithTheMessage) {
  Harness h;
  h.Start();
  // Text and not a number, because it is pasted unquoted into the JSON: null for the first group,
  // then the id of the group made before.
  std::string parent = "null";
  // Builds a chain from L0 at depth 0 to L6 at depth 6, the deepest allowed. Afterwards parent
  // holds the id of L6, so the L7 row below would land at depth 7 and is refused.
  for (int depth = 0; depth <= 6; ++depth) {
    Reply r =
        h.Post("/api/groups", R"({"name":"L)" + std::to_string(depth) + R"(","parentId":)" + parent + "}");
    ASSERT_EQ(r.status, 200) << r.body;
    parent = std::to_string(decodeGroup(r).ID);
  }
  // Names are trimmed before the blank check and compared without regard to case among siblings,
  // so "l0" clashes with L0. The message repeats the name as it was sent.
  struct Case {
    std::string body;
    std::string reply;
  } cases[] = {
      {R"({"name":" \t "})", R"({"error":"group name is required"})"},
      {R"({})", R"({"error":"group name is required"})"},
      {R"({"name":"l0"})", R"({"error":"a group called \"l0\" already exists here"})"},
      {R"({"name":"x","parentId":99})", R"({"error":"parent group not found"})"},
      {R"({"name":"L7","parentId":)" + parent + "}", R"({"error":"groups can nest at most 6 deep"})"},
  };
  for (const auto& c : cases) {
    Reply r = h.Post("/api/groups", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, c.reply) << c.body;
  }
  // Bodies the decoder refuses: its own words, still a 400 with an error.
  for (std::string body : {"", "{\"name\":", "{\"name\":5}", "{\"name\":\"x\",\"parentId\":\"1\"}"}) {
    Reply r = h.Post("/api/groups", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body.rfind("{\"error\":\"", 0), 0u) << body << " -> " << r.body;
  }
  // Still the seven groups of the chain and their seven revisions, so no refusal added anything.
  EXPECT_EQ(list(h).size(), 7u);
  EXPECT_EQ(h.store->Revision(), 7);
}

TEST(GroupsAPI, RenameByIdRoute) {
  Harness h;
  h.Start();
  ASSERT_EQ(h.Post("/api/groups", R"({"name":"Ops"})").status, 200);
  ASSERT_EQ(h.Post("/api/groups", R"({"name":"Tools"})").status, 200);

  // The id is checked before the method: PATCH on "x" is a bad id, while PATCH on 1 is a bad
  // method. An unknown group gives 400 here and not 404. Path segments after the id are ignored,
  // so the last row renames group 1, and it is the only row that changes anything.
  struct Case {
    std::string method, target, body;
    int status;
    std::string reply;
  } cases[] = {
      {"PATCH", "/api/groups/1", R"({"name":"x"})", 405, R"({"error":"bad method"})"},
      {"GET", "/api/groups/1", "", 405, R"({"error":"bad method"})"},
      {"PUT", "/api/groups/x", R"({"name":"x"})", 400, R"({"error":"bad id"})"},
      {"PATCH", "/api/groups/x", "", 400, R"({"error":"bad id"})"},
      {"PUT", "/api/groups/", R"({"name":"x"})", 400, R"({"error":"bad id"})"},
      {"PUT", "/api/groups/9", R"({"name":"x"})", 400, R"({"error":"group not found"})"},
      {"PUT", "/api/groups/1", R"({"name":""})", 400, R"({"error":"group name is required"})"},
      {"PUT", "/api/groups/1", R"({"name":"TOOLS"})", 400,
       R"({"error":"a group called \"TOOLS\" already exists here"})"},
      {"PUT", "/api/groups/1", R"({"name":)", 400, ""},
      {"PUT", "/api/groups/1/anything", R"({"name":"Operations"})", 200, R"({"ok":true})"},
  };
  for (const auto& c : cases) {
    Reply r = h.Do(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.body;
    // An empty reply marks a decoder error, where only the status is checked.
    if (!c.reply.empty()) {
      EXPECT_EQ(r.body, c.reply) << c.method << " " << c.target;
    }
  }
  auto gs = list(h);
  ASSERT_EQ(gs.size(), 2u);
  EXPECT_EQ(gs[0].Name, "Operations");
  // Two creates and one rename.
  EXPECT_EQ(h.store->Revision(), 3);
}

TEST(GroupsAPI, DeleteModes) {
  // The commands already point at groups 1 and 2, which don't exist yet. The posts below must
  // therefore create Ops first and Dev second to receive those ids; Sub becomes 3, under Dev.
  Harness h(kVault);
  h.Start();
  ASSERT_EQ(h.Post("/api/groups", R"({"name":"Ops"})").status, 200);
  ASSERT_EQ(h.Post("/api/groups", R"({"name":"Dev"})").status, 200);
  ASSERT_EQ(h.Post("/api/groups", R"({"name":"Sub","parentId":2})").status, 200);

  // An unknown mode is refused before anything is deleted, so group 1 is still there for the next
  // requests.
  Reply r = h.Delete("/api/groups/1?mode=purge");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":"unknown delete mode \"purge\""})");
  // The mode goes to the store as given, untrimmed.
  r = h.Delete("/api/groups/1?mode=%20cascadeSoftDelete");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":"unknown delete mode \" cascadeSoftDelete\""})");

  // No mode (or an empty one) moves the commands to ungrouped.
  r = h.Delete("/api/groups/1?mode=");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"ok":true})");
  // A snapshot is a copy, so a new one is taken after each delete that is to be examined.
  Vault v = StoreTestAccess::Snapshot(*h.store);
  EXPECT_FALSE(command(v, 1).GroupID);
  EXPECT_FALSE(command(v, 2).GroupID);
  EXPECT_FALSE(command(v, 1).DeletedAt);

  r = h.Delete("/api/groups/1");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":"group not found"})");

  // Only the first mode counts.
  r = h.Delete("/api/groups/2/extra?mode=cascadeSoftDelete&mode=purge");
  ASSERT_EQ(r.status, 200) << r.body;
  v = StoreTestAccess::Snapshot(*h.store);
  // Cascading puts the command in the trash but leaves its group id, even though that group is
  // deleted.
  EXPECT_TRUE(command(v, 3).DeletedAt);
  EXPECT_EQ(command(v, 3).GroupID, std::optional<int64_t>(2));
  // Sub went along with its parent Dev, so no group is left.
  EXPECT_EQ(h.Get("/api/groups").body, "[]");
}

TEST(GroupsAPI, DeleteDefaultsWhenModeIsAbsent) {
  Harness h(kVault);
  h.Start();
  ASSERT_EQ(h.Post("/api/groups", R"({"name":"Ops"})").status, 200);
  // Sub gets id 2, so command 3 sits in the child of the group being deleted. It must end up
  // ungrouped like the two filed directly in the parent.
  ASSERT_EQ(h.Post("/api/groups", R"({"name":"Sub","parentId":1})").status, 200);
  Reply r = h.Delete("/api/groups/1");
  ASSERT_EQ(r.status, 200) << r.body;
  Vault v = StoreTestAccess::Snapshot(*h.store);
  for (int64_t id : {1, 2, 3}) {
    EXPECT_FALSE(command(v, id).GroupID) << id;
    EXPECT_FALSE(command(v, id).DeletedAt) << id;
  }
  EXPECT_EQ(h.Get("/api/groups").body, "[]");
}

}  // namespace
}  // namespace qb

namespace qb {
namespace {

// Each project counts its own live commands and its sub-projects'; empty
// and deleted projects and trashed commands are not counted.
TEST(GroupsAPI, CountsPerProjectIncludeSubProjects) {
  Harness h(R"({"groups":[
    {"id":1,"name":"ops","path":"/1/","pathNames":"ops"},
    {"id":2,"parentId":1,"name":"db","path":"/1/2/","pathNames":"ops / db","depth":1},
    {"id":3,"name":"empty","path":"/3/","pathNames":"empty"},
    {"id":4,"name":"gone","path":"/4/","pathNames":"gone","deletedAt":"2026-01-01T00:00:00Z"}],
  "commands":[
    {"id":1,"groupId":1,"title":"a","commandText":"a"},
    {"id":2,"groupId":2,"title":"b","commandText":"b"},
    {"id":3,"groupId":2,"title":"c","commandText":"c","deletedAt":"2026-01-01T00:00:00Z"},
    {"id":4,"groupId":4,"title":"d","commandText":"d"},
    {"id":5,"title":"e","commandText":"e"}],
  "nextCommandId":6,"nextGroupId":5})");
  h.Start();
  Reply r = h.Get("/api/groupcounts");
  ASSERT_EQ(r.status, 200) << r.body;
  // Group 1 counts its own command 1 plus command 2 from its child, making 2. Group 2 counts only
  // command 2, because command 3 is in the trash. Groups 3 and 4 get no entry at all, and command
  // 5 belongs to no group.
  EXPECT_EQ(r.body, R"({"1":2,"2":1})");
}

// The example set is a portable file the import endpoint takes as it is.
TEST(GroupsAPI, TheExampleSetImports) {
  Harness h(R"({})");
  h.Start();
  Reply ex = h.Get("/api/examples");
  ASSERT_EQ(ex.status, 200);
  EXPECT_EQ(ex.header("content-type"), "application/json");
  Reply r = h.Post("/api/import?subgroups=1&tagMode=or&stats=1", ex.body);
  ASSERT_EQ(r.status, 200) << r.body;
  // Pins the number of commands created from the example set, so adding to or removing from the
  // set means changing this figure too.
  EXPECT_NE(r.body.find(R"("commandsCreated":605)"), std::string::npos) << r.body.substr(0, 300);
}

}  // namespace
}  // namespace qb
