// The picker driven through a real terminal (tmux): keys in, the screen, the
// bytes written to the terminal and standard output checked.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "api/harness.hpp"
#include "cli/tmux.hpp"
#include "support/proc.hpp"

namespace qb::testing {
namespace {

namespace fs = std::filesystem;

// A running server with four commands, covering placeholders of several kinds, escaped braces,
// wide characters and a combining accent. Tests that count rows or fills depend on exactly this
// content.
struct Fixture {
  Harness h;
  // Maps title to command id, for requests that address one command; adding the same title twice
  // would keep the later id.
  std::map<std::string, int64_t> ids;

  // The server must be up before the first add, since commands go in through the API. The usage
  // posted at the end counts as one recorded fill.
  Fixture() {
    h.Start();
    add("Deploy the service",
        "deploy --env {env:choice=dev|staging|prod} --port {port:number=22} --host {host} --token "
        "{token:secret}");
    add("Print the first column", "awk '{{print $1}}' file");
    add("日本語のタイトル", "echo wide");
    add("Cafe\xcc\x81 menu", "echo cafe");
    // Values typed last time are offered again.
    h.Post("/api/commands/" + std::to_string(ids["Deploy the service"]) + "/usage",
           R"({"type":"fill","values":{"host":"db1.internal"}})");
  }
  // A non-empty note also marks the command as dangerous; without one the command is an ordinary
  // one.
  void add(const std::string& title, const std::string& text, const std::string& dangerNote = "") {
    boost::json::object o{{"title", title}, {"commandText", text}};
    if (!dangerNote.empty()) {
      o["isDangerous"] = true;
      o["dangerNote"] = dangerNote;
    }
    Reply r = h.Post("/api/commands", boost::json::serialize(o));
    ids[title] = boost::json::parse(r.body).at("command").at("id").as_int64();
  }
  // Builds a shell line to be run inside tmux. Standard output and standard error go to files in
  // the tmux scratch directory, so the screen shows only what the picker draws on the terminal
  // itself, and the chosen command can be read on its own.
  std::string find(const Tmux& t, const std::string& query, const std::string& flags = "") const {
    return Quoted(QB_BINARY) + " find -port " + std::to_string(h.port) + " -vault " + Quoted(h.vault) + " " +
           flags + " " + Quoted(query) + " > " + Quoted((t.dir / "out").string()) + " 2> " +
           Quoted((t.dir / "err").string());
  }
};

// Call this after the picker has ended. The two flags print side by side: 0 for the alternate
// screen, 1 for the cursor.
void expectRestored(Tmux& t) {
  EXPECT_TRUE(t.ModesRestored()) << "terminal modes differ after the picker";
  EXPECT_EQ(t.Format("#{alternate_on}#{cursor_flag}"), "01\n") << "alternate screen off, cursor shown";
}

TEST(Find, FillsEachKindOfPlaceholderAndKeepsTheSecretOffScreenAndDisk) {
  Fixture f;
  Tmux t;
  t.Run(f.find(t, "deploy"));
  ASSERT_TRUE(t.WaitFor("Deploy the service")) << t.Screen();
  t.Keys("Enter");

  // A choice: its choices listed, the first one selected.
  ASSERT_TRUE(t.WaitFor("env (choice)")) << t.Screen();
  std::string screen = t.Screen();
  EXPECT_NE(screen.find("> dev"), std::string::npos) << screen;
  EXPECT_NE(screen.find("  staging"), std::string::npos) << screen;
  // One step down from "dev" takes "staging".
  t.Keys("Down Enter");

  // A number: the default is filled in, and text that is no number is refused.
  ASSERT_TRUE(t.WaitFor("port (number)")) << t.Screen();
  EXPECT_NE(t.Screen().find("> 22"), std::string::npos) << t.Screen();
  // The default is ordinary editable text, so two backspaces empty the field.
  t.Keys("BSpace BSpace");
  t.Type("22a");
  t.Keys("Enter");
  ASSERT_TRUE(t.WaitFor("not a number: 22a")) << t.Screen();
  // The refused text stays in the field: removing the "a" leaves 22, and typing 22 after it makes
  // 2222, the port expected in the output.
  t.Keys("BSpace");
  t.Type("22");
  t.Keys("Enter");

  // A text with a remembered value offered below the input.
  ASSERT_TRUE(t.WaitFor("host (text)")) << t.Screen();
  EXPECT_NE(t.Screen().find("db1.internal"), std::string::npos) << t.Screen();
  // Without a default, it cannot be left empty.
  t.Keys("Enter");
  ASSERT_TRUE(t.WaitFor("host needs a value")) << t.Screen();
  // Down moves onto the remembered value and Enter accepts it, so db1.internal is used without
  // being typed.
  t.Keys("Down Enter");

  // A secret is typed without echo.
  ASSERT_TRUE(t.WaitFor("token (secret)")) << t.Screen();
  t.Type("s3cr3t-XYZ");
  ASSERT_TRUE(t.WaitFor("(secret, not shown)"));
  t.Keys("Enter");

  // Waits for the picker to end, so the output files are complete when they are read below.
  ASSERT_EQ(t.ExitStatus(), 0) << Slurp(t.dir / "err");
  // A line with a secret starts with a space, which keeps it out of history.
  EXPECT_EQ(Slurp(t.dir / "out"),
            " deploy --env staging --port 2222 --host db1.internal --token s3cr3t-XYZ\n");
  expectRestored(t);
  // Looks through everything written to the terminal, which also catches a secret that was drawn
  // and then overwritten; the screen alone would miss that.
  EXPECT_EQ(t.Raw().find("s3cr3t"), std::string::npos) << "the secret reached the terminal";
  EXPECT_EQ(t.Screen().find("s3cr3t"), std::string::npos);

  // The fill was recorded, with the values to remember, never the secret.
  f.h.server->Flush();
  // Saves now instead of waiting for the debounced save, so the file read next holds the fill.
  ASSERT_TRUE(f.h.store->Save());
  std::string vault = Slurp(f.h.vault);
  EXPECT_EQ(vault.find("s3cr3t"), std::string::npos) << "the secret reached the vault";
  auto doc = boost::json::parse(vault);
  int fills = 0;
  for (const auto& e : doc.at("usageEvents").as_array())
    if (e.at("eventType") == "fill") {
      ++fills;
      EXPECT_FALSE(e.as_object().contains("resolvedCommand")) << "a filled text with a secret is not kept";
    }
  // One fill was posted by the fixture and one made by the picker.
  EXPECT_EQ(fills, 2);
  for (const auto& c : doc.at("commands").as_array()) {
    if (c.at("title") != "Deploy the service") continue;
    // Placeholder name to its remembered values, with null where none are stored.
    std::map<std::string, boost::json::value> recent;
    for (const auto& p : c.at("placeholders").as_array())
      recent[std::string(p.at("name").as_string())] =
          p.as_object().contains("recentValues") ? p.at("recentValues") : nullptr;
    EXPECT_EQ(boost::json::serialize(recent["port"]), R"(["2222"])");
    EXPECT_EQ(boost::json::serialize(recent["env"]), R"(["staging"])");
    // Null means that the secret placeholder carries no remembered values at all.
    EXPECT_EQ(recent["token"], nullptr);
  }
}

// The stored text has doubled braces, which stand for literal ones. It has no placeholder to ask
// for, yet it must still pass through substitution, or the doubled braces would reach the command
// line.
TEST(Find, TheServerSubstitutesEvenWithoutPlaceholders) {
  Fixture f;
  Tmux t;
  t.Run(f.find(t, "first column"));
  ASSERT_TRUE(t.WaitFor(">  Print the first column")) << t.Screen();
  t.Keys("Enter");
  ASSERT_EQ(t.ExitStatus(), 0) << Slurp(t.dir / "err");
  // No leading space here, because the line holds no secret.
  EXPECT_EQ(Slurp(t.dir / "out"), "awk '{print $1}' file\n");
}

TEST(Find, LeavingCancellingOrKilledRestoresTheTerminal) {
  struct Case {
    std::string how;
    int status;
  };
  // 130 is 128 plus SIGINT's number 2, the shell's convention for an interrupted program. SIGTERM
  // is number 15, so that case expects 143.
  for (const Case& c :
       std::vector<Case>{{"Escape", 130}, {"C-c", 130}, {"C-g", 130}, {"SIGTERM", 128 + SIGTERM}}) {
    Fixture f;
    Tmux t;
    t.Run(f.find(t, "deploy"));
    ASSERT_TRUE(t.WaitFor("Deploy the service")) << c.how << t.Screen();
    if (c.how == "SIGTERM")
      ::kill(t.Child(), SIGTERM);
    else
      t.Keys(c.how);
    EXPECT_EQ(t.ExitStatus(), c.status) << c.how;
    // Nothing may be printed, or the calling shell would put it on its line.
    EXPECT_EQ(Slurp(t.dir / "out"), "") << c.how;
    // This holds for SIGTERM too: a process that simply died of it would leave its terminal modes
    // and the alternate screen behind, so the picker has to clean up first.
    expectRestored(t);
  }
}

TEST(Find, ServerErrorsAndALostServerEndWithAMessage) {
  {
    Fixture f;
    Tmux t;
    t.Run(f.find(t, "first column"));
    // Wait until the command is listed; deleting it earlier would leave nothing to choose.
    ASSERT_TRUE(t.WaitFor(">  Print the first column")) << t.Screen();
    // Gone to the trash after it was listed: the fill is refused.
    f.h.Delete("/api/commands/" + std::to_string(f.ids["Print the first column"]));
    t.Keys("Enter");
    EXPECT_EQ(t.ExitStatus(), 1);
    EXPECT_EQ(Slurp(t.dir / "err"), "\n  server error: not found\n\n");
    EXPECT_EQ(Slurp(t.dir / "out"), "");
    expectRestored(t);
  }
  {
    // A server process that dies while the picker is open.
    Tmux t;
    // This server needs a process of its own, because the fixture's runs inside the test and
    // SIGKILL would end the test with it.
    const int port = FreePort();
    const std::string vault = (t.dir / "vault.json").string();
    Proc server({"-no-browser", "-port", std::to_string(port), "-vault", vault});
    ASSERT_TRUE(server.WaitForOut("sharing")) << server.Err();
    t.Run(Quoted(QB_BINARY) + " find -port " + std::to_string(port) + " -vault " + Quoted(vault) + " 2> " +
          Quoted((t.dir / "err").string()));
    // The vault is empty, so "no matches" shows that a first search was answered.
    ASSERT_TRUE(t.WaitFor("no matches")) << t.Screen();
    server.Signal(SIGKILL);
    // Once the process has been waited for, its port is closed, and the next key meets a server
    // that is truly gone.
    server.Wait();
    // Changing the query starts a new search, which is what notices the loss.
    t.Type("x");
    EXPECT_EQ(t.ExitStatus(), 1);
    EXPECT_NE(Slurp(t.dir / "err").find("port " + std::to_string(port)), std::string::npos)
        << Slurp(t.dir / "err");
    expectRestored(t);
  }
}

TEST(Find, RedrawsOnResizeAndLinesUpWideAndCombiningText) {
  Fixture f;
  Tmux t(100, 20);
  t.Run(f.find(t, ""));
  ASSERT_TRUE(t.WaitFor("Deploy the service")) << t.Screen();
  std::string screen = t.Screen();
  // The title is eight characters but sixteen columns wide. The command must follow after two
  // blanks, with no extra padding or overlap.
  EXPECT_NE(screen.find("   日本語のタイトル  echo wide "), std::string::npos) << screen;
  // The accent is a code point of its own that takes no column, so this title is nine columns
  // wide.
  EXPECT_NE(screen.find("   Cafe\xcc\x81 menu  echo cafe "), std::string::npos) << screen;

  t.Resize(24, 8);
  // Lines are cut to the new width, the title first, wide characters never split.
  ASSERT_TRUE(t.WaitFor("   日本語の\u2026  echo wide\n")) << t.Screen();
  t.Keys("Escape");
  EXPECT_EQ(t.ExitStatus(), 130);
}

TEST(Find, RefusesToRunWithoutATerminal) {
  // Port 1 and a path that does not exist: the terminal is checked first, so the message is about
  // TERM and not about the server. Status 2 marks a refusal to run, as opposed to 1 for a failed
  // request.
  Proc dumb({"find", "-port", "1", "-vault", "/nonexistent/vault.json"}, {"TERM=dumb"});
  EXPECT_EQ(dumb.Wait(), 2);
  EXPECT_NE(dumb.Err().find("TERM is dumb"), std::string::npos) << dumb.Err();

  // Whatever standard input is, keys come from the terminal; a process
  // without a controlling one has none to read.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ::grantpt(master);
  ::unlockpt(master);
  // The process id keeps runs that happen at the same time apart.
  fs::path err = fs::temp_directory_path() / ("qbnotty-" + std::to_string(::getpid()));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child gets a real terminal as standard input, so a check of standard input alone would
  // pass. O_NOCTTY matters: on Linux a session leader without a controlling terminal would
  // otherwise acquire this one by opening it.
  posix_spawn_file_actions_addopen(&fa, 0, ::ptsname(master), O_RDWR | O_NOCTTY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A new session starts without a controlling terminal, so opening /dev/tty fails in the child.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<std::string> args = {QB_BINARY, "find", "-port", "1", "-vault", "/nonexistent/vault.json"};
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must stay alive and unchanged until the
  // spawn; the list has to end with a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  int st = 0;
  ::waitpid(pid, &st, 0);
  ::close(master);
  EXPECT_EQ(WEXITSTATUS(st), 2);
  EXPECT_NE(Slurp(err).find("no terminal to draw on: /dev/tty"), std::string::npos) << Slurp(err);
  fs::remove(err);
}

TEST(Find, DangerIsMarkedNotedAndConfirmedAndEscGoesBackToTheList) {
  Fixture f;
  // The placeholder has a default, which the steps below rely on twice: once emptied and once
  // accepted as it stands.
  f.add("Wipe a disk", "dd if=/dev/zero of={device=/dev/sdX}", "erases the whole device");
  Tmux t;
  t.Run(f.find(t, "wipe"));
  // The danger mark stands before the title.
  ASSERT_TRUE(t.WaitFor(">! Wipe a disk")) << t.Screen();
  t.Keys("Enter");
  ASSERT_TRUE(t.WaitFor("device (text)")) << t.Screen();
  EXPECT_NE(t.Screen().find("! Marked destructive. erases the whole device"), std::string::npos)
      << t.Screen();
  // Esc goes back to the list, the query kept.
  t.Keys("Escape");
  ASSERT_TRUE(t.WaitFor(">! Wipe a disk")) << t.Screen();
  EXPECT_NE(t.Screen().find("> wipe"), std::string::npos) << t.Screen();
  // An emptied value falls back to the default rather than leaving the markup.
  t.Keys("Enter");
  ASSERT_TRUE(t.WaitFor("device (text)")) << t.Screen();
  // Emptying is accepted here because a default exists; the host field in the first test has none
  // and refuses it.
  t.Keys("C-u Enter");
  ASSERT_TRUE(t.WaitFor("Put it on the line? (y/N)")) << t.Screen();
  // The question shows the finished text, so the default is visible before the user agrees.
  EXPECT_NE(t.Screen().find("dd if=/dev/zero of=/dev/sdX"), std::string::npos) << t.Screen();
  // No goes back to the list; yes puts it on the line.
  t.Keys("n");
  ASSERT_TRUE(t.WaitFor(">! Wipe a disk")) << t.Screen();
  t.Keys("Enter");
  ASSERT_TRUE(t.WaitFor("device (text)")) << t.Screen();
  // The field is filled in afresh, so Enter alone accepts the default this time.
  t.Keys("Enter");
  ASSERT_TRUE(t.WaitFor("Put it on the line? (y/N)")) << t.Screen();
  t.Keys("y");
  ASSERT_EQ(t.ExitStatus(), 0) << Slurp(t.dir / "err");
  EXPECT_EQ(Slurp(t.dir / "out"), "dd if=/dev/zero of=/dev/sdX\n");
  expectRestored(t);
}

TEST(Find, TheCommandStaysVisibleBesideALongTitleAndInThePreview) {
  Fixture f;
  f.add("Show the commit history of the current branch as a compact graph with decorations",
        "git log --oneline --graph");
  f.add("Two lines", "first line here\nsecond line here");
  Tmux t(40, 10);
  t.Run(f.find(t, "commit history graph"));
  ASSERT_TRUE(t.WaitFor("git log --oneline --graph")) << t.Screen();
  // The row fills the 40 columns exactly: 3 for the marker, 10 for the cut title with its
  // ellipsis, 2 blanks and 25 for the command. The title gives way so that the command stays
  // whole.
  EXPECT_NE(t.Screen().find(">  Show the \u2026  git log --oneline --graph"), std::string::npos)
      << t.Screen();
  // A multi-line command is marked; the preview shows all of it.
  t.Keys("C-u");
  t.Type("two lines");
  // The list shows the first line, and [+1] counts the lines that follow it.
  ASSERT_TRUE(t.WaitFor("first line here [+1]")) << t.Screen();
  t.Resize(90, 12);
  // Terminals send the same byte for Ctrl-/ and Ctrl-_, and tmux knows it by the second name.
  t.Keys("C-_");  // Ctrl-/
  ASSERT_TRUE(t.WaitFor("second line here")) << t.Screen();
  t.Keys("Escape");
  EXPECT_EQ(t.ExitStatus(), 130);
}

TEST(Find, TheLineEditorsKeysEditTheQuery) {
  Fixture f;
  Tmux t;
  t.Run(f.find(t, "deploy the service"));
  ASSERT_TRUE(t.WaitFor("> deploy the service")) << t.Screen();
  // The query line as tmux shows it, trailing blanks dropped.
  auto query = [&] {
    // The query is the top line of the screen, so the text up to the first line break is enough.
    std::string sc = t.Screen();
    return sc.substr(0, sc.find('\n'));
  };
  struct Step {
    std::string keys;
    std::string query;
  };
  // The steps build on one another. M-BSpace removes "service"; two M-b go to the start, where C-k
  // cuts the rest and C-y brings it back. M-b M-d replaces "the" with X. C-a M-f stops after
  // "deploy" and C-k cuts what follows. C-w cuts "deploy", and two C-y insert it twice.
  for (const Step& s : std::vector<Step>{{"M-BSpace", "> deploy the"},
                                         {"M-b M-b C-k", ">"},
                                         {"C-y", "> deploy the"},
                                         {"M-b M-d X", "> deploy X"},
                                         {"C-a M-f C-k", "> deploy"},
                                         {"C-w C-y C-y", "> deploydeploy"}}) {
    t.Keys(s.keys);
    // Keys are handled and drawn some time after they are sent, so the screen is polled rather
    // than read once.
    EXPECT_TRUE(
        WaitUntil([&] { return query() == s.query; }, std::chrono::seconds(3), std::chrono::milliseconds(25)))
        << s.keys << "\n"
        << t.Screen();
  }
  // Ctrl-J and Ctrl-N move down, Ctrl-K at the end of the query moves up.
  t.Keys("C-u");
  ASSERT_TRUE(
      WaitUntil([&] { return query() == ">"; }, std::chrono::seconds(3), std::chrono::milliseconds(25)));
  // The four commands of the fixture. Waiting for the full list keeps the selection from changing
  // under the checks below.
  ASSERT_TRUE(t.WaitFor("4 shown", std::chrono::seconds(3))) << t.Screen();
  // Finds the row that starts with ">" after a line break. The query line starts with ">" too, but
  // as the first line it has no break before it and is passed over.
  auto selected = [&] {
    std::string sc = t.Screen();
    size_t at = sc.find("\n>");
    return at == std::string::npos ? std::string() : sc.substr(at + 1, sc.find('\n', at + 1) - at - 1);
  };
  const std::string first = selected();
  t.Keys("C-j");
  ASSERT_TRUE(
      WaitUntil([&] { return selected() != first; }, std::chrono::seconds(3), std::chrono::milliseconds(25)))
      << t.Screen();
  // The query is empty, so the cursor is at its end and there is nothing to cut; that is when this
  // key moves the selection.
  t.Keys("C-k");
  EXPECT_TRUE(
      WaitUntil([&] { return selected() == first; }, std::chrono::seconds(3), std::chrono::milliseconds(25)))
      << t.Screen();
  t.Keys("C-c");
  EXPECT_EQ(t.ExitStatus(), 130);
}

TEST(Find, ControlCharactersAreRefusedOntoTheLine) {
  Fixture f;
  // Holds an escape sequence that sets the window title, ended by a bell, and another that changes
  // the colour.
  f.add("Colour trick", "printf '\x1b]0;owned\x07\x1b[31mred'");
  Tmux t;
  t.Run(f.find(t, "colour trick"));
  ASSERT_TRUE(t.WaitFor(">  Colour trick")) << t.Screen();
  t.Keys("Enter");
  ASSERT_TRUE(t.WaitFor("not put on the line: it holds control characters")) << t.Screen();
  // The control bytes are drawn as visible escapes, so showing the command does not run its
  // sequences in the user's terminal.
  EXPECT_NE(t.Screen().find("\\x1b]0;owned\\a\\x1b[31mred"), std::string::npos) << t.Screen();
  t.Keys("Escape");
  EXPECT_EQ(t.ExitStatus(), 130);
  EXPECT_EQ(Slurp(t.dir / "out"), "");
}

TEST(Find, AStoppedServerEndsTheWaitByTimeOutOrByCtrlC) {
  for (const bool press : {true, false}) {
    Tmux t;
    const int port = FreePort();
    const std::string vault = (t.dir / "vault.json").string();
    Proc server({"-no-browser", "-port", std::to_string(port), "-vault", vault});
    ASSERT_TRUE(server.WaitForOut("sharing")) << server.Err();
    // No port is given: the client has to find the server from the vault path alone.
    t.Run(Quoted(QB_BINARY) + " find -vault " + Quoted(vault) + " 2> " + Quoted((t.dir / "err").string()));
    ASSERT_TRUE(t.WaitFor("no matches")) << t.Screen();
    // A stopped process keeps its listening socket, so the system still accepts connections but no
    // reply comes. This differs from the killed server above, where connecting fails.
    server.Signal(SIGSTOP);
    t.Type("x");
    if (press) {
      t.Keys("C-c");
      // Three seconds is less than the reply time-out, so an exit in time must come from the key.
      EXPECT_EQ(t.ExitStatus(std::chrono::seconds(3)), 130) << "Ctrl-C while waiting";
    } else {
      // The reply time-out (5 seconds) and a margin for a loaded machine.
      EXPECT_EQ(t.ExitStatus(std::chrono::seconds(9)), 1);
      EXPECT_NE(Slurp(t.dir / "err").find("did not answer within 5 seconds"), std::string::npos)
          << Slurp(t.dir / "err");
    }
    expectRestored(t);
    // A stopped process acts on an ordinary termination signal only after it is continued.
    server.Signal(SIGCONT);
  }
}

TEST(Find, InlineModeDrawsBelowThePromptAndClearsItsLines) {
  Fixture f;
  Tmux t(80, 20);
  // The echo leaves a line on the main screen, which must survive the picker.
  t.Run("echo above-the-picker; " + f.find(t, "deploy", "--height 6"));
  // Matched only as far as "ser", which leaves room for the title to be cut beside its long
  // command.
  ASSERT_TRUE(t.WaitFor(">  Deploy the ser")) << t.Screen();
  std::string screen = t.Screen();
  EXPECT_EQ(t.Format("#{alternate_on}"), "0\n") << "the inline picker stays on the main screen";
  EXPECT_LT(screen.find("above-the-picker"), screen.find("> deploy")) << screen;
  t.Keys("Escape");
  EXPECT_EQ(t.ExitStatus(), 130);
  screen = t.Screen();
  EXPECT_NE(screen.find("above-the-picker"), std::string::npos) << screen;
  // Clearing has to remove the picker's own rows while the echoed line above them stays.
  EXPECT_EQ(screen.find("Deploy the"), std::string::npos) << "its lines were left behind\n" << screen;
  expectRestored(t);
}

}  // namespace
}  // namespace qb::testing
