// Markdown cheat sheets in the common layout: "# tool", "> description"
// lines, then pairs of "- what it does:" and a line holding the command in
// backticks, whose parameters are written {{arg}}.
#include <algorithm>

#include "base/text.hpp"
#include "readers/internal.hpp"

namespace qb::readers {

namespace {

// {{arg}} as a placeholder named after the argument. {{[-a|--all]}} writes
// one option in two spellings; the long one is kept, as written text.
std::string convertArgs(std::string_view t, std::string& notes) {
  std::string out;
  std::vector<std::string> seen;
  size_t i = 0;
  while (i < t.size()) {
    size_t open = t.find("{{", i);
    if (open == std::string_view::npos) break;
    size_t close = t.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    out.append(t.substr(i, open - i));
    std::string_view arg = t.substr(open + 2, close - open - 2);
    if (arg.size() >= 2 && arg.front() == '[' && arg.back() == ']' &&
        arg.find('|') != std::string_view::npos) {
      out.append(arg.substr(arg.rfind('|') + 1, arg.size() - arg.rfind('|') - 2));
    } else {
      std::string name = PlaceholderName(arg);
      out += "{" + name + "}";
      if (name != arg && std::find(seen.begin(), seen.end(), name) == seen.end())
        notes += (notes.empty() ? "" : "\n") + ("{" + name + "}: " + std::string(arg));
      seen.push_back(name);
    }
    i = close + 2;
  }
  out.append(t.substr(i));
  return out;
}

}  // namespace

Status ReadMarkdown(std::string_view bytes, PlanBuilder& b) {
  if (Status ok = CheckText(bytes); !ok) return ok;
  Lines lines(bytes);
  std::string_view line;
  std::string tool, desc, what;
  int64_t whatLine = 0;
  auto dropPending = [&] {
    if (!what.empty()) b.Skip(whatLine, what, "a description without a command line after it");
    what.clear();
  };
  while (lines.Next(line)) {
    std::string s = TrimSpace(line);
    if (s.empty()) continue;
    if (s.starts_with("# ")) {
      dropPending();
      tool = TrimSpace(s.substr(2));
      desc.clear();
    } else if (s.starts_with(">")) {
      desc += (desc.empty() ? "" : "\n") + TrimSpace(s.substr(1));
    } else if (s.starts_with("- ")) {
      dropPending();
      what = TrimSpace(s.substr(2));
      if (what.ends_with(":")) what.pop_back();
      whatLine = lines.Number();
    } else if (s.size() >= 2 && s.front() == '`' && s.back() == '`') {
      std::string_view cmd = std::string_view(s).substr(1, s.size() - 2);
      RawCommand c;
      c.line = lines.Number();
      c.title = what.empty() ? std::string() : what;
      c.text = convertArgs(cmd, c.notes);
      c.desc = desc;
      if (!tool.empty()) c.tags.push_back(tool);
      what.clear();
      b.Add(std::move(c));
    }
  }
  dropPending();
  return {};
}

}  // namespace qb::readers
