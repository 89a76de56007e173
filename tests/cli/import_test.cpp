// `quillbox import`: the preview, -dry-run writing nothing, no question
// without a terminal, and the import itself, against a real server.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "api/harness.hpp"
#include "support/proc.hpp"

namespace qb::testing {
namespace {

namespace fs = std::filesystem;

// Asks the running server rather than the vault file, so a save still pending makes no difference.
int64_t commandCount(int port) {
  Reply r = Send(port, "GET", "/api/bootstrap");
  return boost::json::parse(r.body).at("counts").at("commands").as_int64();
}

TEST(ImportCommand, PreviewDryRunAndImport) {
  TempDir d("qbimp");
  fs::create_directories(d.Path() / "home");
  // A HOME of its own and emptied variables keep the caller's settings out of the run.
  const std::vector<std::string> env = {"HOME=" + d.File("home"), "PORT=", "QUILLBOX_FILE="};
  const std::string vault = d.File("vault.json");
  const int port = FreePort();
  Proc server({"-no-browser", "-port", std::to_string(port), "-vault", vault}, env);
  ASSERT_TRUE(server.WaitForOut("sharing")) << server.Err();
  const std::string file = std::string(QB_SOURCE) + "/tests/fixtures/import/bash_history";
  const std::vector<std::string> at = {"-port", std::to_string(port), "-vault", vault};
  // Starts the import with the port and vault added at the end, after the file name, so flags have
  // to be accepted there too.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "import");
    args.insert(args.end(), at.begin(), at.end());
    return std::make_unique<Proc>(args, env);
  };

  auto dry = run({"-dry-run", file});
  ASSERT_EQ(dry->Wait(), 0) << dry->Err();
  const std::string out = dry->Out();
  // The rows cover the detected source, a use count, a masked password with the rule that found
  // it, a skipped line with its reason, and the totals.
  for (const char* want :
       {"bash_history: bash history", "new        git status  (used 3x)",
        "new        mysql -u root -p{password:secret} shop",
        "masked {password:secret}: -p<password> of a MySQL-like client",
        "skipped    bash_history:2: ls -la: trivial command (ls), used 1 time(s)",
        "4 new, 0 already in the vault, 2 skipped, 2 with secrets masked", "Nothing was written (-dry-run)."})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  // The password must be gone from the whole output, including the explanation of why it was
  // masked.
  EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
  EXPECT_EQ(commandCount(port), 0);

  // Nobody to ask: refused, nothing written.
  auto unasked = run({file});
  EXPECT_EQ(unasked->Wait(), 2);
  EXPECT_NE(unasked->Err().find("add -yes to import"), std::string::npos) << unasked->Err();
  EXPECT_EQ(commandCount(port), 0);

  // Of the four new commands -top keeps two, which the count on the server confirms.
  auto yes = run({"-yes", "-top", "2", "-group", "From history", file});
  ASSERT_EQ(yes->Wait(), 0) << yes->Err();
  EXPECT_NE(yes->Out().find("added 2\n"), std::string::npos) << yes->Out();
  EXPECT_EQ(commandCount(port), 2);
  // Again: everything is a duplicate now.
  auto again = run({"-yes", "-top", "2", "-group", "From history", file});
  ASSERT_EQ(again->Wait(), 0) << again->Err();
  EXPECT_NE(again->Out().find("0 new, 2 already in the vault"), std::string::npos) << again->Out();
  EXPECT_NE(again->Out().find("Nothing new to import."), std::string::npos) << again->Out();

  // A file that cannot be parsed ends with 1 and names the place; an unknown source name, as
  // below, is a usage error and ends with 2.
  auto bad = run({"-from", "toml", std::string(QB_SOURCE) + "/tests/fixtures/import/bad.toml"});
  EXPECT_EQ(bad->Wait(), 1);
  EXPECT_NE(bad->Err().find("bad.toml: line 6, column "), std::string::npos) << bad->Err();
  auto usage = run({"-from", "csv", file});
  EXPECT_EQ(usage->Wait(), 2);
  // Ask the server to stop and wait for it, so it no longer uses the scratch directory.
  Send(port, "POST", "/api/shutdown");
  server.Wait();
}

}  // namespace
}  // namespace qb::testing
