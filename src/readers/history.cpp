// Shell histories: bash (one command a line, or with "#<seconds>" lines
// before each command, which then may span lines), zsh (plain, or extended
// ": <seconds>:<elapsed>;command" with "\" ending a line that continues, in
// zsh's metafied byte encoding) and fish ("- cmd: ..." entries with
// "  when: <seconds>", backslash and newline escaped).
//
// Every use of a distinct command counts; the commands come out most used
// first (ties: most recently used), trivial ones left out, with their count,
// last use and a frecency score rebuilt from the individual uses. A line
// that is not UTF-8 is read as Latin-1: histories hold whatever was typed,
// in whatever encoding the terminal had.
//
// Big histories: the file's bytes are referred to, not copied, and the work
// per line is a hash look-up; only distinct commands are masked.
#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_map>

#include "base/text.hpp"
#include "readers/internal.hpp"

namespace qb::readers {

namespace {

// A command longer than this is pasted data, not a command to keep.
constexpr size_t kMaxHistoryCommand = 16 * 1024;
// The part of the file in which a NUL byte means it is not a history at all.
constexpr size_t kBinaryProbe = 8192;
constexpr double kHalfLifeMillis = 1.2096e9;

struct Use {
  std::string_view text;
  int64_t line = 0;
  std::optional<int64_t> seconds;
};

struct Agg {
  int64_t count = 0;
  int64_t line = 0;     // first seen
  int64_t lastPos = 0;  // order of the last use in the file
  std::optional<int64_t> lastMs;
  double score = 0;  // frecency as of lastMs
};

// Adds one use at ms (weight 1) to a score held as of a's last use.
void addUse(Agg& a, std::optional<int64_t> ms) {
  if (!ms) {
    a.score += 1;
    return;
  }
  if (!a.lastMs) {
    a.score = a.score + 1;
    a.lastMs = ms;
  } else if (*ms >= *a.lastMs) {
    a.score = a.score * std::pow(0.5, static_cast<double>(*ms - *a.lastMs) / kHalfLifeMillis) + 1;
    a.lastMs = ms;
  } else {
    a.score += std::pow(0.5, static_cast<double>(*a.lastMs - *ms) / kHalfLifeMillis);
  }
}

void merge(Agg& into, const Agg& from) {
  into.line = std::min(into.line, from.line);
  into.lastPos = std::max(into.lastPos, from.lastPos);
  into.count += from.count;
  if (from.lastMs && into.lastMs) {
    int64_t last = std::max(*from.lastMs, *into.lastMs);
    into.score = into.score * std::pow(0.5, static_cast<double>(last - *into.lastMs) / kHalfLifeMillis) +
                 from.score * std::pow(0.5, static_cast<double>(last - *from.lastMs) / kHalfLifeMillis);
    into.lastMs = last;
  } else {
    into.score += from.score;
    if (from.lastMs) into.lastMs = from.lastMs;
  }
}

std::string_view firstWord(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_first_of(" \t\n;|&", b);
  return s.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<int64_t> secondsOf(std::string_view s) {
  if (!allDigits(s) || s.size() > 12) return std::nullopt;
  return ParseInt64(s);
}

// zsh writes bytes 0x83 and up (and its own special bytes) as 0x83
// followed by the byte xor 0x20.
std::string unmetafy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) == 0x83 && i + 1 < s.size()) {
      out += static_cast<char>(static_cast<unsigned char>(s[++i]) ^ 0x20);
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string fromLatin1(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 4);
  for (unsigned char c : s) AppendUTF8(out, c);
  return out;
}

// fish escapes a backslash as "\\" and a line break as "\n".
std::string fishUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == 'n')) {
      out += s[i + 1] == 'n' ? '\n' : '\\';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

class HistoryReader {
 public:
  HistoryReader(std::string_view format, const ReadOptions& o, PlanBuilder& b)
      : format_(format), o_(o), b_(b) {
    for (const std::string& t : o.trivial) trivial_.push_back(t);
  }

  Status Read(std::string_view bytes) {
    if (size_t nul = bytes.substr(0, kBinaryProbe).find('\0'); nul != std::string_view::npos) {
      size_t lineStart = bytes.rfind('\n', nul);
      lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
      int64_t line = std::count(bytes.begin(), bytes.begin() + static_cast<long>(nul), '\n') + 1;
      return std::unexpected(At(line, ColumnOf(bytes.substr(lineStart), nul - lineStart),
                                "binary data: this is not a text file"));
    }
    if (format_ == kFormatZsh && bytes.find('\x83') != std::string_view::npos) {
      arena_.push_back(unmetafy(bytes));
      bytes = arena_.back();
    }
    if (format_ == kFormatFish)
      readFish(bytes);
    else if (format_ == kFormatZsh)
      readZsh(bytes);
    else
      readBash(bytes);
    if (latin1_ > 0)
      b_.Warn(std::to_string(latin1_) + " line(s) were not valid UTF-8 and were read as Latin-1");
    finish();
    return {};
  }

 private:
  // The line as UTF-8: itself, or its Latin-1 reading kept in the arena.
  std::string_view text(std::string_view line) {
    if (ValidUTF8(line)) return line;
    ++latin1_;
    arena_.push_back(fromLatin1(line));
    return arena_.back();
  }

  std::string_view joined(std::string_view a, std::string_view b) {
    arena_.push_back(std::string(a) + "\n" + std::string(b));
    return arena_.back();
  }

  void readBash(std::string_view bytes) {
    Lines lines(bytes);
    std::string_view line;
    std::optional<Use> cur;
    std::optional<int64_t> stamp;
    bool stamped = false;  // the open command follows a timestamp line
    while (lines.Next(line)) {
      if (line.size() >= 2 && line[0] == '#' && allDigits(line.substr(1))) {
        if (cur) use(*cur);
        cur.reset();
        stamp = secondsOf(line.substr(1));
        stamped = true;
        continue;
      }
      std::string_view t = text(line);
      if (cur && stamped) {
        // With timestamps, the lines up to the next one are one command.
        cur->text = joined(cur->text, t);
        continue;
      }
      if (cur) use(*cur);
      cur = Use{t, lines.Number(), stamped ? stamp : std::nullopt};
    }
    if (cur) use(*cur);
  }

  void readZsh(std::string_view bytes) {
    Lines lines(bytes);
    std::string_view line;
    std::optional<Use> cur;
    std::string pending;  // a command continued over lines
    bool continuing = false;
    while (lines.Next(line)) {
      std::string_view t = text(line);
      if (continuing) {
        pending += '\n';
        pending += t;
      } else {
        cur = Use{t, lines.Number(), std::nullopt};
        if (t.starts_with(": ")) {
          size_t colon = t.find(':', 2), semi = t.find(';', 2);
          if (colon != std::string_view::npos && semi != std::string_view::npos && colon < semi) {
            cur->seconds = secondsOf(t.substr(2, colon - 2));
            cur->text = t.substr(semi + 1);
          }
        }
        pending.assign(cur->text);
      }
      continuing = !pending.empty() && pending.back() == '\\';
      if (continuing) {
        pending.pop_back();
        continue;
      }
      if (pending.size() == cur->text.size()) {
        use(*cur);
      } else {
        arena_.push_back(std::move(pending));
        cur->text = arena_.back();
        use(*cur);
      }
      pending.clear();
    }
    if (continuing && cur) {
      arena_.push_back(std::move(pending));
      cur->text = arena_.back();
      use(*cur);
    }
  }

  void readFish(std::string_view bytes) {
    Lines lines(bytes);
    std::string_view line;
    std::optional<Use> cur;
    while (lines.Next(line)) {
      if (line.starts_with("- cmd: ")) {
        if (cur) use(*cur);
        std::string_view raw = text(line.substr(7));
        if (raw.find('\\') != std::string_view::npos) {
          arena_.push_back(fishUnescape(raw));
          raw = arena_.back();
        }
        cur = Use{raw, lines.Number(), std::nullopt};
      } else if (cur && line.starts_with("  when: ")) {
        cur->seconds = secondsOf(line.substr(8));
      }
    }
    if (cur) use(*cur);
  }

  void use(const Use& u) {
    ++pos_;
    std::string_view t = u.text;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    if (t.empty()) return;
    std::optional<int64_t> ms;
    if (u.seconds) ms = *u.seconds * 1000;
    if (t.size() > kMaxHistoryCommand) {
      b_.Skip(u.line, t.substr(0, 200), "longer than 16 KiB");
      return;
    }
    if (t.find('\0') != std::string_view::npos) {
      b_.Skip(u.line, {}, "contains binary data");
      return;
    }
    std::string_view word = firstWord(t);
    bool isTrivial = std::find(trivial_.begin(), trivial_.end(), word) != trivial_.end();
    Agg& a = (isTrivial ? trivialUses_ : uses_)[t];
    if (a.count == 0) a.line = u.line;
    ++a.count;
    a.lastPos = pos_;
    addUse(a, ms);
  }

  void finish() {
    std::vector<std::pair<std::string_view, const Agg*>> trivial;
    for (const auto& [t, a] : trivialUses_) trivial.emplace_back(t, &a);
    std::sort(trivial.begin(), trivial.end(),
              [](const auto& x, const auto& y) { return x.second->line < y.second->line; });
    for (const auto& [t, ap] : trivial) {
      const Agg& a = *ap;
      b_.Skip(a.line, t,
              "trivial command (" + std::string(firstWord(t)) + "), used " + std::to_string(a.count) +
                  " time(s)");
    }
    // Secrets are masked once per distinct command; commands that differ
    // only in a secret become one.
    struct Kept {
      std::string text;
      std::vector<MaskedSecret> masked;
      Agg agg;
    };
    std::vector<Kept> kept;
    kept.reserve(uses_.size());
    std::unordered_map<std::string_view, size_t> byMasked;
    std::vector<std::pair<std::string_view, const Agg*>> order;
    order.reserve(uses_.size());
    for (const auto& [t, a] : uses_) order.emplace_back(t, &a);
    std::sort(order.begin(), order.end(),
              [](const auto& x, const auto& y) { return x.second->line < y.second->line; });
    std::deque<std::string> maskedTexts;
    for (const auto& [t, a] : order) {
      std::vector<MaskedSecret> masked;
      std::string m = MaskSecrets(t, masked);
      std::string_view key = t;
      if (!masked.empty()) {
        maskedTexts.push_back(std::move(m));
        key = maskedTexts.back();
      }
      auto [it, fresh] = byMasked.try_emplace(key, kept.size());
      if (fresh)
        kept.push_back({std::string(key), std::move(masked), *a});
      else
        merge(kept[it->second].agg, *a);
    }
    std::sort(kept.begin(), kept.end(), [](const Kept& x, const Kept& y) {
      if (x.agg.count != y.agg.count) return x.agg.count > y.agg.count;
      int64_t lx = x.agg.lastMs.value_or(INT64_MIN), ly = y.agg.lastMs.value_or(INT64_MIN);
      if (lx != ly) return lx > ly;
      return x.agg.lastPos > y.agg.lastPos;
    });
    size_t n = kept.size();
    if (o_.top > 0 && static_cast<size_t>(o_.top) < n) {
      b_.Warn(std::to_string(n - static_cast<size_t>(o_.top)) + " less used command(s) left out (the " +
              std::to_string(o_.top) + " most used are kept)");
      n = static_cast<size_t>(o_.top);
    }
    for (size_t i = 0; i < n; ++i) {
      Kept& k = kept[i];
      RawCommand c;
      c.text = std::move(k.text);
      c.line = k.agg.line;
      c.shell = std::string(format_);
      c.tags = {std::string(kHistoryTag)};
      c.uses = k.agg.count;
      c.lastUsedMs = k.agg.lastMs;
      c.frecency = k.agg.lastMs ? k.agg.score : 0;
      b_.AddMasked(std::move(c), std::move(k.masked));
    }
  }

  std::string_view format_;
  const ReadOptions& o_;
  PlanBuilder& b_;
  std::vector<std::string_view> trivial_;
  std::deque<std::string> arena_;
  std::unordered_map<std::string_view, Agg> uses_;
  std::unordered_map<std::string_view, Agg> trivialUses_;
  int64_t pos_ = 0;
  int64_t latin1_ = 0;
};

}  // namespace

Status ReadHistory(std::string_view format, std::string_view bytes, const ReadOptions& o, PlanBuilder& b) {
  return HistoryReader(format, o, b).Read(bytes);
}

}  // namespace qb::readers
