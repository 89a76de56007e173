/*
 * Exercises the import, export and preview endpoints over HTTP, then the startup step that fills
 * an empty vault from a seed file. The HTTP tests each start a Harness, optionally loaded with
 * kVault, and compare the reply with the store behind it, which they can read directly because it
 * runs in the same process. Import tests post kFile or a small file of their own and check the
 * counts in the reply against a snapshot of the store. The Seed fixture starts no server: it opens
 * a Store on a scratch path, calls seedVault and compares what was printed and saved.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "api/harness.hpp"
#include "app/startup.hpp"
#include "legal/legal.hpp"
#include "portable/portable.hpp"

namespace qb {
namespace {

using testing::Harness;
using testing::Reply;
using testing::TempDir;
using namespace std::chrono_literals;

// Ops(1) > Deploy(2). Command 1 in Ops with tags 1 and 2, a favourite with
// statistics; command 2 in Deploy with tag 1; command 3 ungrouped with tag 2.
constexpr const char* kVault = R"({
  "groups": [
    {"id": 1, "uuid": "u-ops", "name": "Ops", "path": "/1/", "pathNames": "Ops"},
    {"id": 2, "uuid": "u-deploy", "parentId": 1, "name": "Deploy", "path": "/1/2/", "pathNames": "Ops / Deploy", "depth": 1}
  ],
  "commands": [
    {"id": 1, "uuid": "c1", "groupId": 1, "title": "one", "commandText": "a", "tagIds": [1, 2], "isFavorite": true,
     "useCount": 2, "frecencyScore": 2},
    {"id": 2, "uuid": "c2", "groupId": 2, "title": "two", "commandText": "b", "tagIds": [1]},
    {"id": 3, "uuid": "c3", "title": "three", "commandText": "c", "tagIds": [2]}
  ],
  "tags": [
    {"id": 1, "uuid": "t1", "name": "a", "normalizedName": "a"},
    {"id": 2, "uuid": "t2", "name": "b", "normalizedName": "b"}
  ],
  "nextGroupId": 3, "nextCommandId": 4, "nextTagId": 3
})";

// The date is local, not UTC, because the expected download names are compared with it. The text
// takes ten characters and a terminator, so the 16-byte buffer holds it.
std::string today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// A body that does not parse is recorded as a failure together with its text, and an empty
// document comes back, because a function that returns a value cannot use ASSERT.
PortableDoc doc(const Reply& r) {
  auto d = parseDoc(r.body);
  EXPECT_TRUE(d) << r.body;
  return d ? *d : PortableDoc{};
}

// Keeps document order, so comparing the result with a list also checks the order in which
// commands are exported.
std::vector<std::string> uuids(const PortableDoc& d) {
  std::vector<std::string> out;
  for (const auto& c : d.Commands) out.push_back(c.UUID);
  return out;
}

TEST(TransferAPI, ExportDownloads) {
  Harness h(kVault);
  h.Start();
  const std::string date = today();

  Reply all = h.Get("/api/export");
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(all.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(all.header("content-disposition"), "attachment; filename=\"quillbox-" + date + ".json\"");
  EXPECT_EQ(all.headers.count("cache-control"), 0u);
  PortableDoc d = doc(all);
  EXPECT_EQ(uuids(d), (std::vector<std::string>{"c1", "c2", "c3"}));
  EXPECT_TRUE(d.Commands[0].Stats);  // statistics unless stats=0
  EXPECT_EQ(d.Comment, "");

  // The partial flag drives two expectations: the "partial-" part of the file name and a non-empty
  // Comment in the document.
  struct Case {
    const char* query;
    bool partial;
    std::vector<std::string> commands;
    bool stats;
  };
  // Only the exact value "1" turns favorites on, and only "0" leaves subgroups out. Group 1
  // therefore gives c1 and c2 for "no", since Deploy lies below Ops, but c1 alone for "0". Tags 1
  // and 2 joined by "or" match all three commands, yet the export still counts as partial because
  // a filter was given. An id list with nothing usable left counts as no filter.
  const Case cases[] = {
      {"?favorites=1", true, {"c1"}, true},
      {"?favorites=true", false, {"c1", "c2", "c3"}, true},
      {"?stats=0", false, {"c1", "c2", "c3"}, false},
      {"?groups=1&subgroups=no", true, {"c1", "c2"}, true},
      {"?groups=1&subgroups=0", true, {"c1"}, true},
      {"?tags=1,2&tagMode=and", true, {"c1"}, true},
      {"?tags=1%2C2&tagMode=%20", true, {"c1", "c2", "c3"}, true},  // blank mode: "or"
      {"?tags=abc", false, {"c1", "c2", "c3"}, true},               // unparsable ids are dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Reply r = h.Get(std::string("/api/export") + c.query);
    ASSERT_EQ(r.status, 200) << r.body;
    std::string name = c.partial ? "quillbox-partial-" : "quillbox-";
    EXPECT_EQ(r.header("content-disposition"), "attachment; filename=\"" + name + date + ".json\"");
    PortableDoc pd = doc(r);
    EXPECT_EQ(uuids(pd), c.commands);
    EXPECT_EQ(pd.Comment.empty(), !c.partial) << pd.Comment;
    EXPECT_EQ(pd.Commands.front().Stats.has_value(), c.stats);
  }
  // One favourite among three commands: the comment names both the selected and the total count.
  Reply fav = h.Get("/api/export?favorites=1");
  EXPECT_EQ(doc(fav).Comment, "Partial export: 1 of 3 commands.");
}

TEST(TransferAPI, ExportPreview) {
  Harness h(kVault);
  h.Start();
  Reply r = h.Get("/api/export/preview?tags=1,2&tagMode=and");
  ASSERT_EQ(r.status, 200);
  // Only c1 carries both tags, so "and" selects one.
  EXPECT_EQ(r.body, R"({"selected":1,"total":3})");
  // POST works as well as GET here. Without tagMode the tags are joined by "or": c1 has both, c2
  // has tag 1 and c3 has tag 2, which makes three.
  EXPECT_EQ(h.Post("/api/export/preview?tags=1,2").body, R"({"selected":3,"total":3})");
  EXPECT_EQ(h.Get("/api/export/preview?groups=2").body, R"({"selected":1,"total":3})");
}

TEST(TransferAPI, ImportRefusals) {
  Harness h(kVault);
  h.Start();
  // Taken before the refused requests and compared at the end, so a write by either endpoint would
  // show.
  int64_t rev = h.store->Revision();
  for (const char* path : {"/api/import", "/api/import/summary"}) {
    Reply r = h.Get(path);
    EXPECT_EQ(r.status, 405) << path;
    EXPECT_EQ(r.body, R"({"error":"post only"})");
    Reply bad = h.Post(path, "definitely not json");
    EXPECT_EQ(bad.status, 400) << path;
    // rfind with position 0 tests for a prefix; the parser's own words after it are left open.
    EXPECT_EQ(bad.body.rfind(R"({"error":"not valid JSON: )", 0), 0u) << bad.body;
    Reply foreign = h.Post(path, R"({"format":"other"})");
    EXPECT_EQ(foreign.status, 400);
    EXPECT_EQ(foreign.body, R"({"error":"unexpected format \"other\", wanted \"quillbox.export\""})");
    // This body has no format field, and the complaint is about the version: a missing format is
    // let through, while a wrong one is refused.
    Reply newer = h.Post(path, R"({"version":7})");
    // The message contains a closing parenthesis followed by a quote, which would end a plain raw
    // string early, hence the delimiter j.
    EXPECT_EQ(newer.body, R"j({"error":"export version 7 is newer than this build understands (1)"})j");
  }
  EXPECT_EQ(h.store->Revision(), rev);
}

TEST(TransferAPI, BodyLimit) {
  Harness h;
  h.Start();
  std::string body = "{}";
  // Blanks after the object are still valid JSON, so the body is exactly as long as the limit and
  // its size alone decides the outcome.
  body.resize(http::kBodyLimit, ' ');
  Reply whole = h.Post("/api/import/summary", body);
  EXPECT_EQ(whole.status, 200) << whole.body.substr(0, 200);
  // One byte over the limit, which both endpoints must refuse.
  body.push_back(' ');
  Reply over = h.Post("/api/import/summary", body);
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.body.rfind(R"({"error":)", 0), 0u) << over.body;
  EXPECT_EQ(h.Post("/api/import", body).status, 400);
}

// File projects U1 > U2; commands in both, with statistics, tagged.
constexpr const char* kFile = R"({"format":"quillbox.export","version":1,
  "groups":[{"uuid":"U1","name":"Top"},{"uuid":"U2","parent_uuid":"U1","name":"Sub"}],
  "tags":[{"name":"x,y","normalized_name":"x,y"}],
  "commands":[
    {"uuid":"f1","group_uuid":"U1","title":"top","command_text":"t","tags":["a"],"stats":{"use_count":5}},
    {"uuid":"f2","group_uuid":"U2","title":"sub","command_text":"s","tags":["b"]},
    {"uuid":"f3","title":"loose","command_text":"l","tags":["c"]}
  ]})";

TEST(TransferAPI, SummaryChangesNothing) {
  Harness h;
  h.Start();
  Reply r = h.Post("/api/import/summary", kFile);
  ASSERT_EQ(r.status, 200) << r.body;
  // A project counts its own commands only: Top has 1 although Sub below it holds another. The tag
  // list comes from the commands, so "x,y", which no command uses, is absent. The warning is about
  // f3.
  EXPECT_EQ(r.body, R"({"format":"quillbox.export","version":1,"groups":[)"
                    R"({"uuid":"U1","name":"Top","pathName":"Top","depth":0,"count":1},)"
                    R"({"uuid":"U2","name":"Sub","pathName":"Top / Sub","depth":1,"count":1}],)"
                    R"("tags":[{"name":"a","count":1},{"name":"b","count":1},{"name":"c","count":1}],)"
                    R"("commands":3,"warnings":["1 command(s) in this file have no project"]})");
  // A fresh store starts at revision 0, and a summary must leave it there.
  EXPECT_EQ(h.store->Revision(), 0);
  std::this_thread::sleep_for(1500ms);  // past the save debounce
  EXPECT_FALSE(std::filesystem::exists(h.vault));
}

TEST(TransferAPI, ImportWithChoices) {
  Harness h;
  h.Start();
  Reply r = h.Post("/api/import?groups=U1&subgroups=0&stats=0", kFile);
  ASSERT_EQ(r.status, 200) << r.body;
  // U1 without subgroups keeps f1 and filters out f2 and f3. No tag is created: f1 does not use
  // "x,y", and the file's tag list has no entry for its "a".
  EXPECT_EQ(r.body, R"({"groupsCreated":1,"tagsCreated":0,"commandsCreated":1,"commandsSkipped":0,)"
                    R"("commandsFiltered":2,"warnings":[]})");
  Vault v = StoreTestAccess::Snapshot(*h.store);
  ASSERT_EQ(v.Commands.size(), 1u);
  EXPECT_EQ(v.Commands[0].UUID, "f1");
  EXPECT_EQ(v.Commands[0].UseCount, 0);  // stats=0

  // The change is saved by the debounced save.
  for (int i = 0; i < 40 && !std::filesystem::exists(h.vault); ++i) std::this_thread::sleep_for(100ms);
  // The loop above polls for up to 40 times 100 ms, about four seconds, and stops as soon as the
  // file appears.
  EXPECT_TRUE(std::filesystem::exists(h.vault));

  // Literal commas separate names.
  Reply tags = h.Post("/api/import?tags=b,c", kFile);
  ASSERT_EQ(tags.status, 200) << tags.body;
  // Tags b and c pick f2 and f3 and filter out f1, which carries "a". With f1 from the first
  // import the store then holds three commands.
  EXPECT_NE(tags.body.find(R"("commandsCreated":2)"), std::string::npos) << tags.body;
  EXPECT_NE(tags.body.find(R"("commandsFiltered":1)"), std::string::npos) << tags.body;
  v = StoreTestAccess::Snapshot(*h.store);
  EXPECT_EQ(v.Commands.size(), 3u);
}

// An encoded comma belongs to the name it sits in: the page encodes each tag
// name on its own and joins them with literal commas.
TEST(TransferAPI, ImportTagNamesKeepEncodedCommas) {
  constexpr const char* file = R"({"format":"quillbox.export","version":1,
    "commands":[
      {"uuid":"k1","title":"joined","command_text":"k1","tags":["r&d,ops"]},
      {"uuid":"k2","title":"rd","command_text":"k2","tags":["r&d"]},
      {"uuid":"k3","title":"ops","command_text":"k3","tags":["ops"]},
      {"uuid":"k4","title":"plus","command_text":"k4","tags":["a b"]}
    ]})";
  struct Case {
    const char* query;
    std::vector<std::string> uuids;
  };
  // The list is split at literal commas before decoding. "r%26d%2Cops" is one name, "r&d,ops", so
  // k1 matches; "r%26d,ops" is two names, giving k2 and k3. "ops%2Cr%26d" decodes to a name no
  // command has, and "a+b" reads as "a b", giving k4. Blanks around a name are trimmed, and empty
  // parts select nothing.
  for (const Case& c : {Case{"tags=r%26d%2Cops", {"k1"}}, Case{"tags=r%26d,ops", {"k2", "k3"}},
                        Case{"tags=ops%2Cr%26d,a+b", {"k4"}}, Case{"tags=%20ops%20,,&tags=k1", {"k3"}}}) {
    // A new store for each case; otherwise the snapshot would still hold the commands of earlier
    // cases.
    Harness h;
    h.Start();
    Reply r = h.Post(std::string("/api/import?") + c.query, file);
    ASSERT_EQ(r.status, 200) << c.query << " " << r.body;
    std::vector<std::string> got;
    for (const auto& cmd : StoreTestAccess::Snapshot(*h.store).Commands) got.push_back(cmd.UUID);
    EXPECT_EQ(got, c.uuids) << c.query;
  }
}

// Holds a scratch directory and options that point into it. No file exists at first, so each test
// decides whether there is a vault, a seed file, both or neither.
class Seed : public ::testing::Test {
 protected:
  void SetUp() override {
    opts_.vault = dir_.File("vault.json");
    opts_.seed = dir_.File("seed.json");
  }

  void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Throws on failure, which gtest reports as a failed test. Calling it again reads the vault file
  // anew, which is how a test sees what was really saved.
  std::unique_ptr<Store> load() {
    auto s = Store::NewStore(opts_.vault);
    if (!s) throw std::runtime_error(s.error().message);
    return std::move(*s);
  }
  // Runs the seeding step and returns what it printed.
  std::pair<std::string, std::string> seed(Store& st) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    seedVault(st, opts_);
    // Both captures are taken back before returning, since gtest allows one capturer per stream
    // and a later call starts them again.
    std::string out = ::testing::internal::GetCapturedStdout();
    return {out, ::testing::internal::GetCapturedStderr()};
  }

  TempDir dir_{"qbseed"};
  Options opts_;
};

TEST_F(Seed, EmptyVaultIsSeededAndSaved) {
  write(opts_.seed, kFile);
  auto st = load();
  auto [out, err] = seed(*st);
  EXPECT_EQ(err, "");
  // Built from the same clause as the program's output, so rewording the clause does not break the
  // test.
  std::string notice = wrap(legal::ClauseText("L-12"), 74, "  ");
  // The single tag counted is "x,y" from the file's tag list; a, b and c, named by the commands
  // alone, are not counted.
  EXPECT_EQ(out, "\n  seeded 3 commands, 2 groups, 1 tags\n\n" + notice + "\n");
  // Statistics are taken over, and the vault is on disk at once.
  EXPECT_EQ(StoreTestAccess::Snapshot(*st).Commands[0].UseCount, 5);
  // Checked without waiting, unlike after an import over HTTP, where the save is debounced.
  EXPECT_TRUE(std::filesystem::exists(opts_.vault));
  EXPECT_EQ(load()->Counts()["commands"], 3);
}

TEST_F(Seed, OnlyWithoutLiveCommands) {
  // One trashed command: still empty.
  write(opts_.vault, R"({"commands":[{"id":1,"uuid":"old","title":"t","commandText":"x",)"
                     R"("deletedAt":"2023-01-01T00:00:00Z"}],"nextCommandId":2})");
  write(opts_.seed, kFile);
  auto st = load();
  EXPECT_NE(seed(*st).first.find("seeded 3 commands"), std::string::npos);

  // A live command: the seed file is not even read.
  opts_.seed = dir_.File("missing.json");
  // The store now holds the three seeded commands. Reading the missing file would have printed an
  // error, so silence on both streams shows that the step stopped before it.
  auto [out, err] = seed(*st);
  EXPECT_EQ(out + err, "");
}

TEST_F(Seed, Failures) {
  auto st = load();
  opts_.seed = dir_.File("missing.json");
  auto [out, err] = seed(*st);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err.rfind("  could not read seed file: ", 0), 0u) << err;

  opts_.seed = dir_.File("seed.json");
  write(opts_.seed, R"({"format":"nope"})");
  auto [out2, err2] = seed(*st);
  EXPECT_EQ(out2, "");
  EXPECT_EQ(err2, "  seed import failed: unexpected format \"nope\", wanted \"quillbox.export\"\n");
  // Neither failure may leave a vault file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(opts_.vault));
}

}  // namespace
}  // namespace qb
