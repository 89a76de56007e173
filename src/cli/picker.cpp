// The interactive picker: a query line over the best matches, re-ranked by the
// server on every change, with a preview of the selected command; then one
// prompt per placeholder of the chosen command and, for a command marked
// dangerous, a confirmation. Draws on the terminal device; the result goes
// to standard output.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/text.hpp"
#include "cli/term.hpp"

namespace qb::cli {

namespace {

// Matches asked for per search: two screens' worth, at least this many, so
// the page keys have somewhere to go without the server encoding rows that
// are never drawn. Moving past the last one asks for a page more.
constexpr int64_t kMinListLimit = 20;
// The preview pane starts open on terminals at least this wide.
constexpr int kPreviewMinCols = 100;
// The title keeps at least this share of a row (and never more columns
// than it needs) when the command's first line does not fit beside it.
constexpr int kMinTitleShare = 5;
constexpr int kMinTitleCols = 6;

constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReverse = "\x1b[7m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kClearLine = "\x1b[K";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";

// A one-line text input with a cursor (a byte offset on a rune boundary) and
// the editing keys of the shells' line editors; killed text can be yanked
// back.
bool isWordByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || c == '_';
}

struct LineEdit {
  std::string text;
  size_t cur = 0;
  std::string killed;

  void set(std::string t) {
    text = std::move(t);
    cur = text.size();
  }
  size_t wordBack(size_t p) const {
    while (p > 0 && !isWordByte(text[p - 1])) --p;
    while (p > 0 && isWordByte(text[p - 1])) p = PrevRune(text, p);
    return p;
  }
  size_t wordAhead(size_t p) const {
    while (p < text.size() && !isWordByte(text[p])) ++p;
    while (p < text.size() && isWordByte(text[p])) p = NextRune(text, p);
    return p;
  }
  bool kill(size_t from, size_t to) {
    if (from >= to) return false;
    killed = text.substr(from, to - from);
    text.erase(from, to - from);
    cur = from;
    return true;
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
      case Key::WordLeft:
        cur = wordBack(cur);
        return false;
      case Key::WordRight:
        cur = wordAhead(cur);
        return false;
      case Key::Home:
        cur = 0;
        return false;
      case Key::End:
        cur = text.size();
        return false;
      case Key::KillLine:
        return kill(0, cur);
      case Key::KillToEnd:
        return kill(cur, text.size());
      case Key::KillWord: {
        size_t p = cur;
        while (p > 0 && text[p - 1] == ' ') --p;
        while (p > 0 && text[p - 1] != ' ') p = PrevRune(text, p);
        return kill(p, cur);
      }
      case Key::KillWordBack:
        return kill(wordBack(cur), cur);
      case Key::KillWordAhead: {
        size_t at = cur;
        return kill(at, wordAhead(at));
      }
      case Key::Yank:
        if (killed.empty()) return false;
        text.insert(cur, killed);
        cur += killed.size();
        return true;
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
    frame += t.MoveTo(row, 1);
    frame += content;
    frame += kReset;
    frame += kClearLine;
  }
  void end(int cursorRow, int cursorCol, bool showCursor = true) {
    if (last < t.rows()) frame += t.MoveTo(last + 1, 1) + "\x1b[J";
    frame += t.MoveTo(cursorRow, cursorCol);
    if (showCursor) frame += kShowCursor;
    t.Write(frame);
  }
};

// Red where colour is allowed, bold where it is not.
std::string alarm(const Terminal& t) { return std::string(t.color() ? kRed : kBold); }

std::string pad(std::string s, int width) {
  int w = DisplayWidth(s);
  if (w < width) s.append(static_cast<size_t>(width - w), ' ');
  return s;
}

// The text's lines, each cut into pieces of at most width columns.
std::vector<std::string> wrapped(std::string_view text, int width) {
  std::vector<std::string> out;
  if (width <= 0) return out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = Printable(
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start), false);
    do {
      std::string piece = Fit(line, width, false);
      // Broken after a blank where there is one, so words stay whole.
      if (piece.size() < line.size())
        if (size_t blank = piece.rfind(' '); blank != std::string::npos && blank > 0) piece.resize(blank + 1);
      out.push_back(piece);
      line.erase(0, piece.size());
    } while (!line.empty());
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string dangerText(const CommandView& c) {
  return "Marked destructive. " + (c.dangerNote.empty() ? std::string("No note was written for this marker.")
                                                        : Printable(c.dangerNote, false));
}

// Whether text holds bytes that would drive the terminal or the shell's line
// editor instead of being shown: C0 controls other than line break and tab,
// DEL, and the C1 controls.
bool hasControls(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t r = DecodeRune(text, i);
    if ((r < 0x20 && r != '\n' && r != '\t') || r == 0x7F || (r >= 0x80 && r < 0xA0)) return true;
  }
  return false;
}

// How a step of the picker ended.
enum class Outcome { Done, Back, Cancel };
struct Cancelled {};
struct Back {};

// ----------------------------------------------------------------- list ---

class ListView {
 public:
  ListView(Terminal& t, Client& c, std::string query) : t_(t), c_(c), preview_(t.cols() >= kPreviewMinCols) {
    q_.set(std::move(query));
  }

