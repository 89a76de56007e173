/*
 * Starts the built program as a child process for each case and judges it from outside, by its
 * exit status, its printed text and its HTTP replies. A case makes a scratch directory, picks a
 * free port, launches Proc and waits for a known piece of the banner before it sends a request or
 * a signal. That wait matters, because the child runs on its own clock and may not be listening
 * yet. Cases then end the child by signal, by endpoint or by its own timers, and Wait collects the
 * status.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/harness.hpp"
#include "support/proc.hpp"

namespace qb::testing {
namespace {

TEST(App, HelpAndMalformedCommandLines) {
  Proc help({"-help"});
  EXPECT_EQ(help.Wait(), 0);
  for (const char* flag : {"-port", "-host", "-vault", "-seed", "-no-browser", "-exit-on-idle",
                           "-exit-on-close", "-env", "-share-port", "-pin", "-share"})
    EXPECT_NE(help.Out().find(flag), std::string::npos) << flag;
  EXPECT_NE(help.Out().find("quit this long after the last tab closes (0 = never)"), std::string::npos);

  // Five ways to get a command line wrong: an unknown flag, a port that is no number, a duration
  // with an unknown unit, a flag without its value and a switch that is neither true nor false.
  // Each must exit 2, with the usage text on standard error.
  const std::vector<std::vector<std::string>> bad = {
      {"-nope"}, {"-port", "abc"}, {"-exit-on-idle=10x"}, {"-port"}, {"-no-browser=maybe"}};
  for (const auto& args : bad) {
    Proc p(args);
    EXPECT_EQ(p.Wait(), 2) << args[0];
    EXPECT_NE(p.Err().find("Usage"), std::string::npos) << p.Err();
  }
}

// -version and -v answer without touching anything: no vault folder, no
// lock beside the vault, no server.
TEST(App, VersionAndBuildInfo) {
  // HOME points into the scratch directory and QUILLBOX_FILE is removed, so the default vault path
  // falls under this home. Without both, the check at the end for a missing .quillbox folder would
  // look in the wrong place.
  TempDir home("qbhome");
  const std::vector<std::string> env = {"HOME=" + home.Path().string(), "QUILLBOX_FILE="};
  Proc version({"--version"}, env);
  EXPECT_EQ(version.Wait(), 0);
  EXPECT_EQ(version.Out(), "quillbox 0.1.0-dev\n");
  Proc verbose({"-v", "-port", "1"}, env);
  EXPECT_EQ(verbose.Wait(), 0);
  // rfind with position 0 can match at index 0 alone, so a result of 0 means the output starts
  // with this text. The same idiom is used for the other prefix checks.
  EXPECT_EQ(verbose.Out().rfind("quillbox 0.1.0-dev\n", 0), 0u) << verbose.Out();
  for (const char* row : {"\n  compiler  ", "\n  openssl   ", "\n  icu       ", "\n  allocator "})
    EXPECT_NE(verbose.Out().find(row), std::string::npos) << row << verbose.Out();
  // An explicit false switches the version off again, so -h gets its turn and prints the usage to
  // standard output.
  Proc off({"-version=false", "-h"}, env);
  EXPECT_EQ(off.Wait(), 0);
  EXPECT_EQ(off.Out().rfind("Usage", 0), 0u) << off.Out();
  Proc bad({"-version=maybe"}, env);
  EXPECT_EQ(bad.Wait(), 2);
  EXPECT_EQ(bad.Err().rfind("invalid value \"maybe\" for flag -version: not true or false\n", 0), 0u)
      << bad.Err();
  EXPECT_FALSE(std::filesystem::exists(home.File(".quillbox")))
      << "the version must not create the vault folder";
}

// Covers a whole normal run: the banner, one page request, then a stop by signal that saves the
// vault.
TEST(App, BannerThenSigtermSavesAndExitsZero) {
  TempDir d("qbapp");
  int port = FreePort();
  std::string vault = d.File("v/vault.json");
  // Clearing PIN and QUILLBOX_FILE keeps the settings of whoever runs the tests out of the child.
  // The folder v does not exist yet, so the program has to make it.
  Proc p({"-no-browser", "-port", std::to_string(port), "--vault=" + vault}, {"PIN=", "QUILLBOX_FILE="});
  ASSERT_TRUE(p.WaitForOut("sharing")) << p.Out() << p.Err();
  // The output file can be read while the banner is half written. Waiting for its last words makes
  // the exact comparison below see all of it.
  ASSERT_TRUE(p.WaitForOut("button\n\n"));
  EXPECT_EQ(p.Out(), "\n  quillbox\n\n    open      http://127.0.0.1:" + std::to_string(port) +
                         "/\n    vault     " + vault +
                         "\n    holding   0 commands, 0 groups, 0 tags\n"
                         "    sharing   off, switch it on with the Share button\n\n");
  Reply r = Send(port, "GET", "/");
  EXPECT_EQ(r.status, 200);
  p.Signal(SIGTERM);
  // Proc reports death by a signal as 128 plus its number, so an unhandled SIGTERM would give 143.
  // Zero shows that the program caught it and left by itself.
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_TRUE(p.Out().ends_with("\n  saved\n\n")) << p.Out();
  EXPECT_TRUE(std::filesystem::exists(vault));
}

TEST(App, NonLoopbackBindWarns) {
  for (std::string host : {"::1", "0.0.0.0"}) {
    TempDir d("qbapp");
    int port = FreePort();
    Proc p({"-no-browser", "-host", host, "-port", std::to_string(port), "-vault", d.File("vault.json")});
    // These are the closing words of the warning, so the copy taken next holds the banner and the
    // warning whole.
    ASSERT_TRUE(p.WaitForOut("network is one you control.\n\n")) << host << p.Out() << p.Err();
    std::string out = p.Out();
    EXPECT_NE(out.find("open      http://127.0.0.1:" + std::to_string(port) + "/"), std::string::npos);
    EXPECT_NE(out.find("\n  Bound to " + host +
                       ". There is no authentication: anyone who can reach\n"
                       "  this port can read and edit the vault. Use a loopback bind unless\n"
                       "  the network is one you control.\n\n"),
              std::string::npos)
        << out;
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(), 0);
  }
}

TEST(App, BusyPortExitsOneAfterLoadingTheVault) {
  TempDir d("qbapp");
  int port = FreePort();
  Proc first({"-no-browser", "-port", std::to_string(port), "-vault", d.File("a.json")});
  // The first program must hold the port before the second tries it. Their vault files differ,
  // which leaves the port as the one thing they compete for.
  ASSERT_TRUE(first.WaitForOut("holding"));
  Proc second({"-no-browser", "-port", std::to_string(port), "-vault", d.File("b.json")});
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_EQ(second.Err().rfind("\n  could not listen on 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u)
      << second.Err();
  EXPECT_TRUE(second.Err().ends_with("\n\n"));
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
}

TEST(App, MalformedVaultStopsStartupAndKeepsTheFile) {
  TempDir d("qbapp");
  std::string vault = d.File("vault.json");
  // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
  // closed before the child opens the file.
  std::ofstream(vault) << "{ not json";
  Proc p({"-no-browser", "-port", std::to_string(FreePort()), "-vault", vault});
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_EQ(p.Err().rfind("\n  vault at " + vault + " is not readable: ", 0), 0u) << p.Err();
  // A failed start must leave the bytes alone, so that the user can still repair the file by hand.
  EXPECT_EQ(Slurp(vault), "{ not json");
}

TEST(App, ProductionModeStartsWithFinishedDocuments) {
  TempDir d("qbapp");
  int port = FreePort();
  // With prod, legalGateFor refuses to start while placeholders are unfilled, so reaching the
  // banner also shows that the documents are complete.
  Proc p({"-no-browser", "-env", "prod", "-port", std::to_string(port), "-vault", d.File("vault.json")});
  ASSERT_TRUE(p.WaitForOut("holding")) << p.Err();
  EXPECT_EQ(p.Out().find("legal placeholders"), std::string::npos);
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
}

TEST(App, ShutdownEndpointEndsTheProcess) {
  TempDir d("qbapp");
  int port = FreePort();
  Proc p({"-no-browser", "-port", std::to_string(port), "-vault", d.File("vault.json")});
  ASSERT_TRUE(p.WaitForOut("holding"));
  Reply r = Send(port, "POST", "/api/shutdown");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true,"saved":true})");
  // No signal is sent here: the request alone must bring the process down, after its reply has
  // gone out.
  EXPECT_EQ(p.Wait(std::chrono::seconds(5)), 0);
  EXPECT_TRUE(p.Out().ends_with("\n  saved\n\n"));
}

// Checks both outcomes of the grace period that /api/bye starts: a ping calls the exit off,
// silence lets it happen.
TEST(App, ByeWithShortGraceEndsUnlessPinged) {
  TempDir d("qbapp");
  int port = FreePort();
  Proc p(
      {"-no-browser", "-exit-on-close", "1s", "-port", std::to_string(port), "-vault", d.File("vault.json")});
  ASSERT_TRUE(p.WaitForOut("note: -exit-on-close below 3s may quit during a page reload\n\n")) << p.Out();
  // A ping during the grace keeps it running.
  EXPECT_EQ(Send(port, "POST", "/api/bye").status, 204);
  // Half a second falls inside the grace of one second, so the ping arrives while the exit is
  // still pending.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Send(port, "GET", "/api/ping").status, 200);
  // The wait ends about 1.7 seconds after the bye (0.5 + 1.2), well past the one second at which
  // an exit not called off would have come. Here -1 means still running.
  EXPECT_EQ(p.Wait(std::chrono::milliseconds(1200)), -1);
  // Without one it ends.
  EXPECT_EQ(Send(port, "POST", "/api/bye").status, 204);
  EXPECT_EQ(p.Wait(std::chrono::seconds(4)), 0);
  EXPECT_NE(p.Out().find("\n  last tab closed, shutting down\n"), std::string::npos);
  EXPECT_TRUE(p.Out().ends_with("\n  saved\n\n"));
}

TEST(App, IdleWatcherEndsTheProgram) {
  TempDir d("qbapp");
  int port = FreePort();
  // The limit of one second is noticed at the watcher's next look, which can be 15 seconds away,
  // hence the wait of 20 below.
  Proc p(
      {"-no-browser", "-exit-on-idle", "1s", "-port", std::to_string(port), "-vault", d.File("vault.json")});
  ASSERT_TRUE(p.WaitForOut("note: -exit-on-idle below 2m may quit while a background tab is open\n\n"));
  // The watcher looks every 15 seconds.
  EXPECT_EQ(p.Wait(std::chrono::seconds(20)), 0);
  EXPECT_NE(p.Out().find("\n  no browser for 1s, shutting down\n"), std::string::npos) << p.Out();
}

}  // namespace
}  // namespace qb::testing
