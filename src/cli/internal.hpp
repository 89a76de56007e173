// Pieces of the terminal client shared between its files and its tests: the
// loopback HTTP client, the server finder, the reply records it reads, the
// picker, key decoding, display width and the shell snippets.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace qb::cli {

// ------------------------------------------------------------- HTTP client ---

// Error codes of requests: nobody listening, no answer in time, stopped by
// the user, a kept connection found closed before any reply.
constexpr int kNoServer = -1;
constexpr int kTimedOut = -2;
constexpr int kCancelled = -3;
constexpr int kStale = -4;

// Every request is bounded: a server that is stopped or hung costs at most
// these waits, never a hang.
constexpr std::chrono::seconds kConnectTimeout{2};
constexpr std::chrono::seconds kReplyTimeout{5};

// What a wait watches besides the server: when fd becomes readable, stop()
// says whether the user asked to give up (it may keep other input for later).
struct Interrupt {
  int fd = -1;
  std::function<bool()> stop;
};

struct Reply {
  int status = 0;
  std::string body;
};

// One keep-alive connection to 127.0.0.1:port, reopened when the server has
// closed it. Replies with any status are values; only transport failures,
// time-outs and the user's interrupt are errors.
class Client {
 public:
  explicit Client(int64_t port, const Interrupt* interrupt = nullptr);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Result<Reply> Request(std::string_view method, std::string_view target, std::string_view body = {});
  int64_t port() const { return port_; }

 private:
  struct Conn;
  Status connect();
  Result<Reply> exchange(std::string_view req);
  int wait(int fd, short events, std::chrono::steady_clock::time_point deadline);
  int64_t port_;
  const Interrupt* interrupt_;
  std::unique_ptr<Conn> conn_;
};

// The reply's JSON body decoded into out, or the server's own error text for
// a reply with a status of 400 or above.
template <class T>
Status ReadReply(const Reply& r, T& out);
Error ServerError(const Reply& r);

// ------------------------------------------------------------- the server ---

// How long a server started in the background may take to answer.
constexpr int kStartWaitMillis = 8000;
// A background server quits after this long without a client.
constexpr std::string_view kBackgroundIdle = "30m";

// What finding the server may wait for: the user's interrupt, and a line to
// show while a server starts.
struct FindWaits {
  const Interrupt* interrupt = nullptr;
  std::function<void(const std::string&)> starting;
};

// The port of a server serving vault: the one the vault's lock names, else
// one started for the vault on port in the background. Fails with a message
// for the terminal when the named server does not answer, the port serves
// another vault or another program, or the server cannot start; with the
// code kCancelled when the user stopped the wait.
Result<int64_t> FindServer(int64_t port, const std::string& vault, const FindWaits& waits = {});
// One flag of a client command line, and how its handler takes its value:
// the text after "=", else the next argument (noting "flag needs an
// argument" in the walk's error when there is none).
struct Flag {
  std::string_view name;
  std::optional<std::string> value;  // given as -name=value
};
using FlagValue = std::function<std::optional<std::string>()>;
// The client's flag syntax, the server's own: -name or --name, -name=value or
// -name value, switches alone or =true/=false; "--" ends the flags, and flags
// may follow the words. Words go to words, each flag to onFlag; the walk
// stops at the first error a handler (or a missing value) notes.
void WalkFlags(const std::vector<std::string>& args, std::vector<std::string>& words, std::string& error,
               const std::function<void(const Flag&, const FlagValue&)>& onFlag);

// The port a client starts a server on: -port when given, else QUILLBOX_PORT,
// else the default. The generic PORT, which many other tools set, is not read.
int64_t ClientPort(std::optional<int64_t> given);

// The path of the running program, for starting it again.
std::string SelfExe();

// The files kept beside the vault: the log of a background server and the
// lock it holds for as long as it runs.
std::string LogPath(const std::string& vault);
std::string LockPath(const std::string& vault);

