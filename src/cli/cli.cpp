// The subcommands: one table of names, flags and runners; their command
// lines; and the ones that need no terminal (search, add, shell-init).
#include "cli/cli.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>

#include "base/text.hpp"
#include "cli/internal.hpp"

namespace qb::cli {

namespace {

// Used when neither -port nor QUILLBOX_PORT gives a usable port. The help text below spells the
// same number out, so the two must change together.
constexpr int64_t kDefaultPort = 7717;

// What parseArgs gathers from one command line, before anything checks whether the subcommand
// takes those flags. When error is set, parsing stopped there and the other fields may be
// incomplete.
struct Args {
  std::vector<std::string> words;   // positional
  std::vector<std::string> server;  // -vault, handed to the server's rules
  std::vector<std::string> given;   // names of the flags given, for the per-command check
  std::optional<int64_t> port;
  // Stays 0 when -limit is absent; a given limit is at least 1, so the two cannot be confused.
  int64_t limit = 0;
  bool json = false;
  bool explain = false;
  std::string title;
  std::string height;
  bool help = false;
  std::string error;
};

// What a runner receives. The arguments are held by reference to a local of Main, so a Context
// must not outlive the run.
struct Context {
  const Args& a;
  ServerFlags sf;
};

// Declared ahead because the table needs their addresses, while their bodies reach back to the
// table through usageError and usage.
int runFind(const Context& c);
int runSearch(const Context& c);
int runAdd(const Context& c);
int runShellInit(const Context& c);
int runHelp(const Context& c);

// Every subcommand: its name, how it is called, what it does, the flags it
// takes, whether it talks to a server, and its runner.
struct Subcommand {
  std::string_view name;
  std::string_view synopsis;
  std::string_view summary;
  // Names without the dash, separated by single spaces; Main looks each given flag up here as a
  // whole word.
  std::string_view flags;  // space-separated
  // When true, Main settles the vault and port before calling run; otherwise the runner gets
  // default ServerFlags.
  bool server;
  int (*run)(const Context&);
};

// Fills the table's run slot so that import shows up in the help, in lookup and in suggestions;
// Main hands the work to RunImport before run would be called.
int runImport(const Context&) { return 0; }  // dispatched before the common flags, below

constexpr Subcommand kSubcommands[] = {
    {"find", "find [flags] [QUERY]", "pick a command in the terminal; prints it filled in",
     "port vault height", true, runFind},
    {"search", "search [flags] QUERY", "ranked matches, one per line: title, command, danger mark",
     "port vault limit json explain", true, runSearch},
    {"add", "add [flags] [-- COMMAND...]", "store a command (without one: the command on standard input)",
     "port vault title", true, runAdd},
    {"import", "import [flags] FILE|DIR", "bring in snippet files, cheat sheets, shell history", "", true,
     runImport},
    {"shell-init", "shell-init bash|zsh|fish", "key bindings (Ctrl-G, Alt-S) for the shell's start-up file",
     "", false, runShellInit},
    {"help", "help", "this text", "", false, runHelp},
};

constexpr std::string_view kFlagHelp =
    "Flags:\n"
    "  -port int\n"
    "        port to start a server on when the vault has none (default QUILLBOX_PORT, else 7717)\n"
    "  -vault text\n"
    "        vault file (default QUILLBOX_FILE, else ~/.quillbox/vault.json)\n"
    "  -height int\n"
    "        find: draw in this many lines (or N%) below the prompt instead of the whole screen\n"
    "  -limit int\n"
    "        search: at most this many matches (default 50)\n"
    "  -json\n"
    "        search: print the server's reply as JSON\n"
    "  -explain\n"
    "        search: under each match, why it was found\n"
    "  -title text\n"
    "        add: the title (default: the command's first line)\n";

// Lists the table's rows in order, so a new subcommand appears in the help without further work.
std::string commandList() {
  std::string s;
  for (const auto& c : kSubcommands) {
    std::string head = "  quillbox " + std::string(c.synopsis);
    // Summaries line up at column 40: the shell-init head is 35 characters and gets 5 spaces. A
    // head of 40 or more gets two spaces so that it never touches its summary.
    if (head.size() < 40)
      head.resize(40, ' ');
    else
      head += "  ";
    s += head + std::string(c.summary) + "\n";
  }
  return s;
}

std::string usage() {
  return "Usage:\n  quillbox [flags]                      run the server and open the page (quillbox -h: its "
         "flags)\n" +
         commandList() + "\n" + std::string(kFlagHelp);
}

void out(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}
void err(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

// Status 2 marks a wrong command line, as against 1 for a failure with the server.
int usageError(const std::string& why) {
  err(why + "\n" + usage());
  return 2;
}

// Accepts a number from 1 to max and nothing around it. from_chars stops at the first character it
// cannot use, so the end pointer is compared too: "80x" is refused, as are empty text and a number
// too large for int64.
std::optional<int64_t> wholeNumber(std::string_view v, int64_t max) {
  int64_t n = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), n);
  if (r.ec != std::errc() || r.ptr != v.data() + v.size() || n < 1 || n > max) return std::nullopt;
  return n;
}

// Reads the flags of all subcommands alike and leaves it to Main to refuse those that do not
// belong. WalkFlags gets a.error by reference, so setting it in the callback also ends the walk.
Args parseArgs(const std::vector<std::string>& args) {
  Args a;
  WalkFlags(args, a.words, a.error, [&](const Flag& f, const FlagValue& next) {
    const std::string_view name = f.name;
    auto bad = [&](const std::string& v, std::string_view why) {
      a.error = "invalid value " + Quote(v) + " for flag -" + std::string(name) + ": " + std::string(why);
    };
    // Help is not added to given, since no row of the table lists it as a flag.
    if (name == "h" || name == "help") {
      a.help = true;
      return;
    }
    a.given.emplace_back(name);
    if (name == "vault") {
      // Joined into one "-vault=..." argument, so a value that itself begins with a dash stays
      // attached to its flag.
      if (auto v = next()) a.server.push_back("-vault=" + *v);
    } else if (name == "port") {
      auto v = next();
      // Without a value, the walk has already put its own message in a.error.
      if (!v) return;
      a.port = wholeNumber(*v, 65535);
      if (!a.port) bad(*v, "not a port number");
    } else if (name == "limit") {
      auto v = next();
      if (!v) return;
      auto n = wholeNumber(*v, INT64_MAX);
      if (!n) return bad(*v, "not a whole number of at least 1");
      a.limit = *n;
    } else if (name == "height") {
      auto v = next();
      if (!v) return;
      std::string_view num = *v;
      // The percent sign is taken off only for the check: "40%" is tested as 40 against 100, plain
      // "40" against 10000. The text is stored with its sign, so RunFind can tell the two apart.
      if (num.ends_with('%')) num.remove_suffix(1);
      if (!wholeNumber(num, v->ends_with('%') ? 100 : 10000)) return bad(*v, "not a number of lines or N%");
      a.height = *v;
    } else if (name == "title") {
      if (auto v = next()) a.title = *v;
    } else if (name == "json" || name == "explain") {
      // These two never call next, so in "-json git" the word git remains part of the query; a
      // value has to be attached, as in "-json=false".
      if (f.value && *f.value != "true" && *f.value != "false") return bad(*f.value, "not true or false");
      (name == "json" ? a.json : a.explain) = !f.value || *f.value == "true";
    } else {
      a.error = "flag provided but not defined: -" + std::string(name);
    }
  });
  return a;
}

// Joins with single spaces and adds no quoting, so the boundaries between the original arguments
// are not kept.
std::string joined(const std::vector<std::string>& words) {
  std::string q;
  for (const auto& w : words) q += (q.empty() ? "" : " ") + w;
  return q;
}

// Edits between two short words (insert, delete, replace, swap).
size_t distance(std::string_view a, std::string_view b) {
  // d[i][j] is the cost of turning the first i characters of a into the first j of b; the first
  // row and column are pure inserts and deletes.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      // Two neighbours in swapped order cost one edit instead of two, so "serach" is at distance 1
      // from "search".
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// "Starting quillbox" on standard error for a person, not for a script.
FindWaits quietWaits() {
  FindWaits w;
  if (::isatty(2)) w.starting = [](const std::string& line) { err(line + "\n"); };
  return w;
}

int serverFailure(const Error& e) {
  err("\n  " + e.message + "\n\n");
  return 1;
}

// The message goes to standard error, which keeps it out of whatever captures standard output.
int runFind(const Context& c) {
  FindOptions opts{joined(c.a.words), c.sf.port, c.sf.vault, c.a.height};
  std::string message;
  int status = RunFind(opts, message);
  if (!message.empty()) err("\n  " + message + "\n\n");
  return status;
}

int runSearch(const Context& c) {
  // Checked before FindServer, so a missing query is reported without looking for a server.
  if (c.a.words.empty()) return usageError("search needs a query");
  auto port = FindServer(c.sf.port, c.sf.vault, quietWaits());
  if (!port) return serverFailure(port.error());
  Client client(*port);
  json::Obj body;
  // An absent -limit is sent as 0; the default is not filled in here.
  body.Put("query", joined(c.a.words)).Put("limit", c.a.limit);
  if (c.a.explain) body.Put("explain", true);
  auto r = client.Request("POST", "/api/search", json::Encode(body).value_or("{}"));
  SearchReply reply;
  // A failed request skips ReadReply and carries its error into st, so beyond the check below r is
  // known to hold a reply.
  Status st = r ? ReadReply(*r, reply) : std::unexpected(r.error());
  if (!st) return serverFailure(st.error());
  // Prints the body as received, though only after ReadReply has accepted it.
  if (c.a.json) {
    out(r->body + "\n");
    return 0;
  }
  // Title, command's first line, and "!" for a command marked dangerous.
  const bool color = UseColor(1);
  std::string text;
  for (const HitView& h : reply.hits) {
    // The tab after the command is written even without a danger mark, so each match line has
    // three fields, the last possibly empty.
    text += Printable(h.command.title, true) + "\t" + Printable(h.command.commandText, true) + "\t";
    if (h.command.isDangerous) text += color ? "\x1b[31m!\x1b[0m" : "!";
    text += "\n";
    for (const std::string& why : h.why) text += "    " + Printable(why, true) + "\n";
  }
  out(text);
  return 0;
}

int runAdd(const Context& c) {
  std::string command = joined(c.a.words);
  // Standard input is read only when it is not a terminal; a bare "quillbox add" typed by a person
  // gets the usage text instead of waiting for input.
  if (command.empty() && !::isatty(0)) {
    command = std::string(std::istreambuf_iterator<char>(std::cin), {});
  }
  // Blank lines around a command copied or handed over by a shell are no part of it.
  command = TrimSpace(command);
  if (command.empty())
    return usageError(
        "add needs a command: quillbox add -title TITLE -- COMMAND..., or the command on standard input");
  std::string title = TrimSpace(c.a.title);
  // A -title of blanks counts as none, and the title is then made from the command.
  if (title.empty()) title = TrimSpace(Printable(command, true));
  auto port = FindServer(c.sf.port, c.sf.vault, quietWaits());
  if (!port) return serverFailure(port.error());
  Client client(*port);
  json::Obj body;
  body.Put("title", title).Put("commandText", command);
  auto r = client.Request("POST", "/api/commands", json::Encode(body).value_or("{}"));
  DetailView added;
  Status st = r ? ReadReply(*r, added) : std::unexpected(r.error());
  if (!st) return serverFailure(st.error());
  out("added " + std::to_string(added.command.id) + ": " + Printable(added.command.title, true) + "\n");
  return 0;
}

// Needs exactly one shell name. The names in both messages come from kShells, so they follow that
// list.
int runShellInit(const Context& c) {
  std::string list;
  for (auto s : kShells) list += (list.empty() ? "" : ", ") + std::string(s);
  if (c.a.words.size() != 1) return usageError("shell-init needs one shell name: " + list);
  auto snippet = ShellSnippet(c.a.words[0], SelfExe());
  if (!snippet) {
    err("unsupported shell " + Quote(c.a.words[0]) + "; supported shells: " + list + "\n");
    return 2;
  }
  out(*snippet);
  return 0;
}

int runHelp(const Context&) {
  out(usage());
  return 0;
}

// Matches the exact name. The pointer refers to the static table and stays valid for the whole
// run; null means there is no such subcommand.
const Subcommand* lookup(std::string_view name) {
  for (const auto& c : kSubcommands)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace

// Flags and words may be mixed: "git -limit 5 log" gives the words git and log. Everything after
// "--" is a word, and so is a lone "-". The loop ends as soon as error is set, whether here or by
// onFlag.
void WalkFlags(const std::vector<std::string>& args, std::vector<std::string>& words, std::string& error,
               const std::function<void(const Flag&, const FlagValue&)>& onFlag) {
  for (size_t i = 0; i < args.size() && error.empty(); ++i) {
    std::string_view s = args[i];
    if (s == "--") {
      words.insert(words.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (s.size() < 2 || s[0] != '-') {
      words.emplace_back(s);
      continue;
    }
    // One dash or two name the same flag. The split is at the first equals sign, so "-title=a=b"
    // has the name title and the value "a=b".
    Flag f{s.substr(s[1] == '-' ? 2 : 1), std::nullopt};
    if (auto eq = f.name.find('='); eq != std::string_view::npos) {
      f.value = std::string(f.name.substr(eq + 1));
      f.name = f.name.substr(0, eq);
    }
    // An attached value wins; otherwise the following argument is taken, even if it begins with a
    // dash. Taking it advances i so that the loop skips it, which means onFlag should call next at
    // most once per flag.
    const FlagValue next = [&]() -> std::optional<std::string> {
      if (f.value) return f.value;
      if (i + 1 < args.size()) return args[++i];
      error = "flag needs an argument: -" + std::string(f.name);
      return std::nullopt;
    };
    onFlag(f, next);
  }
}

// The -port flag comes first, then QUILLBOX_PORT, then the default. A variable that is not a port
// from 1 to 65535 is passed over without an error, so "abc" there gives 7717.
int64_t ClientPort(std::optional<int64_t> given) {
  if (given) return *given;
  if (const char* v = std::getenv("QUILLBOX_PORT"))
    if (auto n = wholeNumber(v, 65535)) return *n;
  return kDefaultPort;
}

// An empty first argument counts as a subcommand too, and Main then reports it as unknown.
bool IsSubcommand(const std::vector<std::string>& args) {
  return !args.empty() && (args[0].empty() || args[0][0] != '-');
}

std::string CommandsHelp() { return "\nCommands:\n" + commandList(); }

int UnknownCommand(const std::string& word) {
  std::string msg = "unknown command " + Quote(word);
  // The command the word begins, else the nearest within two edits.
  const Subcommand* best = nullptr;
  // With the strict comparison below, only distances 0 to 2 can win, and on a tie the earlier
  // table row is kept.
  size_t bestDistance = 3;
  for (const auto& c : kSubcommands) {
    // A prefix scores 0, so "sea" suggests search, and "s" does too because search stands before
    // shell-init. The empty word is kept out, since it begins every name.
    size_t d = !word.empty() && c.name.starts_with(word) ? 0 : distance(word, c.name);
    if (d < bestDistance) {
      best = &c;
      bestDistance = d;
    }
  }
  if (best) msg += " (did you mean " + std::string(best->name) + "?)";
  return usageError(msg);
}

// Runs one subcommand and returns the exit status. args must hold at least the subcommand's name,
// because at(0) throws on an empty list.
int Main(const std::vector<std::string>& args, const ServerFlagParser& serverFlags) {
  const Subcommand* sub = lookup(args.at(0));
  if (!sub) return UnknownCommand(args.at(0));
  // import reads flags of its own (import.cpp).
  if (sub->name == "import") return RunImport({args.begin() + 1, args.end()}, serverFlags);
  Args a = parseArgs({args.begin() + 1, args.end()});
  // Tested before the error, so a request for help is answered even if a later flag is wrong.
  if (a.help) {
    out(usage());
    return 0;
  }
  if (!a.error.empty()) return usageError(a.error);
  // The added spaces make the search match whole names: "search -title x" is refused because title
  // is not in the row for search.
  for (const auto& g : a.given)
    if ((" " + std::string(sub->flags) + " ").find(" " + g + " ") == std::string::npos)
      return usageError("-" + g + " does not belong to " + std::string(sub->name));
  ServerFlags sf;
  if (sub->server) {
    // Replaces sf as a whole, so the port must be set after it; the parser sees only the -vault
    // arguments.
    sf = serverFlags(a.server);
    if (!sf.error.empty()) return usageError(sf.error);
    sf.port = ClientPort(a.port);
  }
  return sub->run(Context{a, sf});
}

}  // namespace qb::cli
