// Cheat sheets (".cheat"): "% tag, tag" starts a section and sets its tags,
// "# text" titles the next command, "; text" is a comment, "$ name: command"
// tells where the values of <name> come from, "@ tags" pulls in another
// section's suggestions (not followed here), and every other line is a
// command, continued over lines that end with a backslash.
//
// A suggestion line is never run. When its command only prints a fixed list
// (echo or printf, optionally split by tr), that list becomes the
// placeholder's choices; any other command is kept as a note.
#include <algorithm>

#include "base/text.hpp"
#include "readers/internal.hpp"

namespace qb::readers {

namespace {

struct Suggestion {
  std::string name;
  std::string command;
  int64_t line = 0;
};

struct Pending {
  RawCommand cmd;
  std::string raw;  // with its <name> parameters
};

// The words of a short shell command, quotes removed; nullopt when it holds
// anything a fixed list cannot: expansions, substitutions, globbing.
std::optional<std::vector<std::string>> plainWords(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) break;
    std::string w;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') {
      char c = s[i];
      if (c == '\'') {
        size_t close = s.find('\'', i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        w.append(s.substr(i + 1, close - i - 1));
        i = close + 1;
      } else if (c == '"') {
        size_t close = s.find('"', i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view inner = s.substr(i + 1, close - i - 1);
        if (inner.find_first_of("$`") != std::string_view::npos) return std::nullopt;
        w.append(inner);
        i = close + 1;
      } else if (std::string_view("$`*?[]{}()<>|;&~").find(c) != std::string_view::npos) {
        return std::nullopt;
      } else {
        w += c;
        ++i;
      }
    }
    out.push_back(std::move(w));
  }
  return out;
}

// "\n" (and "\t") escapes as echo -e and printf read them.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'n' || s[i + 1] == 't')) {
      out += s[i + 1] == 'n' ? '\n' : '\t';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// What a command made only of echo and printf prints; nullopt otherwise.
std::optional<std::string> printedText(std::string_view cmd) {
  std::string out;
  size_t i = 0;
  while (i <= cmd.size()) {
    size_t sep = cmd.find(';', i);
    size_t amp = cmd.find("&&", i);
    size_t end = std::min(sep, amp);
    std::string_view part = cmd.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    auto words = plainWords(part);
    if (!words) return std::nullopt;
    if (!words->empty()) {
      const std::string& prog = (*words)[0];
      if (prog == "echo") {
        bool escapes = false, newline = true;
        size_t k = 1;
        for (; k < words->size() && (*words)[k].starts_with("-") && (*words)[k].size() > 1; ++k) {
          const std::string& f = (*words)[k];
          if (f.find_first_not_of("-enE") != std::string::npos) break;
          if (f.find('e') != std::string::npos) escapes = true;
          if (f.find('n') != std::string::npos) newline = false;
        }
        std::string line;
        for (; k < words->size(); ++k) line += (line.empty() ? "" : " ") + (*words)[k];
        out += escapes ? unescape(line) : line;
        if (newline) out += '\n';
      } else if (prog == "printf" && words->size() == 2 && (*words)[1].find('%') == std::string::npos) {
        out += unescape((*words)[1]);
      } else {
        return std::nullopt;
      }
    }
    if (end == std::string_view::npos) break;
    i = end + (end == amp ? 2 : 1);
  }
  return out;
}

// The fixed choices a suggestion command stands for, or nullopt when its
// values come from running it.
std::optional<std::vector<std::string>> staticChoices(std::string_view cmd) {
  // Anything after " --- " tunes the picker that shows the values; it adds
  // none.
  if (size_t opts = cmd.find(" --- "); opts != std::string_view::npos) cmd = cmd.substr(0, opts);
  std::string_view trimmed = cmd;
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
  bool splitSpaces = false;
  for (std::string_view tr : {"| tr ' ' '\\n'", "| tr \" \" \"\\n\"", "| tr ' ' \"\\n\""}) {
    if (size_t at = trimmed.rfind(tr); at != std::string_view::npos && at + tr.size() == trimmed.size()) {
      trimmed = trimmed.substr(0, at);
      splitSpaces = true;
      break;
    }
  }
  auto printed = printedText(trimmed);
  if (!printed) return std::nullopt;
  std::vector<std::string> out;
  std::string cur;
  for (char c : *printed + "\n") {
    if (c == '\n' || (splitSpaces && c == ' ')) {
      std::string v = TrimSpace(cur);
      if (!v.empty() && std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

class CheatReader {
 public:
  explicit CheatReader(PlanBuilder& b) : b_(b) {}

  Status Read(std::string_view bytes) {
    if (Status ok = CheckText(bytes); !ok) return ok;
    Lines lines(bytes);
    std::string_view line;
    while (lines.Next(line)) {
      int64_t n = lines.Number();
      if (cont_) {
        cont_->raw += "\n";
        cont_->raw += line;
        if (!continues(line)) finishCommand();
        continue;
      }
      std::string_view s = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
      if (s.empty()) continue;
      switch (s[0]) {
        case '%':
          endSection();
          tags_.clear();
          for (std::string_view t : split(s.substr(1), ','))
            if (std::string v = TrimSpace(t); !v.empty()) tags_.push_back(v);
          break;
        case '#':
          title_ = TrimSpace(s.substr(1));
          break;
        case ';':
          break;
        case '@':
          b_.Skip(n, s, "\"@\" lines pull in another cheat sheet's suggestions; they are not followed");
          break;
        case '$': {
          size_t colon = s.find(':');
          std::string name =
              colon == std::string_view::npos ? std::string() : TrimSpace(s.substr(1, colon - 1));
          if (colon == std::string_view::npos || name.empty())
            return std::unexpected(At(n, ColumnOf(line, line.size() - s.size()) + 1,
                                      "a suggestion line needs a name: \"$ name: command\""));
          suggestions_.push_back({PlaceholderName(name), TrimSpace(s.substr(colon + 1)), n});
          break;
        }
        default: {
          Pending p;
          p.cmd.line = n;
          p.cmd.title = std::move(title_);
          title_.clear();
          p.raw = std::string(line);
          cont_ = std::move(p);
          if (!continues(line)) finishCommand();
        }
      }
    }
    if (cont_)
      return std::unexpected(
          At(cont_->cmd.line, 1, "the command's last line ends with \"\\\", but the file ends"));
    endSection();
    return {};
  }

 private:
  static bool continues(std::string_view line) { return !line.empty() && line.back() == '\\'; }

  static std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t i = 0;
    for (size_t k; (k = s.find(sep, i)) != std::string_view::npos; i = k + 1)
      out.push_back(s.substr(i, k - i));
    out.push_back(s.substr(i));
    return out;
  }

  void finishCommand() {
    section_.push_back(std::move(*cont_));
    cont_.reset();
  }

  // A section's suggestions are known only at its end, so its commands are
  // added then.
  void endSection() {
    std::vector<Param> params;
    std::vector<std::pair<std::string, std::string>> sourced;  // name, command
    for (const Suggestion& s : suggestions_) {
      if (auto choices = staticChoices(s.command))
        params.push_back({s.name, {}, std::move(*choices)});
      else
        sourced.emplace_back(s.name, s.command);
    }
    for (Pending& p : section_) {
      std::string notes;
      p.cmd.text = ConvertAngleParams(p.raw, false, notes, params);
      for (const std::string& name : AngleParamNames(p.raw))
        for (const auto& [n, cmd] : sourced)
          if (n == name) notes += (notes.empty() ? "" : "\n") + ("{" + n + "} values came from: " + cmd);
      p.cmd.notes = std::move(notes);
      p.cmd.tags = tags_;
      b_.Add(std::move(p.cmd));
    }
    section_.clear();
    suggestions_.clear();
  }

  PlanBuilder& b_;
  std::vector<std::string> tags_;
  std::string title_;
  std::optional<Pending> cont_;
  std::vector<Pending> section_;
  std::vector<Suggestion> suggestions_;
};

}  // namespace

Status ReadCheat(std::string_view bytes, PlanBuilder& b) { return CheatReader(b).Read(bytes); }

}  // namespace qb::readers
