// Only the account that started the server gets in on its loopback port:
// another local account (nobody, through setpriv) is refused on every route,
// with the page, the terminal client and curl alike, while the owner needs
// no extra step.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/harness.hpp"
#include "support/proc.hpp"

namespace qb::testing {
namespace {

// Kept as text because it goes straight into the argument list, once as the user id and once as
// the group id.
constexpr const char* kNobody = "65534";
// Compared with the whole body, so a refusal that let slip anything more would fail the test.
const std::string kRefused =
    R"({"error":"this quillbox belongs to another user account; only the account that started it may use it"})";

// How a command run by asNobody ended. The status stays -1 when the command could not be started.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs argv as the nobody account; its output goes to files opened before
// the account changes.
Outcome asNobody(std::vector<std::string> argv) {
  TempDir d("qbowner");
  // setpriv changes the ids and then becomes the given command. Dropping the supplementary groups
  // matters, since the child would otherwise keep those of root, and the bare -- stops setpriv
  // from reading the command's flags as its own.
  std::vector<std::string> full = {"/usr/bin/setpriv", std::string("--reuid=") + kNobody,
                                   std::string("--regid=") + kNobody, "--clear-groups", "--"};
  full.insert(full.end(), argv.begin(), argv.end());
  // These pointers lead into the strings of full, which must therefore not change until the spawn
  // is done.
  std::vector<char*> av;
  for (auto& a : full) av.push_back(a.data());
  av.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The child opens its output files before setpriv runs, while it is still root. With mode 0600
  // the nobody account could not open them itself, but it can write to descriptors it inherits.
  posix_spawn_file_actions_addopen(&fa, 1, d.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, d.File("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Outcome r;
  pid_t pid = -1;
  // posix_spawn does not search PATH, which is why setpriv is given by its full path. It returns
  // an error number, with 0 for success.
  if (posix_spawn(&pid, av[0], &fa, nullptr, av.data(), environ) == 0) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    // The same convention as Proc::Wait: an exit code as it is, a signal as 128 plus its number,
    // so SIGKILL reads as 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  posix_spawn_file_actions_destroy(&fa);
  // Read after waitpid, when the output is complete, and before d goes and takes the files with
  // it.
  r.out = Slurp(d.File("out"));
  r.err = Slurp(d.File("err"));
  return r;
}

// One request through curl as nobody: the status and the body.
Reply curlAsNobody(int port, const std::string& method, const std::string& path,
                   const std::string& body = "") {
  // The -w format adds a newline and the status code after the body, so a refusal arrives as the
  // JSON text, a newline and 403.
  std::vector<std::string> argv = {"curl", "-sS", "-o", "-", "-w", "\n%{http_code}", "-X", method};
  if (!body.empty()) argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data", body});
  argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
  Outcome run = asNobody(argv);
  Reply r;
  // The last newline is the one -w added, so a body with newlines of its own is still split in the
  // right place.
  size_t nl = run.out.rfind('\n');
  // Without -f, curl exits 0 for a 403 too. A non-zero status therefore means that no proper
  // exchange took place, and the reply goes back with status 0.
  if (run.status != 0 || nl == std::string::npos) {
    ADD_FAILURE() << "curl failed: " << run.err;
    return r;
  }
  r.status = std::stoi(run.out.substr(nl + 1));
  r.body = run.out.substr(0, nl);
  return r;
}

// Gives each test its own server, started by the current account and holding one command. p_ is
// declared last and so destroyed first: the child is stopped before dir_ removes the vault under
// it.
class OwnerOnly : public ::testing::Test {
 protected:
  void SetUp() override {
    // Changing to another account takes root. A skip in SetUp also keeps the test body from
    // running.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as the nobody account";
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is not installed";
    port_ = FreePort();
    vault_ = dir_.File("vault.json");
    p_ = std::make_unique<Proc>(std::vector<std::string>{"-no-browser", "-port", std::to_string(port_),
                                                         "-vault", vault_, "-pin", kPIN},
                                std::vector<std::string>{"PIN=", "QUILLBOX_FILE="});
    ASSERT_TRUE(p_->WaitForOut("holding")) << p_->Out() << p_->Err();
    // The stored command gives the searches and the export something that could leak, and gives
    // the owner something to find.
    Reply made = Send(port_, "POST", "/api/commands",
                      R"({"title":"rotate the backup keys","commandText":"vault-rotate --all"})");
    ASSERT_EQ(made.status, 200) << made.body;
  }

  // The pairing case below spells out the same digits in its body, so the two must change
  // together.
  static constexpr const char* kPIN = "482916";
  TempDir dir_{"qbowner"};
  int port_ = 0;
  std::string vault_;
  std::unique_ptr<Proc> p_;
};

TEST_F(OwnerOnly, AnotherAccountIsRefusedEverywhereAndLearnsNothing) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;
  } cases[] = {
      {"GET", "/api/export", ""},
      {"POST", "/api/share", R"({"on":true})"},
      {"GET", "/api/share", ""},
      {"GET", "/api/commands/1", ""},
      {"POST", "/api/search", R"({"query":"backup"})"},
      {"GET", "/api/search?q=backup", ""},
      {"GET", "/api/bootstrap", ""},
      {"POST", "/api/pair", R"({"pin":"482916"})"},
      {"GET", "/api/legal", ""},
      {"POST", "/api/shutdown", ""},
      {"GET", "/", ""},
  };
  // The cases include a pairing attempt with the correct PIN and a shutdown. If the shutdown were
  // obeyed, the request for the page after it would fail as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Reply r = curlAsNobody(port_, c.method, c.path, c.body);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, kRefused);
  }
  // Nothing changed: sharing is still off, the server still runs, and the
  // owner reaches everything without any extra step.
  Reply share = Send(port_, "GET", "/api/share");
  EXPECT_EQ(share.status, 200);
  EXPECT_NE(share.body.find(R"("sharing":false)"), std::string::npos) << share.body;
  EXPECT_NE(share.body.find(kPIN), std::string::npos);
  Reply exported = Send(port_, "GET", "/api/export");
  EXPECT_EQ(exported.status, 200);
  EXPECT_NE(exported.body.find("rotate the backup keys"), std::string::npos);
  EXPECT_EQ(Send(port_, "POST", "/api/search", R"({"query":"backup"})").status, 200);
  EXPECT_EQ(Send(port_, "GET", "/").status, 200);
  // A zero timeout asks exactly once, and -1 says that the server is still running.
  EXPECT_EQ(p_->Wait(std::chrono::milliseconds(0)), -1);
}

TEST_F(OwnerOnly, TheTerminalClientWorksForTheOwnerOnly) {
  // Run by the account that started the server, so the search prints the title, a tab and the
  // command.
  Proc mine({"search", "-port", std::to_string(port_), "-vault", vault_, "backup"});
  EXPECT_EQ(mine.Wait(), 0) << mine.Err();
  EXPECT_NE(mine.Out().find("rotate the backup keys\tvault-rotate --all"), std::string::npos) << mine.Out();

  Outcome theirs = asNobody({QB_BINARY, "search", "-port", std::to_string(port_), "-vault", vault_, "backup"});
  EXPECT_NE(theirs.status, 0);
  EXPECT_EQ(theirs.out, "");
  // A failed spawn would also give a non-zero status and empty output. The message is what proves
  // that the server refused.
  EXPECT_NE(theirs.err.find("another user account"), std::string::npos) << theirs.err;
}

}  // namespace
}  // namespace qb::testing