// ------------------------------------------------------- records we read ---

struct PlaceholderView {
  std::string name;
  bool isSecret = false;
  std::vector<std::string> recentValues;
};
struct CommandView {
  int64_t id = 0;
  std::string title;
  std::string commandText;
  std::string description;
  std::string shell;
  std::string platform;
  bool isDangerous = false;
  std::string dangerNote;
  std::vector<PlaceholderView> placeholders;
};
struct HitView {
  CommandView command;
  std::string groupName;
  std::vector<std::string> tagNames;
  std::vector<std::string> why;  // asked for with explain
};
struct SearchReply {
  std::vector<HitView> hits;
  int64_t totalCandidates = 0;
  int64_t seq = 0;
};
struct SpanView {
  int64_t start = 0;
  int64_t end = 0;
};
struct ParsedView {
  std::string name;
  std::string type;
  std::string defaultValue;
  std::vector<std::string> choices;
  std::vector<SpanView> spans;
  bool isSecret = false;
};
struct DetailView {
  CommandView command;
  std::vector<ParsedView> parsed;
};
struct FillReply {
  std::string resolved;
};
struct LegalView {
  std::string vaultPath;
};

constexpr auto jsonFields(const PlaceholderView*) {
  using P = PlaceholderView;
  return std::make_tuple(json::F("name", &P::name), json::F("isSecret", &P::isSecret),
                         json::F("recentValues", &P::recentValues));
}
constexpr auto jsonFields(const CommandView*) {
  using C = CommandView;
  return std::make_tuple(json::F("id", &C::id), json::F("title", &C::title),
                         json::F("commandText", &C::commandText), json::F("description", &C::description),
                         json::F("shell", &C::shell), json::F("platform", &C::platform),
                         json::F("isDangerous", &C::isDangerous), json::F("dangerNote", &C::dangerNote),
                         json::F("placeholders", &C::placeholders));
}
constexpr auto jsonFields(const HitView*) {
  return std::make_tuple(json::F("command", &HitView::command), json::F("groupName", &HitView::groupName),
                         json::F("tagNames", &HitView::tagNames), json::F("why", &HitView::why));
}
constexpr auto jsonFields(const SearchReply*) {
  using S = SearchReply;
  return std::make_tuple(json::F("hits", &S::hits), json::F("totalCandidates", &S::totalCandidates),
                         json::F("seq", &S::seq));
}
constexpr auto jsonFields(const SpanView*) {
  return std::make_tuple(json::F("start", &SpanView::start), json::F("end", &SpanView::end));
}
constexpr auto jsonFields(const ParsedView*) {
  using P = ParsedView;
  return std::make_tuple(json::F("name", &P::name), json::F("type", &P::type),
                         json::F("default", &P::defaultValue), json::F("choices", &P::choices),
                         json::F("spans", &P::spans), json::F("isSecret", &P::isSecret));
}
constexpr auto jsonFields(const DetailView*) {
  return std::make_tuple(json::F("command", &DetailView::command), json::F("parsed", &DetailView::parsed));
}
constexpr auto jsonFields(const FillReply*) {
  return std::make_tuple(json::F("resolved", &FillReply::resolved));
}
constexpr auto jsonFields(const LegalView*) {
  return std::make_tuple(json::F("vaultPath", &LegalView::vaultPath));
}

template <class T>
Status ReadReply(const Reply& r, T& out) {
  if (r.status >= 400) return std::unexpected(ServerError(r));
  if (auto st = json::DecodeFirst(r.body, out); !st)
    return Err("unexpected reply from the server: " + st.error().message);
  return {};
}

// The API calls the client makes.
Result<SearchReply> Search(Client& c, std::string_view query, int64_t limit, int64_t seq);
Result<DetailView> Detail(Client& c, int64_t id);
Result<std::string> Fill(Client& c, int64_t id, const std::map<std::string, std::string>& values);
// query: the search the command was picked from (the server learns its words).
Status RecordUse(Client& c, int64_t id, std::string_view type, std::string_view resolved,
                 const std::map<std::string, std::string>& values, std::string_view query = {});

