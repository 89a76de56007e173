// The interactive picker: a query line over the best matches, re-ranked by the
// server on every change, then one prompt per placeholder of the chosen
// command. Draws on the terminal device; the result goes to standard output.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/text.hpp"
#include "cli/term.hpp"

namespace qb::cli {

namespace {

// Matches asked for per search: two screens' worth, within these bounds, so
// the page keys have somewhere to go without the server encoding rows that
// are never drawn.
constexpr int64_t kMinListLimit = 20;
constexpr int64_t kMaxListLimit = 100;

constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReverse = "\x1b[7m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kClearLine = "\x1b[K";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";

std::string moveTo(int row, int col) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

// A one-line text input with a cursor (a byte offset on a rune boundary).
struct LineEdit {
  std::string text;
  size_t cur = 0;

  void set(std::string t) {
    text = std::move(t);
    cur = text.size();
  }
  // Applies an editing key; true when the text changed.
  bool apply(const Key& k) {
    switch (k.kind) {
      case Key::Text:
        text.insert(cur, k.text);
        cur += k.text.size();
        return true;
      case Key::Backspace: {
        if (cur == 0) return false;
        size_t p = PrevRune(text, cur);
        text.erase(p, cur - p);
        cur = p;
        return true;
      }
      case Key::Delete: {
        if (cur >= text.size()) return false;
        text.erase(cur, NextRune(text, cur) - cur);
        return true;
      }
      case Key::Left:
        cur = PrevRune(text, cur);
        return false;
      case Key::Right:
        cur = NextRune(text, cur);
        return false;
      case Key::Home:
        cur = 0;
        return false;
      case Key::End:
        cur = text.size();
        return false;
      case Key::KillLine:
        if (cur == 0) return false;
        text.erase(0, cur);
        cur = 0;
        return true;
      case Key::KillWord: {
        size_t p = cur;
        while (p > 0 && text[p - 1] == ' ') --p;
        while (p > 0 && text[p - 1] != ' ') p = PrevRune(text, p);
        if (p == cur) return false;
        text.erase(p, cur - p);
        cur = p;
        return true;
      }
      default:
        return false;
    }
  }
  // The input drawn in width columns, with the cursor's column (0-based).
  // When the text is too wide, the part around the cursor is shown.
  std::pair<std::string, int> view(int width) const {
    std::string before = Printable(std::string_view(text).substr(0, cur), false);
    std::string after = Printable(std::string_view(text).substr(cur), false);
    while (DisplayWidth(before) >= width && !before.empty()) before.erase(0, NextRune(before, 0));
    int col = DisplayWidth(before);
    return {before + Fit(after, width - col, false), col};
  }
};

// One frame, written at once: each line cleared to its end, the rows below
// the last one cleared, the cursor put where typing goes.
struct Screen {
  Terminal& t;
  std::string frame;
  int last = 0;
  void begin() { frame = std::string(kHideCursor); }
  void line(int row, std::string_view content) {
    last = std::max(last, row);
    frame += moveTo(row, 1);
    frame += content;
    frame += kReset;
    frame += kClearLine;
  }
  void end(int cursorRow, int cursorCol, bool showCursor = true) {
    if (last < t.rows()) frame += moveTo(last + 1, 1) + "\x1b[J";
    frame += moveTo(cursorRow, cursorCol);
    if (showCursor) frame += kShowCursor;
    t.Write(frame);
  }
};

struct Cancelled {};

// ----------------------------------------------------------------- list ---

class ListView {
 public:
  ListView(Terminal& t, Client& c, std::string query) : t_(t), c_(c) { q_.set(std::move(query)); }

  // The query as it stood when the command was chosen.
  const std::string& Query() const { return q_.text; }

  // The chosen command, std::nullopt when cancelled.
  Result<std::optional<CommandView>> Run() {
    if (auto st = search(); !st) return std::unexpected(st.error());
    draw();
    while (true) {
      auto keys = t_.Read();
      bool changed = false;
      for (const Key& k : keys) {
        switch (k.kind) {
          case Key::Escape:
          case Key::CtrlC:
            return std::optional<CommandView>();
          case Key::Enter:
            if (changed) {
              // Pick from the list the query now gives, not a stale one.
              if (auto st = search(); !st) return std::unexpected(st.error());
              changed = false;
            }
            if (!hits_.empty()) return std::optional<CommandView>(hits_[sel_].command);
            break;
          case Key::Up:
            move(-1);
            break;
          case Key::Down:
          case Key::Tab:
            move(1);
            break;
          case Key::PageUp:
            move(-listRows());
            break;
          case Key::PageDown:
            move(listRows());
            break;
          default:
            changed |= q_.apply(k);
            break;
        }
      }
      if (changed)
        if (auto st = search(); !st) return std::unexpected(st.error());
      draw();
    }
  }

 private:
  int listRows() const { return std::max(1, t_.rows() - 2); }

  void move(int by) {
    if (hits_.empty()) return;
    sel_ = std::clamp(sel_ + by, 0, static_cast<int>(hits_.size()) - 1);
  }

  Status search() {
    const int64_t limit = std::clamp<int64_t>(2 * listRows(), kMinListLimit, kMaxListLimit);
    auto r = Search(c_, q_.text, limit, ++seq_);
    if (!r) return std::unexpected(r.error());
    hits_ = std::move(r->hits);
    total_ = r->totalCandidates;
    sel_ = 0;
    top_ = 0;
    return {};
  }

  void draw() {
    const int cols = t_.cols(), rows = listRows();
    if (sel_ < top_) top_ = sel_;
    if (sel_ >= top_ + rows) top_ = sel_ - rows + 1;
    Screen s{t_, {}};
    s.begin();
    auto [input, col] = q_.view(std::max(1, cols - 3));
    s.line(1, std::string(kBold) + "> " + std::string(kReset) + input);
    std::string status =
        hits_.empty() ? "no matches"
                      : std::to_string(hits_.size()) + " shown, " + std::to_string(total_) + " matching";
    s.line(2, std::string(kDim) + "  " + Fit(status, cols - 2));
    int row = 3;
    for (int i = top_; i < static_cast<int>(hits_.size()) && row <= t_.rows(); ++i, ++row) {
      const CommandView& c = hits_[i].command;
      const bool on = i == sel_;
      std::string title = Printable(c.title, true);
      std::string text = Printable(c.commandText, true);
      // The title gets at least half the row; the command text what is left.
      const int room = cols - 2;
      const std::string shownTitle = Fit(title, std::min(room, std::max(room / 2, DisplayWidth(title))));
      int used = DisplayWidth(shownTitle);
      const std::string base = on ? std::string(kReverse) : std::string();
      std::string out =
          base + (on ? "> " : "  ") + std::string(kBold) + shownTitle + std::string(kReset) + base;
      if (room - used > 3) {
        std::string shownText = Fit(text, room - used - 2);
        out += "  " + std::string(kDim) + shownText + std::string(kReset) + base;
        used += 2 + DisplayWidth(shownText);
      }
      // The selected row is reversed across the whole width.
      if (on) out += std::string(static_cast<size_t>(std::max(0, room - used)), ' ');
      s.line(row, out);
    }
    s.end(1, 3 + col);
  }

  Terminal& t_;
  Client& c_;
  LineEdit q_;
  std::vector<HitView> hits_;
  int64_t total_ = 0;
  int sel_ = 0, top_ = 0;
  int64_t seq_ = 0;
};

// --------------------------------------------------------- placeholders ---

// The command text with the spans of one placeholder shown reversed; the
// values typed so far are not shown, so a secret never reaches the screen.
std::string highlighted(const std::string& text, const ParsedView& p, int width) {
  std::string out;
  int used = 0;
  size_t at = 0;
  auto add = [&](std::string_view piece, bool mark) {
    if (used >= width) return;
    std::string shown = Fit(Printable(piece, false), width - used);
    used += DisplayWidth(shown);
    if (mark)
      out += std::string(kReverse) + shown + std::string(kReset);
    else
      out += shown;
  };
  for (const SpanView& sp : p.spans) {
    if (sp.start < static_cast<int64_t>(at) || sp.end > static_cast<int64_t>(text.size())) continue;
    add(std::string_view(text).substr(at, sp.start - at), false);
    add(std::string_view(text).substr(sp.start, sp.end - sp.start), true);
    at = static_cast<size_t>(sp.end);
  }
  add(std::string_view(text).substr(at), false);
  return out;
}

// Asks for one placeholder's value. Choices are picked from a list; other
// types are typed, starting from the default, with remembered values offered
// below; a number is checked; a secret is typed without echo.
std::string askValue(Terminal& t, const DetailView& d, const ParsedView& p, int index, int count) {
  const bool choice = p.type == "choice" && !p.choices.empty();
  const bool secret = p.isSecret;
  std::vector<std::string> offers;
  std::vector<std::string> recent;
  for (const auto& ph : d.command.placeholders)
    if (ph.name == p.name && !ph.isSecret) recent = ph.recentValues;
  if (choice) {
    offers = p.choices;
  } else if (!secret) {
    offers = recent;
  }
  LineEdit in;
  int sel = -1;  // -1: the typed text
  if (choice) {
    sel = 0;
    // The value used last time, when it is still one of the choices.
    if (!recent.empty())
      if (auto it = std::find(offers.begin(), offers.end(), recent.front()); it != offers.end())
        sel = static_cast<int>(it - offers.begin());
  } else if (!secret) {
    in.set(p.defaultValue);
  }
  std::string typed = in.text;
  std::string problem;
  while (true) {
    const int cols = t.cols();
    Screen s{t, {}};
    s.begin();
    s.line(1, std::string(kBold) + Fit("  " + Printable(p.name, true) + " (" + p.type + ")  " +
                                           std::to_string(index) + "/" + std::to_string(count),
                                       cols));
    s.line(2, "  " + highlighted(d.command.commandText, p, cols - 2));
    int cursorCol = 3;
    if (choice) {
      s.line(3, "");
    } else if (secret) {
      s.line(3, std::string(kBold) + "> " + std::string(kReset) + std::string(kDim) + "(secret, not shown)");
    } else {
      auto [shown, col] = in.view(std::max(1, cols - 3));
      s.line(3, std::string(kBold) + "> " + std::string(kReset) + shown);
      cursorCol = 3 + col;
    }
    std::string hint = !problem.empty() ? "  " + problem
                       : choice         ? "  Up/Down: choose, Enter: take it, Esc: cancel"
                       : offers.empty() ? "  Enter: take it (empty leaves it as it is), Esc: cancel"
                                        : "  Up/Down: values used before, Enter: take it, Esc: cancel";
    s.line(4, std::string(problem.empty() ? kDim : kRed) + Fit(hint, cols));
    int row = 5;
    for (int i = 0; i < static_cast<int>(offers.size()) && row <= t.rows(); ++i, ++row) {
      std::string item = Fit(Printable(offers[i], true), cols - 4);
      s.line(row, i == sel ? std::string(kReverse) + "> " + item : "  " + item);
    }
    s.end(3, cursorCol, !choice);

    for (const Key& k : t.Read()) {
      switch (k.kind) {
        case Key::Escape:
        case Key::CtrlC:
          throw Cancelled{};
        case Key::Enter: {
          if (choice) return offers[sel];
          if (p.type == "number" && !in.text.empty() && !IsNumberText(in.text)) {
            problem = "not a number: " + Printable(in.text, true);
            continue;
          }
          return in.text;
        }
        case Key::Up:
        case Key::Down:
        case Key::Tab: {
          if (offers.empty()) break;
          int n = static_cast<int>(offers.size());
          int next = sel + (k.kind == Key::Up ? -1 : 1);
          if (choice) {
            sel = std::clamp(next, 0, n - 1);
          } else {
            sel = std::clamp(next, -1, n - 1);
            in.set(sel < 0 ? typed : offers[sel]);
          }
          break;
        }
        default:
          if (!choice && in.apply(k)) {
            typed = in.text;
            sel = -1;
            problem.clear();
          }
          break;
      }
    }
  }
}

}  // namespace

int RunFind(const std::string& query, int64_t port, const std::string& vault, std::string& message) {
  auto term = Terminal::Open();
  if (!term) {
    message = term.error().message;
    return 2;
  }
  Terminal& t = **term;
  auto found = FindServer(port, vault);
  if (!found) {
    message = found.error().message;
    return 1;
  }
  Client client(*found);
  if (auto st = t.Enter(); !st) {
    message = st.error().message;
    return 1;
  }
  ListView list(t, client, query);
  auto picked = list.Run();
  if (!picked) {
    t.Leave();
    message = picked.error().message;
    return 1;
  }
  if (!*picked) return 130;
  const int64_t id = (*picked)->id;
  auto detail = Detail(client, id);
  if (!detail) {
    t.Leave();
    message = detail.error().message;
    return 1;
  }
  std::map<std::string, std::string> values, remembered;
  bool anySecret = false;
  try {
    int i = 0;
    for (const ParsedView& p : detail->parsed) {
      std::string v = askValue(t, *detail, p, ++i, static_cast<int>(detail->parsed.size()));
      anySecret |= p.isSecret;
      if (v.empty()) continue;
      values[p.name] = v;
      if (!p.isSecret) remembered[p.name] = v;
    }
  } catch (Cancelled) {
    return 130;
  }
  // Only the server substitutes; this also turns doubled braces into single
  // ones in a command without placeholders.
  auto resolved = Fill(client, id, values);
  values.clear();
  if (!resolved) {
    t.Leave();
    message = resolved.error().message;
    return 1;
  }
  // The filled text of a command with a secret is never sent back to be
  // kept, and neither is the secret's value.
  const bool filled = !detail->parsed.empty();
  (void)RecordUse(client, id, filled ? "fill" : "copy", anySecret ? std::string_view() : *resolved,
                  remembered, list.Query());
  t.Leave();
  std::string out = *resolved + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace qb::cli
