// Finding the server: a background start when nobody answers, one server per
// vault whatever port each client is given, and clear failures.
#include <dirent.h>
#include <gtest/gtest.h>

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
  ~Dir() {
    for (int port : ports) Send(port, "POST", "/api/shutdown");
    WaitUntil([&] { return serversFor().empty(); }, std::chrono::seconds(2), std::chrono::milliseconds(20));
  }
  std::vector<std::string> env() const { return {"HOME=" + File("home"), "PORT=", "QUILLBOX_FILE="}; }
  // Command lines of the running processes that serve a vault in this directory.
  std::vector<std::string> serversFor() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::string cmd = Slurp(e.path() / "cmdline");
      for (auto& c : cmd)
        if (c == '\0') c = ' ';
      if (cmd.find(" -vault " + Path().string()) != std::string::npos) out.push_back(cmd);
    }
    return out;
  }
  std::vector<int> ports;
};

TEST(Server, StartsInTheBackgroundOncePerVaultWhateverThePort) {
  Dir d;
  const std::string vault = d.File("v/vault.json");
  const int p1 = FreePort(), p2 = FreePort();
  d.ports = {p1, p2};
  // Two clients at once, told different ports: one server comes up.
  Proc a({"search", "-port", std::to_string(p1), "-vault", vault, "tar"}, d.env());
  Proc b({"search", "-port", std::to_string(p2), "-vault", vault, "tar"}, d.env());
  EXPECT_EQ(a.Wait(), 0) << a.Err();
  EXPECT_EQ(b.Wait(), 0) << b.Err();
  auto servers = d.serversFor();
  ASSERT_EQ(servers.size(), 1u) << ::testing::PrintToString(servers);
  const std::string& cmd = servers[0];
  EXPECT_NE(cmd.find(" -no-browser"), std::string::npos) << cmd;
  EXPECT_NE(cmd.find(" -exit-on-idle 30m"), std::string::npos) << cmd;
  const int port = std::stoi(Slurp(vault + ".lock"));
  EXPECT_TRUE(port == p1 || port == p2);
  EXPECT_EQ(Send(port, "GET", "/api/ping").status, 200);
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
  EXPECT_EQ(c.Err(), "\n  the server on port " + std::to_string(port) + " serves another vault (" +
                         d.File("a.json") + "); give this vault a port of its own with -port or PORT\n\n");
  EXPECT_FALSE(fs::exists(d.File("b.json.log"))) << "no server was started for b";
}

TEST(Server, AServerThatCannotStartIsExplained) {
  Dir d;
  const std::string vault = d.File("vault.json");
  std::ofstream(vault) << "this is not a vault";
  Proc c({"search", "-port", std::to_string(FreePort()), "-vault", vault, "x"}, d.env());
  EXPECT_EQ(c.Wait(), 1);
  EXPECT_NE(c.Err().find("the server for " + vault + " did not start (log: " + vault + ".log)"),
            std::string::npos)
      << c.Err();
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
  auto with = [&](std::vector<std::string> more) {
    auto a = base;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  Proc lines(with({"tar", "archive", "-limit", "1"}));
  EXPECT_EQ(lines.Wait(), 0) << lines.Err();
  const std::string out = lines.Out();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_TRUE(out == "Extract a tar archive\ttar -xf {archive:path}\n" ||
              out == "Create a tar archive\ttar -cf out.tar {dir}\n")
      << out;

  Proc json(with({"-json", "disk"}));
  EXPECT_EQ(json.Wait(), 0) << json.Err();
  auto doc = boost::json::parse(json.Out());
  EXPECT_EQ(doc.at("hits").as_array().at(0).at("command").at("title"), "Show disk usage");

  struct Bad {
    std::vector<std::string> args;
    std::string says;
  };
  for (const Bad& b : std::vector<Bad>{{{"search"}, "search needs a query"},
                                       {{"search", "x", "-limit", "0"}, "for flag -limit"},
                                       {{"search", "x", "-nope"}, "flag provided but not defined: -nope"},
                                       {{"search", "x", "-port", "abc"}, "for flag -port"},
                                       {{"find", "-json"}, "belong to search"}}) {
    Proc p(b.args);
    EXPECT_EQ(p.Wait(), 2) << b.args.back();
    EXPECT_NE(p.Err().find(b.says), std::string::npos) << p.Err();
    EXPECT_NE(p.Err().find("Usage:"), std::string::npos);
  }
}

}  // namespace
}  // namespace qb::testing
