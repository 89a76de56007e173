// The subcommands: their command lines, and search and shell-init, which
// need no terminal.
#include "cli/cli.hpp"

#include <charconv>
#include <cstdio>

#include "base/text.hpp"
#include "cli/internal.hpp"

namespace qb::cli {

namespace {

constexpr std::string_view kSubcommands[] = {"find", "search", "shell-init", "import"};

constexpr std::string_view kUsage =
    "Usage:\n"
    "  quillbox find [flags] [QUERY]      pick a command in the terminal; prints it filled in\n"
    "  quillbox search [flags] QUERY      ranked matches, one per line: title, a tab, the command\n"
    "  quillbox shell-init bash|zsh|fish  a key binding (Ctrl-G) for the shell's start-up file\n"
    "  quillbox import [flags] FILE|DIR   bring in snippet files, cheat sheets, shell history\n"
    "\n"
    "Flags:\n"
    "  -port int\n"
    "        port of the server (default PORT, else 7717); one is started when none answers\n"
    "  -vault text\n"
    "        vault file (default QUILLBOX_FILE, else ~/.quillbox/vault.json)\n"
    "  -limit int\n"
    "        search: at most this many matches (default 50)\n"
    "  -json\n"
    "        search: print the server's reply as JSON\n";

void out(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}
void err(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

int usageError(const std::string& why) {
  err(why + "\n" + std::string(kUsage));
  return 2;
}

struct Args {
  std::vector<std::string> words;   // positional
  std::vector<std::string> server;  // -port, -vault, handed to the server's rules
  int64_t limit = 0;
  bool json = false;
  bool help = false;
  std::string error;
};

// Same flag syntax as the server's: -name or --name, -name=value or
// -name value, switches alone or =true/=false; "--" ends the flags. Flags
// may come after the query too.
Args parseArgs(const std::vector<std::string>& args) {
  Args a;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view s = args[i];
    if (s == "--") {
      a.words.insert(a.words.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (s.size() < 2 || s[0] != '-') {
      a.words.emplace_back(s);
      continue;
    }
    std::string_view name = s.substr(s[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    }
    auto next = [&]() -> std::optional<std::string> {
      if (value) return value;
      if (i + 1 < args.size()) return args[++i];
      a.error = "flag needs an argument: -" + std::string(name);
      return std::nullopt;
    };
    if (name == "h" || name == "help") {
      a.help = true;
    } else if (name == "port" || name == "vault") {
      auto v = next();
      if (!v) return a;
      a.server.push_back("-" + std::string(name) + "=" + *v);
    } else if (name == "limit") {
      auto v = next();
      if (!v) return a;
      int64_t n = 0;
      auto r = std::from_chars(v->data(), v->data() + v->size(), n);
      if (r.ec != std::errc() || r.ptr != v->data() + v->size() || n < 1) {
        a.error = "invalid value " + Quote(*v) + " for flag -limit: not a whole number of at least 1";
        return a;
      }
      a.limit = n;
    } else if (name == "json") {
      if (value && *value != "true" && *value != "false") {
        a.error = "invalid value " + Quote(*value) + " for flag -json: not true or false";
        return a;
      }
      a.json = !value || *value == "true";
    } else {
      a.error = "flag provided but not defined: -" + std::string(name);
      return a;
    }
  }
  return a;
}

std::string joined(const std::vector<std::string>& words) {
  std::string q;
  for (const auto& w : words) q += (q.empty() ? "" : " ") + w;
  return q;
}

int runSearch(const Args& a, const ServerFlags& sf) {
  auto port = FindServer(sf.port, sf.vault);
  if (!port) {
    err("\n  " + port.error().message + "\n\n");
    return 1;
  }
  Client c(*port);
  json::Obj body;
  body.Put("query", joined(a.words)).Put("limit", a.limit);
  auto r = c.Request("POST", "/api/search", json::Encode(body).value_or("{}"));
  SearchReply reply;
  Status st = r ? ReadReply(*r, reply) : std::unexpected(r.error());
  if (!st) {
    err("\n  " + st.error().message + "\n\n");
    return 1;
  }
  if (a.json) {
    out(r->body + "\n");
    return 0;
  }
  std::string text;
  for (const HitView& h : reply.hits)
    text += Printable(h.command.title, true) + "\t" + Printable(h.command.commandText, true) + "\n";
  out(text);
  return 0;
}

int runShellInit(const Args& a) {
  std::string list;
  for (auto s : kShells) list += (list.empty() ? "" : ", ") + std::string(s);
  if (a.words.size() != 1) return usageError("shell-init needs one shell name: " + list);
  auto snippet = ShellSnippet(a.words[0], SelfExe());
  if (!snippet) {
    err("unsupported shell " + Quote(a.words[0]) + "; supported shells: " + list + "\n");
    return 2;
  }
  out(*snippet);
  return 0;
}

}  // namespace

bool IsSubcommand(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  for (auto s : kSubcommands)
    if (args[0] == s) return true;
  return false;
}

int Main(const std::vector<std::string>& args, const ServerFlagParser& serverFlags) {
  const std::string sub = args.at(0);
  if (sub == "import") return RunImport({args.begin() + 1, args.end()}, serverFlags);
  Args a = parseArgs({args.begin() + 1, args.end()});
  if (a.help) {
    out(kUsage);
    return 0;
  }
  if (!a.error.empty()) return usageError(a.error);
  if (sub == "shell-init") return runShellInit(a);
  ServerFlags sf = serverFlags(a.server);
  if (!sf.error.empty()) return usageError(sf.error);
  if (sub == "search") {
    if (a.words.empty()) return usageError("search needs a query");
    return runSearch(a, sf);
  }
  if (a.limit != 0 || a.json) return usageError("-limit and -json belong to search");
  std::string message;
  int status = RunFind(joined(a.words), sf.port, sf.vault, message);
  if (!message.empty()) err("\n  " + message + "\n\n");
  return status;
}

}  // namespace qb::cli
