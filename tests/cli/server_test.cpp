// Finding the server: a background start when nobody answers, one server per
// vault whatever port each client is given, and clear failures.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/json.hpp>

#include "api/harness.hpp"
#include "cli/tmux.hpp"
#include "support/proc.hpp"

namespace qb::testing {
namespace {

namespace fs = std::filesystem;

// A scratch directory with a HOME of its own; servers a test started in the
// background are asked to go with it.
struct Dir : TempDir {
  Dir() : TempDir("qbcli") { fs::create_directories(Path() / "home"); }
  // Runs before the TempDir base is destroyed, so servers get up to two seconds to end while their
  // directory still exists. A port on which nothing listens does no harm here: the request just
  // fails.
  ~Dir() {
    for (int port : ports) Send(port, "POST", "/api/shutdown");
    WaitUntil([&] { return serversFor().empty(); }, std::chrono::seconds(2), std::chrono::milliseconds(20));
  }
  std::vector<std::string> env() const {
    // Empties the variables that could point a client at another vault or port, so the caller's
    // environment does not decide the outcome.
    return {"HOME=" + File("home"), "PORT=", "QUILLBOX_FILE=", "QUILLBOX_PORT="};
  }
  // Command lines of the running processes that serve a vault in this directory.
  std::vector<std::string> serversFor() const {
    // Looks at every process, since a server started in the background is no child of the test. A
    // client given the same vault matches as well, so wait for the clients to end before counting.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::string cmd = Slurp(e.path() / "cmdline");
      // Linux separates the arguments with null bytes; blanks make " -vault " and the path
      // searchable as one text.
      for (auto& c : cmd)
        if (c == '\0') c = ' ';
      if (cmd.find(" -vault " + Path().string()) != std::string::npos) out.push_back(cmd);
    }
    return out;
  }
  // Ports on which a test expects background servers; the destructor asks each of them to shut
  // down.
  std::vector<int> ports;
};

TEST(Server, StartsInTheBackgroundOncePerVaultWhateverThePort) {
  Dir d;
  const std::string vault = d.File("v/vault.json");
  const int p1 = FreePort(), p2 = FreePort();
  // Either client may win the race, so both ports are noted for the shutdown.
  d.ports = {p1, p2};
  // Two clients at once, told different ports: one server comes up.
  Proc a({"search", "-port", std::to_string(p1), "-vault", vault, "tar"}, d.env());
  Proc b({"search", "-port", std::to_string(p2), "-vault", vault, "tar"}, d.env());
  EXPECT_EQ(a.Wait(), 0) << a.Err();
  EXPECT_EQ(b.Wait(), 0) << b.Err();
  // Both clients have ended by now, so what is left on this vault is the server.
  auto servers = d.serversFor();
  ASSERT_EQ(servers.size(), 1u) << ::testing::PrintToString(servers);
  const std::string& cmd = servers[0];
  // A background server opens no browser, and it ends by itself after an idle time, since nobody
  // is there to stop it.
  EXPECT_NE(cmd.find(" -no-browser"), std::string::npos) << cmd;
  EXPECT_NE(cmd.find(" -exit-on-idle 30m"), std::string::npos) << cmd;
  // The lock file holds the port of the server that won, which is how the other client finds it;
  // stoi stops at the line break.
  const int port = std::stoi(Slurp(vault + ".lock"));
  EXPECT_TRUE(port == p1 || port == p2);
  EXPECT_EQ(Send(port, "GET", "/api/ping").status, 200);
  // Status 0 means that no HTTP reply came at all.
  EXPECT_EQ(Send(port == p1 ? p2 : p1, "GET", "/api/ping").status, 0) << "a second server listens";
  // The server's output goes to a log beside the vault.
  EXPECT_NE(Slurp(vault + ".log").find("vault     " + vault), std::string::npos) << Slurp(vault + ".log");

  // A later client told the other port finds it too.
  Proc c({"search", "-port", std::to_string(port == p1 ? p2 : p1), "-vault", vault, "tar"}, d.env());
  EXPECT_EQ(c.Wait(), 0) << c.Err();
  EXPECT_EQ(d.serversFor().size(), 1u);
}

TEST(Server, AServerStartedByHandIsFoundOnItsOwnPort) {
  Dir d;
  const std::string vault = d.File("vault.json");
  // The server listens on one port and the client is told the other, so success means that the
  // vault decided and not the port.
  const int mine = FreePort(), asked = FreePort();
  Proc server({"-no-browser", "-port", std::to_string(mine), "-vault", vault}, d.env());
  ASSERT_TRUE(server.WaitForOut("sharing")) << server.Err();
  Proc c({"search", "-port", std::to_string(asked), "-vault", vault, "x"}, d.env());
  EXPECT_EQ(c.Wait(), 0) << c.Err();
  EXPECT_EQ(Send(asked, "GET", "/api/ping").status, 0) << "a second server was started";
  EXPECT_EQ(d.serversFor().size(), 1u);
}

TEST(Server, APortServingAnotherVaultIsRefused) {
  Dir d;
  const int port = FreePort();
  Proc server({"-no-browser", "-port", std::to_string(port), "-vault", d.File("a.json")}, d.env());
  ASSERT_TRUE(server.WaitForOut("sharing")) << server.Err();
  Proc c({"search", "-port", std::to_string(port), "-vault", d.File("b.json"), "x"}, d.env());
  EXPECT_EQ(c.Wait(), 1);
  // The client must not search a stranger's vault just because the port answers, so the whole
  // message is compared, with the other vault's path and the way out.
  EXPECT_EQ(c.Err(), "\n  the server on port " + std::to_string(port) + " serves another vault (" +
                         d.File("a.json") +
                         "); give this vault a port of its own with -port or QUILLBOX_PORT\n\n");
  // A background start writes its log beside the vault, so a missing log shows that none was
  // tried.
  EXPECT_FALSE(fs::exists(d.File("b.json.log"))) << "no server was started for b";
}

TEST(Server, AServerThatCannotStartIsExplained) {
  Dir d;
  const std::string vault = d.File("vault.json");
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the client starts.
  std::ofstream(vault) << "this is not a vault";
  Proc c({"search", "-port", std::to_string(FreePort()), "-vault", vault, "x"}, d.env());
  EXPECT_EQ(c.Wait(), 1);
  EXPECT_NE(c.Err().find("the server for " + vault + " did not start (log: " + vault + ".log)"),
            std::string::npos)
      << c.Err();
  // The reason itself must reach the user, not just the path of the log.
  EXPECT_NE(c.Err().find("is not readable"), std::string::npos) << c.Err();
}

TEST(Search, PrintsRankedLinesOrTheReplyAsJSON) {
  Harness h;
  h.Start();
  for (auto [title, text] : std::vector<std::pair<std::string, std::string>>{
           {"Extract a tar archive", "tar -xf {archive:path}\n# then look"},
           {"Create a tar archive", "tar -cf out.tar {dir}"},
           {"Show disk usage", "df -h"}}) {
    boost::json::object o{{"title", title}, {"commandText", text}};
    ASSERT_EQ(h.Post("/api/commands", boost::json::serialize(o)).status, 200);
  }
  const std::vector<std::string> base = {"search", "-port", std::to_string(h.port), "-vault", h.vault};
  // Adds to the end of a copy, so "search" stays the first argument and base can be used again.
  auto with = [&](std::vector<std::string> more) {
    auto a = base;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // Two titles match both words, so the limit is what reduces the output to one line.
  Proc lines(with({"tar", "archive", "-limit", "1"}));
  EXPECT_EQ(lines.Wait(), 0) << lines.Err();
  const std::string out = lines.Out();
  // One hit must stay one line even when the command has several: the archive example is printed
  // without its second line.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  // Either archive command may rank first. The columns are title, command and danger mark,
  // separated by tabs; the mark is empty here, but its tab is still printed.
  EXPECT_TRUE(out == "Extract a tar archive\ttar -xf {archive:path}\t\n" ||
              out == "Create a tar archive\ttar -cf out.tar {dir}\t\n")
      << out;

  Proc json(with({"-json", "disk"}));
  EXPECT_EQ(json.Wait(), 0) << json.Err();
  auto doc = boost::json::parse(json.Out());
  EXPECT_EQ(doc.at("hits").as_array().at(0).at("command").at("title"), "Show disk usage");

  struct Bad {
    std::vector<std::string> args;
    std::string says;
  };
  // Each of these is refused while the arguments are read, so none needs a server. An error names
  // the flag at fault and is followed by the usage text.
  for (const Bad& b : std::vector<Bad>{{{"search"}, "search needs a query"},
                                       {{"search", "x", "-limit", "0"}, "for flag -limit"},
                                       {{"search", "x", "-nope"}, "flag provided but not defined: -nope"},
                                       {{"search", "x", "-port", "abc"}, "for flag -port"},
                                       {{"find", "-json"}, "-json does not belong to find"}}) {
    Proc p(b.args);
    EXPECT_EQ(p.Wait(), 2) << b.args.back();
    EXPECT_NE(p.Err().find(b.says), std::string::npos) << p.Err();
    EXPECT_NE(p.Err().find("Usage:"), std::string::npos);
  }
}

TEST(Server, ASecondServerOnALockedVaultRefusesAndNothingIsLost) {
  Dir d;
  const std::string vault = d.File("vault.json");
  const int p1 = FreePort(), p2 = FreePort();
  Proc first({"-no-browser", "-port", std::to_string(p1), "-vault", vault}, d.env());
  ASSERT_TRUE(first.WaitForOut("sharing")) << first.Err();
  Proc second({"-no-browser", "-port", std::to_string(p2), "-vault", vault}, d.env());
  EXPECT_EQ(second.Wait(), 1);
  const std::string p = std::to_string(p1);
  // The second server was given p2 yet names p1, so it learned the port from the server that holds
  // the vault.
  EXPECT_EQ(second.Err(), "\n  another quillbox server already serves " + vault + " on port " + p +
                              "; open http://127.0.0.1:" + p + "/\n\n");
  EXPECT_EQ(second.Out(), "") << "the second server got as far as its banner";
  EXPECT_EQ(Send(p2, "GET", "/api/ping").status, 0);

  ASSERT_EQ(Send(p1, "POST", "/api/commands", R"({"title":"Kept","commandText":"echo kept"})").status, 200);
  // Sent right after the command was stored, so the server has to save on its way out instead of
  // relying on the debounced save.
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_NE(Slurp(vault).find("echo kept"), std::string::npos);
  // With the first one gone, the vault may be served again.
  Proc third({"-no-browser", "-port", std::to_string(p2), "-vault", vault}, d.env());
  ASSERT_TRUE(third.WaitForOut("sharing")) << third.Err();
  third.Signal(SIGTERM);
  EXPECT_EQ(third.Wait(), 0);
}

TEST(Server, TheClientIgnoresPORTUsesQUILLBOX_PORTAndMakesPrivateDirectories) {
  Dir d;
  // Another program holds the port the generic variable names.
  int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at zero, which lets the system choose a free one; getsockname below reads
  // which it was.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Listens but never accepts: a client that went to this port would connect and get no answer.
  ASSERT_EQ(::listen(busy, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len);
  const int generic = ntohs(a.sin_port), ours = FreePort();
  d.ports = {ours};
  const std::string vault = d.File("deep/er/vault.json");
  auto env = d.env();
  env.push_back("PORT=" + std::to_string(generic));
  env.push_back("QUILLBOX_PORT=" + std::to_string(ours));
  Proc c({"search", "-vault", vault, "x"}, env);
  EXPECT_EQ(c.Wait(), 0) << c.Err();
  // The server came up on the QUILLBOX_PORT number, so PORT was ignored by the client.
  EXPECT_EQ(Slurp(vault + ".lock"), std::to_string(ours) + "\n");
  EXPECT_EQ(Send(ours, "GET", "/api/ping").status, 200);
  // Neither directory existed before. Both must be open to the owner alone, since the vault and
  // its log lie inside.
  for (const char* dir : {"deep", "deep/er"})
    EXPECT_EQ(fs::status(d.File(dir)).permissions() & fs::perms::all, fs::perms::owner_all) << dir;

  // Told the busy port, the client still finds the server through the lock.
  Proc again({"search", "-port", std::to_string(generic), "-vault", vault, "x"}, env);
  EXPECT_EQ(again.Wait(), 0) << again.Err();
  ::close(busy);
}

TEST(Server, AStoppedServerEndsASearchWithinTheTimeOut) {
  Dir d;
  const std::string vault = d.File("vault.json");
  const int port = FreePort();
  Proc server({"-no-browser", "-port", std::to_string(port), "-vault", vault}, d.env());
  ASSERT_TRUE(server.WaitForOut("sharing")) << server.Err();
  server.Signal(SIGSTOP);
  // Started without a port, so it finds the stopped server through the vault and must not start a
  // second one beside it.
  Proc c({"search", "-vault", vault, "x"}, d.env());
  // The reply time-out (5 seconds) and a margin for a loaded machine.
  EXPECT_EQ(c.Wait(std::chrono::seconds(9)), 1);
  EXPECT_EQ(c.Err(), "\n  the server for " + vault + " on port " + std::to_string(port) +
                         " did not answer in time (is it stopped?)\n\n");
  server.Signal(SIGCONT);
}

TEST(Commands, UnknownOnesExit2WithTheNearestAndHelpListsThem) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  // "serach" and "fi" are close enough to a real command for a suggestion, "frobnicate" is not. A
  // flag before the unknown word must not turn the call into a server start.
  for (const Case& c : std::vector<Case>{
           {{"serach", "docker"}, 2, "unknown command \"serach\" (did you mean search?)\nUsage:"},
           {{"fi"}, 2, "unknown command \"fi\" (did you mean find?)\n"},
           {{"frobnicate"}, 2, "unknown command \"frobnicate\"\nUsage:"},
           {{"-no-browser", "serach"}, 2, "unknown command \"serach\" (did you mean search?)"},
           {{"help"}, 0, "quillbox shell-init bash|zsh|fish"},
           {{"-h"}, 0, "quillbox add [flags] [-- COMMAND...]"},
       }) {
    Proc p(c.args);
    EXPECT_EQ(p.Wait(), c.status) << c.args[0];
    // Errors belong on standard error and requested help on standard output, so the stream to look
    // at follows from the status.
    EXPECT_NE((c.status ? p.Err() : p.Out()).find(c.says), std::string::npos) << p.Out() << p.Err();
    // This text opens a line of the server's start-up banner.
    EXPECT_EQ(p.Out().find("vault     "), std::string::npos) << "a server started";
  }
}

TEST(Add, StoresACommandFromTheCommandLineOrStandardInput) {
  Harness h;
  h.Start();
  const std::vector<std::string> base = {"-port", std::to_string(h.port), "-vault", h.vault};
  // Inserts the flags right after the command name. At the end they would come after "--", where
  // the words belong to the command being stored.
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin() + 1, base.begin(), base.end());
    return args;
  };
  Proc add(with({"add", "-title", "Listening ports", "--", "ss", "-tlnp"}));
  EXPECT_EQ(add.Wait(), 0) << add.Err();
  EXPECT_NE(add.Out().find(": Listening ports\n"), std::string::npos) << add.Out();
  Proc found(with({"search", "listening ports"}));
  EXPECT_EQ(found.Wait(), 0);
  // The separate words after "--" were joined with blanks into one command text.
  EXPECT_EQ(found.Out(), "Listening ports\tss -tlnp\t\n");

  // Nothing to store: standard input (here /dev/null) is empty.
  Proc none(with({"add"}));
  EXPECT_EQ(none.Wait(), 2);
  EXPECT_NE(none.Err().find("add needs a command"), std::string::npos) << none.Err();

  // A dangerous command carries the mark in its own column.
  h.Post("/api/commands",
         R"({"title":"Drop the table","commandText":"psql -c 'drop table t'","isDangerous":true})");
  Proc danger(with({"search", "drop table"}));
  EXPECT_EQ(danger.Wait(), 0);
  EXPECT_EQ(danger.Out(), "Drop the table\tpsql -c 'drop table t'\t!\n");
}

}  // namespace
}  // namespace qb::testing
