// `quillbox import FILE|DIR`: reads the files of other tools (or the user's
// own shell history) here, in the client, and shows what the import would
// do before anything is written. The plan travels to the server as a
// portable document: the server judges each command against the vault (the
// preview) and imports it through the one import, so ids, duplicate rules and
// the save are the server's as for every other change.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "base/text.hpp"
#include "base/time.hpp"
#include "cli/cli.hpp"
#include "cli/internal.hpp"
#include "readers/readers.hpp"

namespace qb::cli {

namespace {

// Turns a file, a folder or a shell history into an import plan, has the server judge it, prints
// the verdicts and, once agreed, has it imported. RunImport drives the steps: parse collects the
// flags, ownHistory picks a path when none is named, ReadPath builds the plan, and previewText
// joins the server's answer to it. The plan is encoded once and the same document goes out in both
// requests, so what is imported is what was previewed. Only the second request, to /api/import,
// asks for the import itself, and -dry-run, an empty preview or a refusal each return before it.
constexpr std::string_view kImportUsage =
    "Usage:\n"
    "  quillbox import [flags] FILE|FOLDER\n"
    "  quillbox import -from bash|zsh|fish [flags]    your own shell history\n"
    "\n"
    "Reads snippet files (TOML), cheat sheets (.cheat, Markdown), shell histories (bash, zsh,\n"
    "fish) and quillbox's own export files, shows what would be imported, and asks before\n"
    "anything is written. Secrets in the commands become secret placeholders.\n"
    "\n"
    "Flags:\n"
    "  -from text\n"
    "        the file's format: toml, cheat, markdown, bash, zsh, fish or quillbox\n"
    "        (default: judged by its content)\n"
    "  -top int\n"
    "        histories: keep only the this many most used commands (default: all)\n"
    "  -skip text\n"
    "        histories: first words of commands to leave out, comma-separated\n"
    "        (default ls,ll,la,l,cd,pwd,clear,cls,reset,exit,logout,history,fg,bg,jobs)\n"
    "  -group text\n"
    "        file the imported commands in this top-level project\n"
    "  -dry-run\n"
    "        show the preview only; write nothing\n"
    "  -yes\n"
    "        import without asking\n"
    "  -port int\n"
    "        port to start a server on when the vault has none (default QUILLBOX_PORT, else 7717)\n"
    "  -vault text\n"
    "        vault file (default QUILLBOX_FILE, else ~/.quillbox/vault.json)\n";

// Columns of a preview line given to the command itself.
constexpr int kShownColumns = 72;

// Flushed on every call, so a prompt without a line break shows before the answer is read, and
// output keeps its order with standard error.
void out(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}
void err(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

// What parse made of the command line. server holds the -port and -vault flags for the server's
// own parser, and a non-empty error means the other fields may be incomplete.
struct ImportArgs {
  std::vector<std::string> words;
  std::vector<std::string> server;
  ReadOptions read;
  bool skipGiven = false;
  bool portGiven = false;
  bool dryRun = false;
  bool yes = false;
  bool help = false;
  std::string error;
};

// A comma-separated list, each entry trimmed.
std::vector<std::string> commaList(std::string_view v) {
  // Empty entries are kept: "ls,,cd" gives "ls", "" and "cd", and an empty text gives one empty
  // entry. The caller filters them.
  std::vector<std::string> out;
  size_t i = 0;
  for (size_t k; (k = v.find(',', i)) != std::string_view::npos; i = k + 1)
    out.push_back(TrimSpace(v.substr(i, k - i)));
  out.push_back(TrimSpace(v.substr(i)));
  return out;
}

// Handles one flag per call of the lambda. Only flags that take a value call next, so a switch
// never swallows the word after it: "-yes notes.toml" leaves notes.toml as the path. Setting
// a.error ends the walk.
ImportArgs parse(const std::vector<std::string>& args) {
  ImportArgs a;
  WalkFlags(args, a.words, a.error, [&](const Flag& f, const FlagValue& next) {
    const std::string_view name = f.name;
    // A switch alone or with =true turns on and =false turns it off, so the last one given wins.
    auto sw = [&](bool& flag) {
      if (f.value && *f.value != "true" && *f.value != "false") {
        a.error =
            "invalid value " + Quote(*f.value) + " for flag -" + std::string(name) + ": not true or false";
        return;
      }
      flag = !f.value || *f.value == "true";
    };
    if (name == "h" || name == "help") {
      a.help = true;
    } else if (name == "port" || name == "vault") {
      auto v = next();
      if (!v) return;
      // Passed on in the one-argument form whichever way it was typed, so the value stays attached
      // to its name.
      a.server.push_back("-" + std::string(name) + "=" + *v);
      if (name == "port") a.portGiven = true;
    } else if (name == "from") {
      auto v = next();
      if (!v) return;
      if (!IsReadFormat(*v)) {
        a.error = "invalid value " + Quote(*v) +
                  " for flag -from: toml, cheat, markdown, bash, zsh, fish or quillbox";
        return;
      }
      a.read.from = *v;
    } else if (name == "top") {
      auto v = next();
      if (!v) return;
      int64_t n = 0;
      auto r = std::from_chars(v->data(), v->data() + v->size(), n);
      // The whole text must be consumed: "12x" stops at the x and is refused, as are "0", a
      // leading plus sign and numbers too large for 64 bits.
      if (r.ec != std::errc() || r.ptr != v->data() + v->size() || n < 1) {
        a.error = "invalid value " + Quote(*v) + " for flag -top: not a whole number of at least 1";
        return;
      }
      a.read.top = n;
    } else if (name == "group") {
      if (auto v = next()) a.read.group = *v;
    } else if (name == "skip") {
      auto v = next();
      if (!v) return;
      // The given list replaces the words already there rather than adding to them, so "-skip="
      // leaves none to skip.
      a.read.trivial.clear();
      for (const std::string& w : commaList(*v))
        if (!w.empty()) a.read.trivial.push_back(w);
    } else if (name == "dry-run") {
      sw(a.dryRun);
    } else if (name == "yes" || name == "y") {
      sw(a.yes);
    } else {
      a.error = "flag provided but not defined: -" + std::string(name);
    }
  });
  return a;
}

int usageError(const std::string& why) {
  err(why + "\n" + std::string(kImportUsage));
  return 2;
}

// Where a shell keeps its history when no file is named.
std::optional<std::string> ownHistory(std::string_view shell) {
  const char* home = std::getenv("HOME");
  // Without HOME the candidates start at the root directory, since a null pointer cannot go into a
  // string.
  std::string h = home ? home : "";
  std::vector<std::string> tries;
  const char* histfile = std::getenv("HISTFILE");
  if (shell == kFormatBash) {
    // HISTFILE is tried first, but it counts only if it names an existing file; otherwise the
    // usual places follow.
    if (histfile && *histfile) tries.emplace_back(histfile);
    tries.push_back(h + "/.bash_history");
  } else if (shell == kFormatZsh) {
    if (histfile && *histfile) tries.emplace_back(histfile);
    tries.push_back(h + "/.zsh_history");
    tries.push_back(h + "/.histfile");
  } else if (shell == kFormatFish) {
    const char* data = std::getenv("XDG_DATA_HOME");
    tries.push_back((data && *data ? std::string(data) : h + "/.local/share") + "/fish/fish_history");
  }
  for (const std::string& t : tries) {
    // The error_code form reports a missing or unreachable path as false instead of throwing, so
    // the next candidate gets its turn.
    std::error_code ec;
    if (std::filesystem::is_regular_file(t, ec)) return t;
  }
  // With no file found, the last candidate is still returned, so the read error that follows can
  // name a path. Only a shell other than the three gives nullopt.
  return tries.empty() ? std::nullopt : std::optional<std::string>(tries.back());
}

std::string where(const std::string& source, int64_t line) {
  std::string s = source;
  if (line > 0) s += (s.empty() ? "line " : ":") + std::to_string(line);
  return s;
}

std::string dateOf(int64_t ms) { return FormatDate(Timestamp{ms * 1'000'000, 0}); }

// Joins two views of the same commands: status and use come from the server's preview, while
// masked secrets, skipped entries and warnings come from the local plan. Text from files or the
// server passes through Printable, except the masking rule.
std::string previewText(const ImportPreview& p, const ImportPlan& plan) {
  std::string s = "\n";
  for (const PreviewCommand& c : p.commands) {
    // The three labels are padded to nine characters so the commands line up.
    std::string status = c.status == kStatusNew         ? "new      "
                         : c.status == kStatusDuplicate ? "duplicate"
                                                        : "empty    ";
    std::string line = "  " + status + "  " + Fit(Printable(c.commandText, true), kShownColumns);
    std::string extra;
    // The parts are joined only when present: 12 uses and a date give "(used 12x, last ...)", a
    // date alone gives "(last ...)".
    if (c.useCount > 0) extra += "used " + std::to_string(c.useCount) + "x";
    if (c.lastUsedAt) extra += (extra.empty() ? "last " : ", last ") + dateOf(*c.lastUsedAt);
    if (!extra.empty()) line += "  (" + extra + ")";
    s += line + "\n";
    // The index comes from the server's reply, so it is checked against the plan; one out of range
    // only loses its masking lines.
    const PlanEntry* e =
        static_cast<size_t>(c.index) < plan.entries.size() ? &plan.entries[c.index] : nullptr;
    if (e)
      for (const MaskedSecret& m : e->masked)
        s += "             masked {" + Printable(m.name, true) + ":secret}: " + m.rule + "\n";
  }
  for (const SkippedEntry& k : plan.skipped) {
    std::string w = where(k.source, k.line);
    s += "  skipped    " + (w.empty() ? "" : w + ": ") +
         (k.text.empty() ? "" : Fit(Printable(k.text, true), 48) + ": ") + Printable(k.reason, true) + "\n";
  }
  // The plan may list fewer skipped entries than it counted: 50 listed out of 80 adds "... and 30
  // more".
  if (plan.skippedTotal > static_cast<int64_t>(plan.skipped.size()))
    s += "  skipped    ... and " +
         std::to_string(plan.skippedTotal - static_cast<int64_t>(plan.skipped.size())) + " more\n";
  for (const std::string& w : plan.warnings) s += "  note       " + Printable(w, true) + "\n";
  // Counts entries, not secrets: a command with two masked values adds one. Duplicates count too,
  // as the loop covers the whole plan.
  int64_t masked = 0;
  for (const PlanEntry& e : plan.entries)
    if (!e.masked.empty()) ++masked;
  s += "\n  " + std::to_string(p.newCount) + " new, " + std::to_string(p.duplicates) +
       " already in the vault, " + std::to_string(plan.skippedTotal) + " skipped, " + std::to_string(masked) +
       " with secrets masked\n";
  return s;
}

// Only "y" or "yes" agrees, in any case and with blanks around it. An empty line or the end of
// input means no.
bool confirm(int64_t n) {
  out("\n  Import " + std::to_string(n) + " command(s)? [y/N] ");
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  answer = ToLowerText(TrimSpace(answer));
  return answer == "y" || answer == "yes";
}

}  // namespace

int RunImport(const std::vector<std::string>& args, const ServerFlagParser& serverFlags) {
  ImportArgs a = parse(args);
  // Help is looked at before the error, so "-h" followed by a bad flag still prints the usage and
  // returns 0.
  if (a.help) {
    out(kImportUsage);
    return 0;
  }
  if (!a.error.empty()) return usageError(a.error);
  if (a.words.size() > 1) return usageError("import reads one file or folder at a time");
  std::string path;
  if (a.words.empty()) {
    if (!IsHistoryFormat(a.read.from))
      return usageError("import needs a file or folder (or -from bash, zsh or fish for your own history)");
    // ownHistory gives a path for bash, zsh and fish, and the check above lets only history
    // formats through, so the result is dereferenced directly.
    path = *ownHistory(a.read.from);
  } else {
    path = a.words[0];
  }
  ServerFlags sf = serverFlags(a.server);
  if (!sf.error.empty()) return usageError(sf.error);
  // The server's parser fills in a port even when none was typed. Passing it on only when given
  // lets ClientPort apply the client's own defaults.
  sf.port = ClientPort(a.portGiven ? std::optional<int64_t>(sf.port) : std::nullopt);

  // Read before a server is looked for, so a bad path fails without starting one in the
  // background.
  auto plan = ReadPath(path, a.read);
  if (!plan) {
    err("\n  " + Printable(path, true) + ": " + plan.error().message + "\n\n");
    return 1;
  }
  // Also checked before the server is contacted. Neither -dry-run nor -yes asks anything, so both
  // work in scripts.
  if (!a.dryRun && !a.yes && !isatty(STDIN_FILENO)) {
    err("\n  standard input is not a terminal, so there is nobody to ask: add -yes to import, or -dry-run to "
        "see the preview only\n\n");
    return 2;
  }
  auto doc = json::Encode(plan->doc);
  if (!doc) {
    err("\n  " + doc.error().message + "\n\n");
    return 1;
  }
  // The port returned may differ from sf.port, which matters only when a server has to be started.
  auto port = FindServer(sf.port, sf.vault);
  if (!port) {
    err("\n  " + port.error().message + "\n\n");
    return 1;
  }
  // One client serves both requests. If the server closes the kept connection while the user
  // thinks about the prompt, Request reconnects by itself.
  Client c(*port);
  ImportPreview preview;
  auto r = c.Request("POST", "/api/import/preview?from=quillbox", *doc);
  // Transport failures and error replies end up in the same Status, so one branch reports both.
  if (Status st = r ? ReadReply(*r, preview) : std::unexpected(r.error()); !st) {
    err("\n  " + st.error().message + "\n\n");
    return 1;
  }
  out("\n  " + Printable(path, true) + ": " + plan->format +
      (IsHistoryFormat(plan->format) ? " history" : "") + "\n" + previewText(preview, *plan));
  // Comes after the preview because a dry run also needs the server's verdict on duplicates.
  if (a.dryRun) {
    out("  Nothing was written (-dry-run).\n\n");
    return 0;
  }
  if (preview.newCount == 0) {
    out("  Nothing new to import.\n\n");
    return 0;
  }
  if (!a.yes && !confirm(preview.newCount)) {
    out("  Nothing was written.\n\n");
    return 0;
  }
  ImportReport rep;
  r = c.Request("POST", "/api/import?stats=1", *doc);
  if (Status st = r ? ReadReply(*r, rep) : std::unexpected(r.error()); !st) {
    err("\n  " + st.error().message + "\n\n");
    return 1;
  }
  // The figures come from the import's own report, not the preview, as the vault may have changed
  // while the prompt was open.
  std::string done = "  added " + std::to_string(rep.CommandsCreated);
  if (rep.CommandsSkipped) done += ", " + std::to_string(rep.CommandsSkipped) + " already present";
  out(done + "\n");
  for (const std::string& w : rep.Warnings) out("  " + Printable(w, true) + "\n");
  out("\n");
  return 0;
}

}  // namespace qb::cli
