/*
 * Drives the command, trash, search, learned-word and bootstrap endpoints over real HTTP, then
 * looks at the store and the vault file behind them. The fixture puts a counting FileOps under the
 * store, so a test can flush the server and tell from a rename whether a request left a save
 * pending. create() makes the commands under test and flushes that save away, so a later dirty()
 * answers for the requests after it. Replies are compared as JSON text, which pins key order and
 * escaping along with the values.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "api/harness.hpp"
#include "base/fs.hpp"

namespace qb::testing {
namespace {

// Counts completed saves, so a Flush right after a request shows whether the
// endpoint marked the server dirty.
class SaveCounter : public FileOps {
 public:
  Status Rename(const std::string& from, const std::string& to) override {
    // Counted before the real rename runs, so a rename that then fails has been counted too.
    ++renames;
    return FileOps::Rename(from, to);
  }
  // Atomic, so the test may read it whichever thread carries out the rename.
  std::atomic<int> renames{0};
};

class CommandsAPI : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter goes in before the server starts, so no save caused by a request can bypass it.
    StoreTestAccess::SetFileOps(*h.store, &ops);
    h.Start();
  }
  // Whether the requests since the last call left a save pending.
  bool dirty() {
    // Checking uses the pending save up: a second call straight after the first answers false
    // unless another request came between. Tests rely on this to clear earlier saves before the
    // step they want to judge.
    int before = ops.renames.load();
    h.server->Flush();
    return ops.renames.load() > before;
  }
  // Shows only what has been written out, so call dirty() first to flush the request being
  // checked.
  std::string vaultFile() { return Slurp(h.vault); }
  // Creates a command over HTTP and returns its id.
  int64_t create(const std::string& body) {
    // EXPECT rather than ASSERT, because a fatal gtest assertion can't be used in a function that
    // returns a value. After a failure the code below still runs.
    Reply r = h.Post("/api/commands", body);
    EXPECT_EQ(r.status, 200) << r.body;
    auto d = StoreTestAccess::Snapshot(*h.store);
    (void)dirty();
    // Relies on the store appending new commands at the end. An empty vault gives 0, which a test
    // can tell from the first real id, 1.
    return d.Commands.empty() ? 0 : d.Commands.back().ID;
  }

  // Declared before the harness so that it is destroyed after it: the store inside h was handed a
  // pointer to this object.
  SaveCounter ops;
  Harness h;
};

TEST_F(CommandsAPI, CreateRepliesWithTheDetail) {
  // The title comes back trimmed, the two tags differ only in case and collapse to the first
  // spelling, and the missing shell becomes "any". Span ends are exclusive: in "ping {host}" the
  // placeholder starts at 5 and takes 6 characters, giving 5 to 11.
  Reply r = h.Post("/api/commands", R"({"title":" ping ","commandText":"ping {host}","tags":["net","Net"]})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
  // rfind with position 0 tests for a prefix. The prefix stops where the generated uuid begins.
  EXPECT_EQ(r.body.rfind(R"({"command":{"id":1,"uuid":")", 0), 0u) << r.body;
  EXPECT_NE(r.body.find(R"("title":"ping","commandText":"ping {host}","description":"","shell":"any")"),
            std::string::npos)
      << r.body;
  EXPECT_NE(
      r.body.find(
          R"("tagNames":["net"],"parsed":[{"name":"host","type":"text","spans":[{"start":5,"end":11}],"isSecret":false}]})"),
      std::string::npos)
      << r.body;
  EXPECT_TRUE(dirty());
}

TEST_F(CommandsAPI, CreateFailures) {
  // With both title and command text blank, the command text is the one reported, so the second
  // row pins the order of the checks. The PUT row has a valid body and is still refused for its
  // method.
  struct {
    const char* method;
    const char* body;
    int status;
    const char* error;  // nullptr: the decoder's own wording
  } cases[] = {
      {"POST", R"({"title":"","commandText":"ls"})", 400, "title is required"},
      {"POST", R"({"title":"","commandText":"  "})", 400, "command text is required"},
      {"POST", "", 400, nullptr},
      {"POST", R"({"title":"t","commandText":"ls")", 400, nullptr},
      {"POST", R"({"title":"t","commandText":"ls","tags":"not-a-list"})", 400, nullptr},
      {"GET", "", 405, "post only"},
      {"PUT", R"({"title":"t","commandText":"ls"})", 405, "post only"},
  };
  for (const auto& c : cases) {
    Reply r = h.Do(c.method, "/api/commands", c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.body;
    // Our own messages are compared whole. For decoder errors only the shape of the error object
    // is checked, so their wording may change freely.
    if (c.error)
      EXPECT_EQ(r.body, std::string(R"({"error":")") + c.error + "\"}") << c.body;
    else
      EXPECT_EQ(r.body.rfind(R"({"error":")", 0), 0u) << r.body;
  }
  // A refused request must leave no trace: no new revision, no command, and no save waiting.
  EXPECT_EQ(h.store->Revision(), 0);
  EXPECT_TRUE(StoreTestAccess::Snapshot(*h.store).Commands.empty());
  EXPECT_FALSE(dirty());
}

TEST_F(CommandsAPI, IdRoutesStatusesAndMessages) {
  int64_t id = create(R"({"title":"t","commandText":"ping {host}"})");
  // Fatal, because the table below writes id 1 into its targets.
  ASSERT_EQ(id, 1);
  int64_t gone = create(R"({"title":"g","commandText":"ls"})");
  // This command goes to the trash and is not purged, so the table can tell a trashed command (g)
  // from an id that never existed (99).
  ASSERT_EQ(h.Delete("/api/commands/" + std::to_string(gone)).status, 200);
  // Also clears the save left by the delete, so the dirty() check after the table covers the
  // table's requests alone.
  ASSERT_TRUE(dirty());
  std::string g = "/api/commands/" + std::to_string(gone);

  // A missing command gets a different status by route: PUT answers 400, while GET, DELETE and the
  // actions answer 404. Action names are matched exactly, so "Fill" and "fill/x" are both unknown.
  // Restore has its own message, used for a live command as well as for an absent one.
  struct {
    const char* method;
    std::string target;
    std::string body;
    int status;
    std::string reply;  // "" checks only that it is an error object
  } cases[] = {
      {"GET", "/api/commands/", "", 400, R"({"error":"bad id"})"},
      {"GET", "/api/commands/abc", "", 400, R"({"error":"bad id"})"},
      {"POST", "/api/commands/x1/usage", "", 400, R"({"error":"bad id"})"},
      {"GET", "/api/commands/99", "", 404, R"({"error":"not found"})"},
      {"PATCH", "/api/commands/1", "", 405, R"({"error":"bad method"})"},
      {"POST", "/api/commands/1", "", 405, R"({"error":"bad method"})"},
      {"GET", "/api/commands/1/copy", "", 404, R"({"error":"not found"})"},
      {"GET", "/api/commands/1/Fill", "", 404, R"({"error":"not found"})"},
      {"GET", "/api/commands/1/fill/x", "", 404, R"({"error":"not found"})"},
      {"PUT", "/api/commands/99", R"({"title":"t","commandText":"ls"})", 400,
       R"({"error":"command not found"})"},
      {"PUT", g, R"({"title":"t","commandText":"ls"})", 400, R"({"error":"command not found"})"},
      {"PUT", "/api/commands/1", R"({"title":"t","commandText":" "})", 400,
       R"({"error":"command text is required"})"},
      {"PUT", "/api/commands/1", "[1,", 400, ""},
      {"DELETE", g, "", 404, R"({"error":"command not found"})"},
      {"DELETE", "/api/commands/99", "", 404, R"({"error":"command not found"})"},
      {"POST", "/api/commands/1/restore", "", 404, R"({"error":"command not in trash"})"},
      {"POST", "/api/commands/99/restore", "", 404, R"({"error":"command not in trash"})"},
      {"POST", g + "/fill", R"({"values":{}})", 404, R"({"error":"not found"})"},
      {"POST", "/api/commands/1/fill", R"({"values":[1]})", 400, ""},
      {"POST", "/api/commands/1/fill", "{", 400, ""},
      {"POST", g + "/usage", "", 404, R"({"error":"command not found"})"},
      {"POST", g + "/favorite", R"({"on":true})", 404, R"({"error":"command not found"})"},
      {"POST", "/api/commands/99/favorite", "", 404, R"({"error":"command not found"})"},
  };
  for (const auto& c : cases) {
    Reply r = h.Do(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << r.body;
    if (c.reply.empty())
      EXPECT_EQ(r.body.rfind(R"({"error":")", 0), 0u) << c.method << " " << c.target << " " << r.body;
    else
      EXPECT_EQ(r.body, c.reply) << c.method << " " << c.target;
  }
  EXPECT_FALSE(dirty());  // no failure marks the server dirty
  EXPECT_EQ(h.store->GetCommand(1)->Title, "t");

  // A trashed command still has a detail.
  Reply det = h.Get(g);
  EXPECT_EQ(det.status, 200);
  EXPECT_NE(det.body.find(R"("deletedAt":")"), std::string::npos);
}

TEST_F(CommandsAPI, UpdateDeleteRestoreAndTrash) {
  int64_t id = create(R"({"title":"t","commandText":"ls","notes":"n","tags":["a"]})");
  std::string p = "/api/commands/" + std::to_string(id);

  // The body leaves out the tags, and the reply then has none: an update replaces the tag list and
  // doesn't keep the old "a".
  Reply u = h.Put(p, R"({"title":"t2","commandText":"ls -l"})");
  ASSERT_EQ(u.status, 200) << u.body;
  EXPECT_NE(u.body.find(R"("title":"t2","commandText":"ls -l","description":"","shell")"), std::string::npos)
      << u.body;
  EXPECT_NE(u.body.find(R"("tagNames":[])"), std::string::npos);
  EXPECT_TRUE(dirty());

  // The trash is still empty here, and an empty list is written as [] and not null.
  Reply list = h.Get("/api/trash");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.body, "[]");
  EXPECT_EQ(h.Delete(p).body, R"({"ok":true})");
  EXPECT_TRUE(dirty());
  // A POST lists the trash just as GET does; DELETE on the same path empties it.
  list = h.Do("POST", "/api/trash");
  EXPECT_EQ(list.body.rfind("[{\"id\":" + std::to_string(id) + ",", 0), 0u) << list.body;
  EXPECT_FALSE(dirty());

  // Actions ignore the method: a GET restores.
  Reply r = h.Get(p + "/restore");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_TRUE(dirty());
  EXPECT_TRUE(h.store->GetCommand(id));

  // Back into the trash, so that the purge below has exactly one command to remove.
  ASSERT_EQ(h.Delete(p).status, 200);
  EXPECT_EQ(h.Delete("/api/trash").body, R"({"purged":1})");
  EXPECT_TRUE(dirty());
  EXPECT_EQ(h.Delete("/api/trash").body, R"({"purged":0})");
  EXPECT_TRUE(dirty());  // marked dirty even when nothing was purged
  // A purged command is gone for good, unlike a trashed one, whose detail can still be read.
  EXPECT_EQ(h.Get(p).status, 404);
}

TEST_F(CommandsAPI, FillSubstitutesWithoutRecording) {
  int64_t id = create(R"({"title":"t","commandText":"scp {file} {host}:{{x}}"})");
  Reply r =
      h.Post("/api/commands/" + std::to_string(id) + "/fill", R"({"values":{"file":"a&b.txt","host":""}})");
  EXPECT_EQ(r.status, 200);
  // The value is quoted for the shell; the command's own escape is undone.
  EXPECT_EQ(r.body, R"({"resolved":"scp 'a\u0026b.txt' {host}:{x}"})");
  Reply none = h.Post("/api/commands/" + std::to_string(id) + "/fill");
  EXPECT_EQ(none.status, 400) << "an empty fill body is a decoding error";
  EXPECT_EQ(none.body.rfind(R"({"error":")", 0), 0u) << none.body;
  // Filling only computes text: no save is pending and the use count stays 0. Uses are recorded by
  // the usage endpoint.
  EXPECT_FALSE(dirty());
  EXPECT_EQ(h.store->GetCommand(id)->UseCount, 0);
}

TEST_F(CommandsAPI, FillQuotesForTheCommandsShellAndRefusesWhatItCannotQuote) {
  int64_t cmd = create(R"({"title":"t","commandText":"type {f}","shell":"cmd"})");
  int64_t fish = create(R"({"title":"t","commandText":"echo {f}","shell":"fish"})");
  const std::string fill = "/fill";
  // cmd gets double quotes around the value with a space. fish gets single quotes with the inner
  // quote written as \', whose backslash is doubled once more by JSON.
  Reply r = h.Post("/api/commands/" + std::to_string(cmd) + fill, R"({"values":{"f":"My File.txt"}})");
  EXPECT_EQ(r.body, R"({"resolved":"type \"My File.txt\""})");
  r = h.Post("/api/commands/" + std::to_string(fish) + fill, R"({"values":{"f":"it's"}})");
  EXPECT_EQ(r.body, R"({"resolved":"echo 'it\\'s'"})");
  // A value that cmd has no way to quote is refused with a 400 naming the placeholder and the
  // character, and no resolved text is returned.
  r = h.Post("/api/commands/" + std::to_string(cmd) + fill, R"({"values":{"f":"%TEMP%"}})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":"value for \"f\" holds the character \"%\", which cmd cannot quote"})");
  r = h.Post("/api/commands/" + std::to_string(fish) + fill, R"({"values":{"f":"a\u0000b"}})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":"value for \"f\" holds the control character U+0000"})");
  EXPECT_FALSE(dirty());
}

TEST_F(CommandsAPI, SecretValuesReachNeitherEventsNorRememberedValues) {
  int64_t id = create(R"({"title":"t","commandText":"curl -u {user}:{pw:secret} {host}"})");
  const std::string p = "/api/commands/" + std::to_string(id);
  // Only the value with a space is quoted; al and h1 go in bare. The caller does get the secret
  // back here, because fill has to return the finished command.
  Reply f = h.Post(p + "/fill", R"({"values":{"user":"al","pw":"s3cr3t pw","host":"h1"}})");
  EXPECT_EQ(f.body, R"({"resolved":"curl -u al:'s3cr3t pw' h1"})");
  Reply u = h.Post(p + "/usage", R"({"type":"fill","resolved":"curl -u al:'s3cr3t pw' h1",)"
                                 R"("values":{"user":"al","pw":"s3cr3t pw","host":"h1"}})");
  EXPECT_EQ(u.status, 200);
  // Needed before reading the file: the flush inside is what puts the usage on disk.
  ASSERT_TRUE(dirty());
  EXPECT_EQ(vaultFile().find("s3cr3t"), std::string::npos) << vaultFile();
  Vault v = StoreTestAccess::Snapshot(*h.store);
  // The request did carry a resolved text. It is stored empty because the text contains the
  // secret.
  EXPECT_EQ(v.Events.back().Resolved, "");
  // Placeholders follow the order of the command text, so 0 is user and 1 is pw. The plain value
  // is remembered and the secret one is not.
  EXPECT_EQ(v.Commands[0].Placeholders[0].RecentValues, std::vector<std::string>{"al"});
  EXPECT_TRUE(v.Commands[0].Placeholders[1].RecentValues.empty());
}

TEST_F(CommandsAPI, UsageAndFavouriteIgnoreBadBodies) {
  int64_t id = create(R"({"title":"t","commandText":"ping {host}"})");
  std::string p = "/api/commands/" + std::to_string(id);
  // The rows run in order against one command, so remembered values build up, newest first: web1
  // from the fill, then web2 ahead of it. The name "nope" matches no placeholder and doesn't show
  // up among host's values. A body with no usable type is recorded as "copy".
  struct {
    std::string body;
    const char* type;
    std::vector<std::string> remembered;
  } cases[] = {
      {"", "copy", {}},
      {"not json", "copy", {}},
      {R"({"type":"view","values":{}})", "view", {}},
      {R"({"type":"fill","resolved":"ping web1","values":{"host":"web1","nope":"x"}})", "fill", {"web1"}},
      {R"({"type":7,"values":{"host":"web2"}})", "copy", {"web2", "web1"}},  // partial decode is used
  };
  int64_t uses = 0;
  for (const auto& c : cases) {
    Reply r = h.Post(p + "/usage", c.body);
    EXPECT_EQ(r.status, 200) << c.body;
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_TRUE(dirty()) << c.body;
    Vault v = StoreTestAccess::Snapshot(*h.store);
    EXPECT_EQ(v.Events.back().EventType, c.type) << c.body;
    // Each accepted post adds one use, a view or an unreadable body included.
    EXPECT_EQ(v.Commands[0].UseCount, ++uses);
    EXPECT_EQ(v.Commands[0].Placeholders[0].RecentValues, c.remembered) << c.body;
  }
  // Events hold one entry per usage post, so index 3 is the fourth row, the fill.
  EXPECT_EQ(StoreTestAccess::Snapshot(*h.store).Events[3].Resolved, "ping web1");

  // A body that can't be read as a boolean "on" counts as false. The flag is switched on again
  // before "{oops" so that turning it off can be seen.
  struct {
    std::string body;
    bool on;
  } favs[] = {{R"({"on":true})", true},
              {"", false},
              {R"({"on":true})", true},
              {"{oops", false},
              {R"({"on":"yes"})", false}};
  for (const auto& f : favs) {
    Reply r = h.Post(p + "/favorite", f.body);
    EXPECT_EQ(r.body, R"({"ok":true})") << f.body;
    EXPECT_EQ(h.store->GetCommand(id)->IsFavorite, f.on) << f.body;
    // Holds for the last row too, where the flag was already false and stays so.
    EXPECT_TRUE(dirty());
  }
}

TEST_F(CommandsAPI, SecretUsageLeavesNoTraceOnDisk) {
  int64_t id = create(R"({"title":"t","commandText":"psql -h {host} -W {password:secret}"})");
  // The secret is sent in three places: the resolved text, the values and the search query. Each
  // is a separate way for it to reach the file.
  Reply r = h.Post(
      "/api/commands/" + std::to_string(id) + "/usage",
      R"({"type":"fill","resolved":"psql -h db1 -W pa55-QUUX","values":{"host":"db1","password":"pa55-QUUX"},)"
      R"("query":"connect pa55-QUUX"})");
  ASSERT_EQ(r.status, 200);
  ASSERT_TRUE(dirty());
  std::string file = vaultFile();
  EXPECT_EQ(file.find("QUUX"), std::string::npos) << file;
  // The lower-case search would catch a copy whose case was folded, for instance among the learned
  // query words.
  EXPECT_EQ(file.find("quux"), std::string::npos) << file;
  // The rest of the usage must survive: the harmless query word, the plain host value and the
  // event itself. Without these checks, dropping the whole request would pass.
  EXPECT_NE(file.find("\"word\": \"connect\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"db1\""), std::string::npos);
  EXPECT_NE(file.find("\"eventType\": \"fill\""), std::string::npos);
}

// The words searched before a use are learned, listed, explained and
// forgotten.
TEST_F(CommandsAPI, LearnedWordsAreListedExplainedAndForgotten) {
  const int64_t id = create(R"({"title":"Change the owner","commandText":"chown u f"})");
  create(R"({"title":"Show who is logged in","commandText":"who"})");
  create(R"({"title":"List files","commandText":"ls"})");
  const std::string p = "/api/commands/" + std::to_string(id);
  EXPECT_EQ(h.Get(p + "/learned").body, R"({"words":[]})");
  ASSERT_EQ(h.Post(p + "/usage", R"({"type":"view","query":"owns"})").status, 200);
  EXPECT_EQ(h.Get(p + "/learned").body, R"({"words":[]})");  // a look is not a pick
  // A copy counts as a pick, so every word of the query is learned for this command: "who", "owns"
  // and "it".
  ASSERT_EQ(h.Post(p + "/usage", R"({"type":"copy","query":"who owns it"})").status, 200);
  EXPECT_TRUE(dirty());
  const Reply listed = h.Get(p + "/learned");
  EXPECT_NE(listed.body.find(R"("word":"owns","commandId":)" + std::to_string(id) + R"(,"picks":1,)"),
            std::string::npos)
      << listed.body;

  // The learned word now finds the command, although "owns" is in neither its title nor its text,
  // and explain adds the reason to the hit.
  const Reply found = h.Post("/api/search", R"({"query":"owns","explain":true})");
  EXPECT_NE(found.body.find(R"("why":["learned from 1 pick after searching \"owns\"")"), std::string::npos)
      << found.body;
  EXPECT_EQ(h.Post("/api/search", R"({"query":"owns"})").body.find("\"why\""), std::string::npos);

  // Three entries go, one for each word of the copied query. Forgetting again is no error and
  // reports 0.
  EXPECT_EQ(h.Do("DELETE", p + "/learned").body, R"({"forgot":3})");
  EXPECT_TRUE(dirty());
  EXPECT_EQ(h.Get(p + "/learned").body, R"({"words":[]})");
  EXPECT_EQ(h.Do("DELETE", p + "/learned").body, R"({"forgot":0})");
  EXPECT_EQ(h.Get("/api/commands/999/learned").status, 404);
}

TEST_F(CommandsAPI, BootstrapKeysAndContent) {
  Reply empty = h.Get("/api/bootstrap");
  ASSERT_EQ(empty.status, 200);
  // The whole reply can be compared here because an empty vault has no generated uuids in it. Keys
  // come in alphabetical order.
  EXPECT_EQ(
      empty.body,
      R"({"counts":{"commands":0,"dangerous":0,"favorites":0,"groups":0,"tags":0,"trash":0},"groups":[],)"
      R"("revision":0,"shells":["any","bash","zsh","fish","sh","powershell","cmd","nushell","sql","python","other"],)"
      R"("tags":[]})");

  create(R"({"title":"t","commandText":"rm -rf {dir}","isDangerous":true,"tags":["fs"]})");
  ASSERT_EQ(h.Post("/api/groups", R"({"name":"ops"})").status, 200);
  // Clears the save left by the new group, so the final dirty() speaks for the bootstrap request
  // alone.
  ASSERT_TRUE(dirty());
  Reply b = h.Do("POST", "/api/bootstrap");
  ASSERT_EQ(b.status, 200);
  EXPECT_EQ(
      b.body.rfind(
          R"({"counts":{"commands":1,"dangerous":1,"favorites":0,"groups":1,"tags":1,"trash":0},"groups":[{"id":1,)",
          0),
      0u)
      << b.body;
  // One revision for the command and one for the group; the tag created along with the command
  // adds none of its own.
  EXPECT_NE(b.body.find(R"(,"revision":2,"shells":["any",)"), std::string::npos) << b.body;
  EXPECT_NE(b.body.find(R"(,"tags":[{"id":1,"uuid":")"), std::string::npos) << b.body;
  EXPECT_NE(b.body.find(R"("name":"fs","normalizedName":"fs","usageCount":1,)"), std::string::npos) << b.body;
  EXPECT_FALSE(dirty());  // reading changes nothing
}

}  // namespace
}  // namespace qb::testing
