// The key bindings in real shells: Ctrl-G opens the picker with the prompt
// line as its query, and the chosen command lands on the prompt line unrun.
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

// Each test starts a real shell in a tmux pane, types the line that installs the key bindings,
// types a prompt line, presses a key and judges the outcome from the screen. lastLine cuts a
// screen dump down to its lowest row that holds more than spaces, which is where the current
// prompt is expected. Keys are only sent, not acknowledged, so waits and pauses must stand between
// steps that depend on each other.
std::string lastLine(const std::string& screen) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < screen.size()) {
    size_t nl = screen.find('\n', start);
    std::string l = screen.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (l.find_first_not_of(' ') != std::string::npos) lines.push_back(l);
    // Without this break, npos + 1 would wrap to 0 and the scan would start again from the top for
    // ever.
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines.empty() ? "" : lines.back();
}

TEST(ShellInit, EachShellPutsThePickOnThePromptLineWithoutRunningIt) {
  struct Case {
    std::string shell;
    std::string start;
    std::string install;
    // The key as tmux names it. keyVar gives the same key in the shell's own notation, so C-t is
    // \C-t for bash and ^T for zsh.
    std::string key = "C-g";
    std::string keyVar;  // QUILLBOX_KEY, when set
  };
  const std::string exe = Quoted(QB_BINARY);
  // The start flags skip the user's startup files, whose prompts or bindings could change the
  // result.
  const std::vector<Case> cases = {
      {"bash", "bash --norc --noprofile -i", "eval \"$(" + exe + " shell-init bash)\"", "C-g", ""},
      {"zsh", "zsh -f -i", "eval \"$(" + exe + " shell-init zsh)\"", "C-g", ""},
      {"fish", "fish --no-config -i", exe + " shell-init fish | source", "C-g", ""},
      {"bash", "bash --norc --noprofile -i", "eval \"$(" + exe + " shell-init bash)\"", "C-t", "\\C-t"},
      {"zsh", "zsh -f -i", "eval \"$(" + exe + " shell-init zsh)\"", "C-t", "^T"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.Start();
    Tmux t(100, 20);
    // The chosen command would create this file, so its existence later proves that the command
    // ran.
    const std::string marker = (t.dir / "ran-marker").string();
    boost::json::object cmd{{"title", "Touch the marker file"}, {"commandText", "touch " + marker}};
    ASSERT_EQ(h.Post("/api/commands", boost::json::serialize(cmd)).status, 200);
    // A vault of one command ranks nothing for a query; two more make it real.
    h.Post("/api/commands", R"({"title":"List files","commandText":"ls -la"})");
    h.Post("/api/commands", R"({"title":"Show disk usage","commandText":"df -h"})");
    // The binding finds the server through the same environment as the server.
    std::vector<std::string> env = {"QUILLBOX_PORT=" + std::to_string(h.port), "QUILLBOX_FILE=" + h.vault,
                                    "fish_greeting="};
    // Cases without a keyVar test the key the snippet binds by itself.
    if (!c.keyVar.empty()) env.push_back("QUILLBOX_KEY=" + c.keyVar);
    t.Run(c.start, env);
    t.Type(c.install);
    t.Keys("Enter");
    // Gives the shell time to evaluate the snippet; a key pressed earlier could arrive before its
    // binding exists.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    t.Type("marker");
    t.Keys(c.key);
    // Waits for the title, because the word "marker" is already on the prompt line before the
    // picker opens. A failed ASSERT ends the whole test, so the remaining shells are not tried.
    ASSERT_TRUE(t.WaitFor(">  Touch the marker")) << c.shell << "\n" << t.Screen();
    EXPECT_NE(t.Screen().find("> marker"), std::string::npos) << c.shell << ": the prompt line is the query";
    t.Keys("Enter");
    ASSERT_TRUE(t.WaitFor("touch " + marker)) << c.shell << "\n" << t.Screen();
    // Leaves time for the prompt to be redrawn, and for a command run by mistake to create its
    // file before the check below.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string line = lastLine(t.Screen());
    EXPECT_NE(line.find("touch " + marker), std::string::npos) << c.shell << ": " << line;
    // A pick inserted after the query instead of replacing it would read "markertouch /...".
    EXPECT_EQ(line.find("marker" + std::string("touch")), std::string::npos)
        << c.shell << ": query not replaced";
    EXPECT_FALSE(fs::exists(marker)) << c.shell << ": the command was run";

    // Cancelling leaves the prompt line as it was.
    t.Keys("C-u");
    t.Type("keep me");
    t.Keys(c.key);
    // The picker must be up before Escape is sent, or the shell would receive the key.
    ASSERT_TRUE(t.WaitFor("> keep me")) << c.shell << "\n" << t.Screen();
    t.Keys("Escape");
    // Escape can also begin a longer key sequence, so the picker may need a moment before it takes
    // it as a cancel.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_NE(lastLine(t.Screen()).find("keep me"), std::string::npos) << c.shell << "\n" << t.Screen();

    // Alt-S stores the prompt line as a new command.
    if (!c.keyVar.empty()) continue;
    const std::string stored = "echo stored-from-" + c.shell;
    t.Keys("C-u");
    t.Type(stored);
    t.Keys("M-s");
    // Storing happens after the key press returns, hence the polling. The match includes "echo ",
    // which the query lacks, so a reply that merely repeated the query would not pass.
    EXPECT_TRUE(WaitUntil(
        [&] { return h.Get("/api/search?q=stored-from-" + c.shell).body.find(stored) != std::string::npos; },
        std::chrono::seconds(5), std::chrono::milliseconds(50)))
        << c.shell << "\n"
        << t.Screen();
  }
}

TEST(ShellInit, UnknownShellsAndMissingNames) {
  Proc p({"shell-init", "tcsh"});
  EXPECT_EQ(p.Wait(), 2);
  EXPECT_EQ(p.Err(), "unsupported shell \"tcsh\"; supported shells: bash, zsh, fish\n");
  Proc none({"shell-init"});
  EXPECT_EQ(none.Wait(), 2);
  EXPECT_NE(none.Err().find("bash, zsh, fish"), std::string::npos);
}

TEST(ShellInit, CtrlCWhileTheClientWaitsKeepsThePromptLine) {
  // A port that takes connections and never answers keeps the client waiting.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port makes bind() pick a free one, and getsockname() writes that choice back into
  // a.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The kernel completes connections into the backlog without accept(), so the client connects and
  // then waits for a reply.
  ASSERT_EQ(::listen(silent, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string exe = Quoted(QB_BINARY);
  for (const auto& [start, install] : std::vector<std::pair<std::string, std::string>>{
           {"bash --norc --noprofile -i", "eval \"$(" + exe + " shell-init bash)\""},
           {"zsh -f -i", "eval \"$(" + exe + " shell-init zsh)\""}}) {
    Tmux t(100, 20);
    // sin_port is in network byte order; unconverted, 8080 would print as 36895 on a little-endian
    // machine.
    t.Run(start, {"QUILLBOX_PORT=" + std::to_string(ntohs(a.sin_port)),
                  "QUILLBOX_FILE=" + (t.dir / "vault.json").string()});
    t.Type(install);
    t.Keys("Enter");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    t.Type("keep this line");
    t.Keys("C-g");
    // Ctrl-C has to reach the waiting client, not the shell's own prompt.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    t.Keys("C-c");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Had the shell itself taken Ctrl-C, a fresh prompt would be the last row and the typed text
    // would sit above it.
    EXPECT_NE(lastLine(t.Screen()).find("keep this line"), std::string::npos) << start << "\n" << t.Screen();
  }
  ::close(silent);
}

}  // namespace
}  // namespace qb::testing
