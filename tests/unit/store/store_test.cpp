/*
 * Checks loading and saving of a vault through real files, and the whitespace rules of
 * contentHash. A store test typically prepares a file or leaves it absent, opens it with
 * Store::NewStore, then compares the in-memory Vault from StoreTestAccess::Snapshot or the bytes
 * on disk from Slurp. Each store test makes its own temporary directory, so the tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/fs.hpp"
#include "store/store.hpp"
#include "support/common.hpp"
#include "support/store_access.hpp"

namespace qb {
namespace {

namespace fs = std::filesystem;

using testing::Slurp;

// The names in the directory, sorted.
std::vector<std::string> names(const testing::TempDir& d) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(d.Path())) out.push_back(e.path().filename().string());
  // Directory iteration order is unspecified, so comparing with a literal list needs the sort.
  std::sort(out.begin(), out.end());
  return out;
}

// The temporary stream closes at the end of the statement, so the bytes are on disk before a
// caller opens the store.
void writeFile(const std::string& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

TEST(StoreLoad, MissingFileIsEmptyVaultAndCreatesNothing) {
  testing::TempDir d("qbstore");
  auto s = Store::NewStore(d.File("sub/vault.json"));
  ASSERT_TRUE(s) << s.error().message;
  Vault v = StoreTestAccess::Snapshot(**s);
  EXPECT_EQ(v.NextGroupID, 1);
  EXPECT_EQ(v.NextCommandID, 1);
  EXPECT_EQ(v.NextTagID, 1);
  EXPECT_EQ(v.NextEventID, 1);
  EXPECT_EQ(v.SchemaVersion, 1);
  // Must run before Save, which is what creates the directory.
  EXPECT_FALSE(fs::exists(d.File("sub")));
  ASSERT_TRUE((*s)->Save());
  // Compared byte for byte: empty lists are written as null, and no newline follows the closing
  // brace.
  EXPECT_EQ(Slurp(d.File("sub/vault.json")),
            "{\n  \"groups\": null,\n  \"commands\": null,\n  \"tags\": null,\n  \"usageEvents\": null,\n"
            "  \"nextGroupId\": 1,\n  \"nextCommandId\": 1,\n  \"nextTagId\": 1,\n  \"nextEventId\": 1,\n"
            "  \"schemaVersion\": 1\n}");
  struct stat st {};
  ASSERT_EQ(stat(d.File("sub/vault.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(d.File("sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(StoreLoad, MalformedFilesFailWithPathAndKeepTheFile) {
  // An empty or blank file is an error, unlike a missing one. Other cases cover trailing data
  // after a valid object and wrong types nested inside lists.
  const char* bad[] = {"",
                       "   ",
                       "{",
                       "[1,2]",
                       "{} x",
                       "{\"commands\": [{\"tagIds\": [1, \"x\"]}]}",
                       "{\"groups\": 5}",
                       "{\"commands\":[{\"createdAt\":\"nope\"}]}",
                       "{\"nextGroupId\": 1.5}"};
  for (const char* content : bad) {
    testing::TempDir d("qbstore");
    std::string p = d.File("vault.json");
    writeFile(p, content);
    auto s = Store::NewStore(p);
    ASSERT_FALSE(s) << content;
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // parser's detail free.
    EXPECT_EQ(s.error().message.rfind("vault at " + p + " is not readable: ", 0), 0u) << s.error().message;
    EXPECT_EQ(Slurp(p), content);
  }
}

TEST(StoreLoad, UnreadableIsTheSystemError) {
  testing::TempDir d("qbstore");
  // A directory at the vault path exists but can't be read as a file, which forces a read error
  // without relying on permission bits.
  fs::create_directories(d.File("vault.json"));
  auto s = Store::NewStore(d.File("vault.json"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message.find("vault at"), std::string::npos) << s.error().message;
}

TEST(StoreLoad, CountersSchemaUnknownMembersAndEscapes) {
  testing::TempDir d("qbstore");
  std::string p = d.File("vault.json");
  writeFile(p, R"({"commands":[{"id":4,"uuid":"u","commandText":"ls 2>&1 | less","title":"t","mystery":1,
      "createdAt":"2024-01-02T03:04:05.5+02:00","updatedAt":"2024-01-02T03:04:05Z"}],
      "nextCommandId":0,"nextTagId":9,"extra":{"a":1}})");
  auto s = Store::NewStore(p);
  ASSERT_TRUE(s) << s.error().message;
  Vault v = StoreTestAccess::Snapshot(**s);
  // An absent counter and a stored 0 both load as 1, even with command id 4 present, while 9 is
  // kept. An absent schemaVersion loads as 0, whereas a missing file gives 1.
  EXPECT_EQ(v.NextGroupID, 1);
  EXPECT_EQ(v.NextCommandID, 1);
  EXPECT_EQ(v.NextTagID, 9);
  EXPECT_EQ(v.SchemaVersion, 0);
  ASSERT_EQ(v.Commands.size(), 1u);
  EXPECT_EQ(v.Commands[0].Text, "ls 2>&1 | less");
  ASSERT_TRUE((*s)->Save());
  std::string out = Slurp(p);
  EXPECT_NE(out.find("\"commandText\": \"ls 2\\u003e\\u00261 | less\""), std::string::npos);
  EXPECT_NE(out.find("\"createdAt\": \"2024-01-02T03:04:05.5+02:00\""), std::string::npos);
  EXPECT_NE(out.find("\"schemaVersion\": 0"), std::string::npos);
  EXPECT_EQ(out.find("mystery"), std::string::npos);
  EXPECT_EQ(out.find("extra"), std::string::npos);
  auto again = Store::NewStore(p);
  ASSERT_TRUE(again);
  EXPECT_EQ(StoreTestAccess::Snapshot(**again).Commands[0].Text, "ls 2>&1 | less");
}

TEST(StoreLoad, SweepsOnlyStaleTemporaries) {
  testing::TempDir d("qbstore");
  auto age = [&](const std::string& name, int seconds) {
    writeFile(d.File(name), "x");
    // The time is set after writing, since writing would refresh it.
    auto t = fs::file_time_type::clock::now() - std::chrono::seconds(seconds);
    fs::last_write_time(d.File(name), t);
  };
  // Opening the store removes the two-hour-old file but keeps the ten-minute-old one. The equally
  // old vault.json.tmp stays because its name doesn't fit the pattern.
  age(".quillbox-old.tmp", 7200);
  age(".quillbox-new.tmp", 600);
  age("vault.json.tmp", 7200);
  ASSERT_TRUE(Store::NewStore(d.File("vault.json")));
  EXPECT_EQ(names(d), (std::vector<std::string>{".quillbox-new.tmp", "vault.json.tmp"}));
}

// Overrides Rename alone, so a save gets as far as replacing the target and fails there.
class FailingRename : public FileOps {
 public:
  Status Rename(const std::string&, const std::string&) override { return Err("rename: injected failure"); }
};

TEST(StoreSave, FailedRenameKeepsOldFileAndLeavesNoTemp) {
  testing::TempDir d("qbstore");
  std::string p = d.File("vault.json");
  writeFile(p, R"({"nextTagId": 3})");
  auto s = Store::NewStore(p);
  ASSERT_TRUE(s);
  FailingRename ops;
  // Passed as a raw pointer, so ops has to outlive the Save call.
  StoreTestAccess::SetFileOps(**s, &ops);
  auto st = (*s)->Save();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "rename: injected failure");
  EXPECT_EQ(Slurp(p), R"({"nextTagId": 3})");
  EXPECT_EQ(names(d), std::vector<std::string>{"vault.json"});
}

TEST(StoreSave, OverlappingSavesLeaveOneCompleteSnapshot) {
  testing::TempDir d("qbstore");
  auto s = Store::NewStore(d.File("vault.json"));
  ASSERT_TRUE(s);
  std::vector<std::thread> ts;
  // ASSERT_TRUE returns only from the lambda, so a failed save doesn't stop the other threads or
  // the joins.
  for (int i = 0; i < 8; ++i) ts.emplace_back([&] { ASSERT_TRUE((*s)->Save()); });
  for (auto& t : ts) t.join();
  // A torn or interleaved file would fail to parse here.
  auto back = Store::NewStore(d.File("vault.json"));
  ASSERT_TRUE(back);
  EXPECT_EQ(names(d), std::vector<std::string>{"vault.json"});
}

TEST(ContentHash, WhiteSpaceInsensitiveCaseSensitive) {
  std::string base = contentHash("git log --oneline");
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
  for (const char* same :
       {"git  log --oneline", "git\tlog --oneline", " git log --oneline\n", "git\n\nlog   --oneline"})
    EXPECT_EQ(contentHash(same), base) << same;
  EXPECT_NE(contentHash("Git log --oneline"), base);
  // Whitespace runs count as one separator and the ends are trimmed, but removing the separator
  // entirely changes the hash.
  EXPECT_NE(contentHash("git log--oneline"), base);
}

}  // namespace
}  // namespace qb
