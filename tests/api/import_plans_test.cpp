/*
 * Takes a shell history through the import endpoints: detect names the format, preview lists what
 * would be imported without changing the store, and plan imports the chosen entries. The same text
 * is posted at each step, and entries are picked by their position in the preview's list. A second
 * test covers refusals, which must leave the vault empty.
 */
#include <gtest/gtest.h>

#include "api/harness.hpp"
#include "readers/readers.hpp"
#include "support/store_access.hpp"

namespace qb {
namespace {

using testing::Harness;

// Each command follows a line with its time in seconds. "git status" appears twice to test
// merging, and the mysql line carries a password joined to -p to test masking.
constexpr const char* kHistory =
    "#1700000000\ngit status\n#1700000100\nls\n#1700000200\nmysql -u root -phunter2 shop\n"
    "#1700000300\ngit status\n#1700000400\ndocker ps\n";

// Uses EXPECT because it returns a value; after a failure the caller gets the preview as far as it
// was filled.
ImportPreview previewOf(const testing::Reply& r) {
  ImportPreview p;
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(json::DecodeFirst(r.body, p)) << r.body;
  return p;
}

TEST(ImportPlansAPI, DetectPreviewAndImportTheTickedOnes) {
  Harness h;
  h.Start();
  testing::Reply d = h.Post("/api/import/detect", kHistory);
  EXPECT_EQ(d.body, R"({"format":"bash","sure":true})");

  const int64_t before = h.store->Revision();
  ImportPreview p = previewOf(h.Post("/api/import/preview", kHistory));
  EXPECT_EQ(h.store->Revision(), before);
  EXPECT_EQ(p.format, "bash");
  ASSERT_EQ(p.commands.size(), 3u);
  EXPECT_EQ(p.commands[0].commandText, "git status");
  EXPECT_EQ(p.commands[0].useCount, 2);
  // The later of the two runs, turned from seconds into milliseconds: 1700000300 becomes
  // 1700000300000.
  EXPECT_EQ(p.commands[0].lastUsedAt, 1700000300000);
  EXPECT_EQ(p.commands[2].commandText, "mysql -u root -p{password:secret} shop");
  ASSERT_EQ(p.commands[2].masked.size(), 1u);
  EXPECT_EQ(p.maskedCount, 1);
  EXPECT_EQ(p.skippedTotal, 1);  // ls
  // The secret is nowhere in the reply.
  EXPECT_EQ(h.Post("/api/import/preview", kHistory).body.find("hunter2"), std::string::npos);

  // Picks git status at 0 and the mysql command at 2, leaving out docker ps at 1.
  testing::Reply imp = h.Post("/api/import/plan?pick=0,2", kHistory);
  ASSERT_EQ(imp.status, 200) << imp.body;
  EXPECT_NE(imp.body.find(R"("commandsCreated":2)"), std::string::npos) << imp.body;
  Vault v = StoreTestAccess::Snapshot(*h.store);
  ASSERT_EQ(v.Commands.size(), 2u);
  // The two runs in the history carry over as the imported command's use count.
  EXPECT_EQ(v.Commands[0].UseCount, 2);
  EXPECT_TRUE(v.Commands[1].Placeholders.at(0).IsSecret);

  // Now two of the three are in the vault.
  p = previewOf(h.Post("/api/import/preview?top=2", kHistory));
  // The limit keeps git status, now a duplicate, and docker ps, still new. The mysql command is
  // the one dropped, hence the warning about 1.
  std::vector<std::string> statuses;
  for (const auto& c : p.commands) statuses.push_back(c.status);
  EXPECT_EQ(statuses, (std::vector<std::string>{"duplicate", "new"}));
  EXPECT_EQ(p.warnings,
            (std::vector<std::string>{"1 less used command(s) left out (the 2 most used are kept)"}));
}

TEST(ImportPlansAPI, Refusals) {
  Harness h;
  h.Start();
  struct Case {
    const char* method;
    const char* target;
    std::string body;
    int status;
    const char* error;
  };
  // The top row names a known format, so that the number is what gets refused. The last row has a
  // string left open on its second line.
  const Case cases[] = {
      {"GET", "/api/import/preview", "", 405, R"({"error":"post only"})"},
      {"GET", "/api/import/plan", "", 405, R"({"error":"post only"})"},
      {"POST", "/api/import/preview?from=csv", "x", 400, R"({"error":"unknown format \"csv\""})"},
      {"POST", "/api/import/preview?from=bash&top=-1", "x", 400,
       R"({"error":"top must be a whole number of at least 0"})"},
      {"POST", "/api/import/plan?from=toml", "[[snippets]]\ncommand = \"a\n", 400, nullptr},
  };
  for (const Case& c : cases) {
    testing::Reply r = h.Do(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.target;
    // Without an exact text, only the reported line is checked; the column and the wording stay
    // open.
    if (c.error)
      EXPECT_EQ(r.body, c.error) << c.target;
    else
      EXPECT_TRUE(r.body.starts_with(R"({"error":"line 2, column )")) << r.body;
  }
  EXPECT_EQ(StoreTestAccess::Snapshot(*h.store).Commands.size(), 0u);
}

}  // namespace
}  // namespace qb