// ----------------------------------------------------------------- picker ---

struct FindOptions {
  std::string query;
  int64_t port = 0;
  std::string vault;
  std::string height;  // lines, or N% of the terminal; empty: the whole screen
};

// Runs the picker against the server for vault (FindServer), starting with
// the query. Prints the chosen, filled command to standard output (after a
// space when it holds a secret, so the shells keep it out of their history)
// and returns 0; returns 130 when the user leaves, 2 without a terminal and
// 1 on a server or connection failure, with message set for the terminal.
// The terminal is restored on every return.
int RunFind(const FindOptions& opts, std::string& message);

// Whether output on fd may carry colour: a terminal, not "dumb", and no
// NO_COLOR set.
bool UseColor(int fd);

// ------------------------------------------------------------------- keys ---

struct Key {
  enum Kind {
    Text,  // text holds the typed (or pasted) characters
    Enter,
    Escape,
    CtrlC,
    Backspace,
    Delete,
    Up,
    Down,
    Left,
    Right,
    PageUp,
    PageDown,
    Home,
    End,
    Tab,
    KillLine,       // Ctrl-U: to the start of the line
    KillWord,       // Ctrl-W: the blank-separated word before the cursor
    KillToEnd,      // Ctrl-K: to the end of the line
    KillWordBack,   // Alt-Backspace: the alphanumeric word before the cursor
    KillWordAhead,  // Alt-d: the word after the cursor
    WordLeft,       // Alt-b, Ctrl-Left
    WordRight,      // Alt-f, Ctrl-Right
    Yank,           // Ctrl-Y: the text killed last
    Preview,        // Ctrl-/ or Alt-p: the preview pane on or off
    Other,          // anything else: ignored
  };
  Kind kind = Other;
  std::string text;
};

// Turns the bytes read from the terminal into keys. A lone Escape is only
// known once no further byte follows it, so it stays pending until Flush.
class KeyDecoder {
 public:
  void Feed(std::string_view bytes) { buf_.append(bytes); }
  // The next complete key, if any.
  std::optional<Key> Next();
  // Whether an incomplete sequence is waiting for more bytes.
  bool Pending() const { return !buf_.empty(); }
  // Ends the wait: whatever is pending becomes keys (Escape, text).
  std::vector<Key> Flush();

 private:
  std::string buf_;
  bool pasting_ = false;
  std::string paste_;
};

// ------------------------------------------------------------------ text ---

// Columns a code point takes on a terminal: 0 for combining marks and other
// zero-width characters, 2 for wide and full-width ones, else 1.
int RuneWidth(char32_t r);
int DisplayWidth(std::string_view s);
// Control characters (escape sequences included) as spaces, so stored text
// can never drive the terminal; line breaks end the text when firstLine.
std::string Printable(std::string_view s, bool firstLine);
// The longest prefix of printable text that fits in width columns, combining
// marks kept with their base; "…" marks a cut when ellipsis is set.
std::string Fit(std::string_view s, int width, bool ellipsis = true);
// Byte offset of the rune before / after offset i.
size_t PrevRune(std::string_view s, size_t i);
size_t NextRune(std::string_view s, size_t i);
// A decimal number, optionally signed, with an optional fraction.
bool IsNumberText(std::string_view s);

// ---------------------------------------------------------------- shells ---

inline constexpr std::string_view kShells[] = {"bash", "zsh", "fish"};
// The start-up snippet for shell, calling the program at exe; nullopt for a
// shell we do not support.
std::optional<std::string> ShellSnippet(std::string_view shell, const std::string& exe);
// A text as one word for a POSIX shell and for fish: single quotes, with
// embedded quotes (and for fish, backslashes) escaped.
std::string ShellQuote(std::string_view s, bool fish);

}  // namespace qb::cli