  void SetMessage(std::string m) { message_ = std::move(m); }

  // The chosen command, std::nullopt when cancelled.
  Result<std::optional<CommandView>> Run() {
    if (!searched_)
      if (auto st = search(wantedLimit()); !st) return failed(st.error());
    draw();
    while (true) {
      auto keys = t_.Read();
      bool changed = false;
      if (t_.resized()) {
        // A taller window shows more rows: the list is filled to match.
        if (auto st = search(std::max(limit_, wantedLimit()), true); !st) return failed(st.error());
      }
      for (const Key& k : keys) {
        if (k.kind != Key::Other) message_.clear();
        switch (k.kind) {
          case Key::Escape:
          case Key::CtrlC:
            return std::optional<CommandView>();
          case Key::Enter:
            if (changed) {
              // Pick from the list the query now gives, not a stale one.
              if (auto st = search(wantedLimit()); !st) return failed(st.error());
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
          case Key::KillToEnd:
            // At the end of the query there is nothing to kill: it moves up,
            // as in the fuzzy finders.
            if (q_.cur >= q_.text.size())
              move(-1);
            else
              changed |= q_.apply(k);
            break;
          case Key::Preview:
            preview_ = !preview_;
            break;
          default:
            changed |= q_.apply(k);
            break;
        }
      }
      if (changed)
        if (auto st = search(wantedLimit()); !st) return failed(st.error());
      if (more_ && sel_ >= static_cast<int>(hits_.size()) - 1 && !changed)
        if (auto st = search(limit_ + wantedLimit(), true); !st) return failed(st.error());
      draw();
    }
  }

 private:
  Result<std::optional<CommandView>> failed(const Error& e) {
    if (e.code == kCancelled) return std::optional<CommandView>();
    return std::unexpected(e);
  }

  int listRows() const { return std::max(1, t_.rows() - 2); }
  int64_t wantedLimit() const { return std::max<int64_t>(kMinListLimit, 2 * listRows()); }

  void move(int by) {
    if (hits_.empty()) return;
    sel_ = std::clamp(sel_ + by, 0, static_cast<int>(hits_.size()) - 1);
  }

  // Asks for the first limit matches; keep holds the selection on the same
  // command (a refill), else it goes back to the top.
  Status search(int64_t limit, bool keep = false) {
    auto r = Search(c_, q_.text, limit, ++seq_);
    if (!r) return std::unexpected(r.error());
    const int64_t was = keep && !hits_.empty() ? hits_[sel_].command.id : 0;
    hits_ = std::move(r->hits);
    total_ = r->totalCandidates;
    limit_ = limit;
    more_ = static_cast<int64_t>(hits_.size()) >= limit;
    searched_ = true;
    sel_ = 0;
    if (!keep) top_ = 0;
    for (int i = 0; was && i < static_cast<int>(hits_.size()); ++i)
      if (hits_[i].command.id == was) sel_ = i;
    return {};
  }

  // One row: a cursor mark, the danger mark, the title and the command's
  // first line. The command is the point of the row: the title gives up
  // its room first.
  std::string row(const HitView& h, bool on, int width) const {
    const CommandView& c = h.command;
    const std::string base = on ? std::string(kReverse) : std::string();
    std::string out = base + (on ? ">" : " ");
    out += c.isDangerous ? alarm(t_) + "!" + std::string(kReset) + base : std::string(" ");
    out += " ";
    const int room = width - 3;
    std::string title = Printable(c.title, true);
    std::string text = Printable(c.commandText, true);
    const size_t lines = static_cast<size_t>(std::count(c.commandText.begin(), c.commandText.end(), '\n'));
    const std::string more = lines ? " [+" + std::to_string(lines) + "]" : "";
    const int titleW = DisplayWidth(title), textW = DisplayWidth(text) + DisplayWidth(more);
    int titleRoom = titleW;
    if (titleW + 2 + textW > room)
      titleRoom = std::min(titleW, std::max({kMinTitleCols, room / kMinTitleShare, room - 2 - textW}));
    const std::string shownTitle = Fit(title, std::min(room, titleRoom));
    int used = DisplayWidth(shownTitle);
    out += std::string(kBold) + shownTitle + std::string(kReset) + base;
    if (room - used > 3) {
      const int textRoom = room - used - 2;
      std::string shownText;
      if (textW <= textRoom)
        shownText = text + std::string(kDim) + more + std::string(kReset) + base;
      else if (textRoom > DisplayWidth(more) + 1)
        shownText =
            Fit(text, textRoom - DisplayWidth(more)) + std::string(kDim) + more + std::string(kReset) + base;
      else
        shownText = Fit(text, textRoom);
      out += "  " + std::string(kDim) + shownText + std::string(kReset) + base;
      used += 2 + std::min(textW, textRoom);
    }
    // The selected row is reversed across its whole width.
    out += std::string(static_cast<size_t>(std::max(0, room - used)), ' ');
    return out;
  }

  // The selected command whole: title, danger, every line of the command,
  // description, project, tags, shell and platform.
  std::vector<std::string> preview(const CommandView& c, const HitView& h, int width) const {
    std::vector<std::string> out;
    out.push_back(std::string(kBold) + Fit(Printable(c.title, true), width));
    if (c.isDangerous)
      for (auto& l : wrapped("! " + dangerText(c), width)) out.push_back(alarm(t_) + l);
    out.emplace_back();
    for (auto& l : wrapped(c.commandText, width)) out.push_back(l);
    if (!c.description.empty()) {
      out.emplace_back();
      for (auto& l : wrapped(c.description, width)) out.push_back(std::string(kDim) + l);
    }
    out.emplace_back();
    auto field = [&](std::string_view name, const std::string& value) {
      if (!value.empty() && value != "any")
        out.push_back(std::string(kDim) + std::string(name) + std::string(kReset) + " " +
                      Fit(Printable(value, true), width - static_cast<int>(name.size()) - 1));
    };
    std::string tags;
    for (const auto& tag : h.tagNames) tags += (tags.empty() ? "" : ", ") + tag;
    field("project ", h.groupName);
    field("tags    ", tags);
    field("shell   ", c.shell);
    field("platform", c.platform);
    return out;
  }

  void draw() {
    const int cols = t_.cols(), rows = listRows();
    const bool pane = preview_ && cols >= 40 && !hits_.empty();
    const int paneW = pane ? cols * 2 / 5 : 0;
    const int listW = cols - (pane ? paneW + 1 : 0);
    if (sel_ < top_) top_ = sel_;
    if (sel_ >= top_ + rows) top_ = sel_ - rows + 1;
    Screen s{t_, {}};
    s.begin();
    auto [input, col] = q_.view(std::max(1, cols - 3));
    s.line(1, std::string(kBold) + "> " + std::string(kReset) + input);
    if (!message_.empty()) {
      s.line(2, alarm(t_) + "  " + Fit(message_, cols - 2));
    } else {
      std::string status = hits_.empty()
                               ? "no matches"
                               : std::to_string(hits_.size()) +
                                     (more_ && total_ <= static_cast<int64_t>(hits_.size()) ? "+" : "") +
                                     " shown, " + std::to_string(total_) + " matching";
      s.line(2, std::string(kDim) + "  " + Fit(status, cols - 2));
    }
    std::vector<std::string> side;
    if (pane) side = preview(hits_[sel_].command, hits_[sel_], paneW - 1);
    for (int r = 0; r < rows; ++r) {
      const int i = top_ + r;
      std::string line = i < static_cast<int>(hits_.size()) ? row(hits_[i], i == sel_, listW) : std::string();
      if (pane) {
        line = pad(std::move(line), listW) + std::string(kReset) + std::string(kDim) + "\u2502" +
               std::string(kReset) + " " + (r < static_cast<int>(side.size()) ? side[r] : std::string());
      } else if (i >= static_cast<int>(hits_.size())) {
        break;
      }
      s.line(3 + r, line);
    }
    s.end(1, 3 + col);
  }

  Terminal& t_;
  Client& c_;
  LineEdit q_;
  std::vector<HitView> hits_;
  int64_t total_ = 0;
  int64_t limit_ = 0;
  bool more_ = false;
  bool searched_ = false;
  bool preview_;
  std::string message_;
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
// below; a number is checked; a secret is typed without echo. An emptied
// value falls back to the default; one without a default must be given.
// Esc goes back to the list (Back), Ctrl-C leaves (Cancelled).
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
    int row = 1;
    s.line(row++, std::string(kBold) + Fit("  " + Printable(p.name, true) + " (" + p.type + ")  " +
                                               std::to_string(index) + "/" + std::to_string(count),
                                           cols));
    if (d.command.isDangerous) s.line(row++, alarm(t) + Fit("! " + dangerText(d.command), cols));
    s.line(row++, "  " + highlighted(d.command.commandText, p, cols - 2));
    const int inputRow = row++;
    int cursorCol = 3;
    if (choice) {
      s.line(inputRow, "");
    } else if (secret) {
      s.line(inputRow,
             std::string(kBold) + "> " + std::string(kReset) + std::string(kDim) + "(secret, not shown)");
    } else {
      auto [shown, col] = in.view(std::max(1, cols - 3));
      s.line(inputRow, std::string(kBold) + "> " + std::string(kReset) + shown);
      cursorCol = 3 + col;
    }
    const std::string emptyHint = p.defaultValue.empty() ? "a value is needed" : "empty takes the default";
    std::string hint = !problem.empty() ? "  " + problem
                       : choice         ? "  Up/Down: choose, Enter: take it, Esc: back to the list"
                       : offers.empty()
                           ? "  Enter: take it (" + emptyHint + "), Esc: back to the list"
                           : "  Up/Down: values used before, Enter: take it, Esc: back to the list";
    s.line(row++, (problem.empty() ? std::string(kDim) : alarm(t)) + Fit(hint, cols));
    for (int i = 0; i < static_cast<int>(offers.size()) && row <= t.rows(); ++i, ++row) {
      std::string item = Fit(Printable(offers[i], true), cols - 4);
      s.line(row, i == sel ? std::string(kReverse) + "> " + item : "  " + item);
    }
    s.end(inputRow, cursorCol, !choice);

    for (const Key& k : t.Read()) {
      switch (k.kind) {
        case Key::Escape:
          throw Back{};
        case Key::CtrlC:
          throw Cancelled{};
        case Key::Enter: {
          if (choice) return offers[sel];
          if (in.text.empty()) {
            if (!p.defaultValue.empty()) return p.defaultValue;
            problem = p.name + " needs a value";
            continue;
          }
          if (p.type == "number" && !IsNumberText(in.text)) {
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

// The last word before a command marked dangerous goes on the line: its
// note, the command, and y to go on. Anything else goes back to the list.
Outcome confirmDanger(Terminal& t, const CommandView& c, const std::string& shown) {
  while (true) {
    const int cols = t.cols();
    Screen s{t, {}};
    s.begin();
    int row = 1;
    s.line(row++, std::string(kBold) + Fit("  " + Printable(c.title, true), cols));
    for (auto& l : wrapped("! " + dangerText(c), cols - 2)) {
      if (row > t.rows() - 2) break;
      s.line(row++, alarm(t) + "  " + l);
    }
    for (auto& l : wrapped(shown, cols - 4)) {
      if (row > t.rows() - 1) break;
      s.line(row++, "    " + l);
    }
    s.line(row, std::string(kBold) + Fit("  Put it on the line? (y/N) ", cols));
    s.end(row, std::min(cols, 31));
    for (const Key& k : t.Read()) {
      if (k.kind == Key::CtrlC) return Outcome::Cancel;
      if (k.kind == Key::Text && (k.text == "y" || k.text == "Y")) return Outcome::Done;
      if (k.kind == Key::Escape || k.kind == Key::Enter ||
          (k.kind == Key::Text && (k.text == "n" || k.text == "N")))
        return Outcome::Back;
    }
  }
}

// The inline region's height for a --height of lines or N% of the screen.
int regionRows(const std::string& height, int screenRows) {
  if (height.empty()) return 0;
  int n = std::atoi(height.c_str());
  if (height.ends_with('%')) n = screenRows * n / 100;
  // A query line, a status line and at least one match.
  return std::clamp(n, 3, screenRows);
}

}  // namespace

int RunFind(const FindOptions& opts, std::string& message) {
  auto term = Terminal::Open();
  if (!term) {
    message = term.error().message;
    return 2;
  }
  Terminal& t = **term;
  // Raw from here on: Ctrl-C is a key, not a signal the calling shell also
  // gets, so leaving while a server starts keeps the prompt line.
  if (auto st = t.Raw(); !st) {
    message = st.error().message;
    return 1;
  }
  const Interrupt* interrupt = &t.interrupt();
  auto found =
      FindServer(opts.port, opts.vault, {interrupt, [&t](const std::string& line) { t.Note(line); }});
  if (!found) {
    t.Leave();
    if (found.error().code == kCancelled) return 130;
    message = found.error().message;
    return 1;
  }
  Client client(*found, interrupt);
  if (auto st = t.Enter(regionRows(opts.height, t.screenRows())); !st) {
    message = st.error().message;
    return 1;
  }
  auto fail = [&](const Error& e) {
    t.Leave();
    if (e.code == kCancelled) return 130;
    message = e.message;
    return 1;
  };
  ListView list(t, client, opts.query);
  while (true) {
    auto picked = list.Run();
    if (!picked) return fail(picked.error());
    if (!*picked) return 130;
    const int64_t id = (*picked)->id;
    auto detail = Detail(client, id);
    if (!detail) return fail(detail.error());
    std::map<std::string, std::string> values, remembered;
    bool anySecret = false;
    try {
      int i = 0;
      for (const ParsedView& p : detail->parsed) {
        std::string v = askValue(t, *detail, p, ++i, static_cast<int>(detail->parsed.size()));
        anySecret |= p.isSecret;
        values[p.name] = v;
        if (!p.isSecret) remembered[p.name] = v;
      }
    } catch (Back) {
      continue;
    } catch (Cancelled) {
      return 130;
    }
    // Only the server substitutes; this also turns doubled braces into single
    // ones in a command without placeholders.
    auto resolved = Fill(client, id, values);
    values.clear();
    if (!resolved) return fail(resolved.error());
    // A secret typed in is never shown again: the messages show the command
    // as stored instead.
    const std::string& shown = anySecret ? detail->command.commandText : *resolved;
    if (hasControls(*resolved)) {
      list.SetMessage("not put on the line: it holds control characters: " + Quote(shown));
      continue;
    }
    if (detail->command.isDangerous) {
      Outcome o = confirmDanger(t, detail->command, shown);
      if (o == Outcome::Cancel) return 130;
      if (o == Outcome::Back) continue;
    }
    // The filled text of a command with a secret is never sent back to be
    // kept, and neither is the secret's value.
    const bool filled = !detail->parsed.empty();
    (void)RecordUse(client, id, filled ? "fill" : "copy", anySecret ? std::string_view() : *resolved,
                    remembered);
    t.Leave();
    // A leading space keeps a line with a secret out of the shells' history
    // (HISTCONTROL=ignorespace, HIST_IGNORE_SPACE, fish by default).
    std::string out = (anySecret ? " " : "") + *resolved + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
}

}  // namespace qb::cli
