/*
 * Turns environment variables and command-line arguments into one filled Options, and prints the
 * matching usage text. A single table from defs() pairs each setting's name with a function that
 * shows its default and one that stores a parsed value, so ParseFlags and UsageText work from the
 * same list. ParseFlags fills the Options from the environment first and then lets flags overwrite
 * it, left to right. Errors are not thrown: they come back as text in the outcome, and parsing
 * stops at the first one. The word wrapper at the end is independent of the flags.
 */
#include "app/flags.hpp"

#include <charconv>
#include <cstdlib>
#include <functional>

#include "base/fs.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"

namespace qb {

namespace {

// The whole string must be a number: from_chars stops at the first foreign character, so for "80x"
// r.ptr falls short of the end and the result is empty. Overflow sets r.ec and is rejected too.
// from_chars does not accept a leading '+', hence its removal.
std::optional<int64_t> parseInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view body = s;
  if (body.front() == '+') body.remove_prefix(1);
  int64_t v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  if (r.ec != std::errc() || r.ptr != body.data() + body.size() || body.empty()) return std::nullopt;
  return v;
}

// Matches these exact spellings; "yes", "on" or "tRUE" give no value, which callers report as an
// error.
std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  return std::nullopt;
}

enum class Kind { Int, Text, Switch, Dur };

struct FlagDef {
  const char* name;
  Kind kind;
  const char* help;
  std::function<std::string(const Options&)> shown;            // default as shown in the usage
  std::function<std::string(Options&, std::string_view)> set;  // "" or the error reason
};

// The setter factories take a pointer to an Options member and return a function that writes it,
// so a new setting needs a field and one row here. A setter that returns a reason leaves its field
// as it was.
std::vector<FlagDef> defs() {
  auto intSetter = [](int64_t Options::*m) {
    return [m](Options& o, std::string_view v) -> std::string {
      auto i = parseInt(v);
      if (!i) return "not a whole number";
      o.*m = *i;
      return "";
    };
  };
  auto textSetter = [](std::string Options::*m) {
    return [m](Options& o, std::string_view v) -> std::string {
      o.*m = std::string(v);
      return "";
    };
  };
  auto durSetter = [](Duration Options::*m) {
    return [m](Options& o, std::string_view v) -> std::string {
      auto d = ParseDuration(v);
      if (!d) return d.error().message;
      o.*m = *d;
      return "";
    };
  };
  auto switchSetter = [](bool Options::*m) {
    return [m](Options& o, std::string_view v) -> std::string {
      auto b = parseBool(v);
      if (!b) return "not true or false";
      o.*m = *b;
      return "";
    };
  };
  auto q = [](const std::string& s) { return Quote(s); };
  return {
      {"port", Kind::Int, "listen port", [](const Options& o) { return std::to_string(o.port); },
       intSetter(&Options::port)},
      {"host", Kind::Text, "bind address", [q](const Options& o) { return q(o.host); },
       textSetter(&Options::host)},
      {"vault", Kind::Text, "vault file", [q](const Options& o) { return q(o.vault); },
       textSetter(&Options::vault)},
      {"seed", Kind::Text, "import this export file if the vault is empty",
       [q](const Options& o) { return o.seed.empty() ? std::string() : q(o.seed); },
       textSetter(&Options::seed)},
      {"no-browser", Kind::Switch, "do not open a browser on start",
       [](const Options&) { return std::string(); }, switchSetter(&Options::noBrowser)},
      {"exit-on-idle", Kind::Dur, "quit after this long with no browser in touch, e.g. 10m (0 = never)",
       [](const Options& o) { return FormatDuration(o.exitOnIdle); }, durSetter(&Options::exitOnIdle)},
      {"exit-on-close", Kind::Dur, "quit this long after the last tab closes (0 = never)",
       [](const Options& o) { return FormatDuration(o.exitOnClose); }, durSetter(&Options::exitOnClose)},
      {"env", Kind::Text, "dev or prod", [q](const Options& o) { return q(o.env); },
       textSetter(&Options::env)},
      {"share-port", Kind::Int, "port for network sharing when it is switched on",
       [](const Options& o) { return std::to_string(o.sharePort); }, intSetter(&Options::sharePort)},
      {"pin", Kind::Text, "fixed pairing PIN (default: random each run)",
       [q](const Options& o) { return o.pin.empty() ? std::string() : q(o.pin); }, textSetter(&Options::pin)},
      {"share", Kind::Switch, "switch network sharing on at startup",
       [](const Options&) { return std::string(); }, switchSetter(&Options::share)},
  };
}

Options envDefaults() {
  Options o;
  o.port = envInt("PORT", 7717);
  o.vault = defaultVaultPath();
  o.env = orEnv("QUILLBOX_ENV", "dev");
  o.sharePort = envInt("SHARE_PORT", 7718);
  // getenv gives null for an unset variable, and a std::string must not be built from null.
  const char* pin = std::getenv("PIN");
  o.pin = pin ? pin : "";
  return o;
}

}  // namespace

int64_t envInt(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  if (!v) return fallback;
  auto n = ParseInt64(v);
  // Unparsable text, 0 and negatives all fall back without a message, so PORT=0 yields 7717.
  return n && *n >= 1 ? *n : fallback;
}

std::string orEnv(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

// QUILLBOX_FILE wins, then the home directory: a home of /home/u gives
// /home/u/.quillbox/vault.json. With neither, the relative name resolves against the working
// directory.
std::string defaultVaultPath() {
  const char* f = std::getenv("QUILLBOX_FILE");
  if (f && *f) return f;
  if (auto home = HomeDir(); home && !home->empty())
    return JoinPath(JoinPath(*home, ".quillbox"), "vault.json");
  return "quillbox.json";
}

ParseOutcome ParseFlags(const std::vector<std::string>& args) {
  ParseOutcome out;
  out.opts = envDefaults();
  // Must outlive the loop body, because def points into it.
  auto table = defs();
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    // An empty argument, a lone "-" or any word without a dash ends the flags; it and everything
    // after it go to rest unparsed.
    if (a.size() < 2 || a[0] != '-') {
      out.rest.assign(args.begin() + static_cast<long>(i), args.end());
      break;
    }
    std::string_view name = a.substr(1);
    // One dash or two mean the same: -port and --port both leave "port".
    if (!name.empty() && name[0] == '-') {
      name.remove_prefix(1);
      if (name.empty()) {  // "--" ends the flags
        out.rest.assign(args.begin() + static_cast<long>(i) + 1, args.end());
        break;
      }
    }
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      out.error = "bad flag syntax: " + std::string(a);
      return out;
    }
    std::optional<std::string_view> value;
    // Splits at the first '=' only, so -seed=a=b has the value "a=b". An empty value, as in
    // -host=, still counts as given and does not consume the next argument.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Returns at once, so mistakes after -help go unreported, while one before it has already
    // ended the parse with an error.
    if (name == "h" || name == "help") {
      out.help = true;
      return out;
    }
    // Requests rather than settings: they take no value and end the program
    // once the whole command line has been read.
    if (name == "version" || name == "v") {
      auto on = value ? parseBool(*value) : std::optional<bool>(true);
      if (!on) {
        out.error = "invalid value " + Quote(std::string(*value)) + " for flag -" + std::string(name) +
                    ": not true or false";
        return out;
      }
      // Or-ing makes the requests sticky: a later -version=false does not cancel an earlier
      // -version. -v sets both fields.
      out.version = out.version || *on;
      out.buildInfo = out.buildInfo || (*on && name == "v");
      continue;
    }
    const FlagDef* def = nullptr;
    for (const auto& d : table)
      if (name == d.name) def = &d;
    if (!def) {
      out.error = "flag provided but not defined: -" + std::string(name);
      return out;
    }
    std::string v;
    if (value) {
      // A switch never takes the next argument: -share=false turns it off, but in "-share false"
      // the switch is on and "false" ends the flags.
      v = std::string(*value);
    } else if (def->kind == Kind::Switch) {
      v = "true";
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, so "-host -share" sets the host to
      // "-share".
      v = args[++i];
    } else {
      out.error = "flag needs an argument: -" + std::string(name);
      return out;
    }
    // Values are stored as they are met, so a repeated flag keeps the last one, and an error
    // return still carries the settings parsed before it.
    if (std::string why = def->set(out.opts, v); !why.empty()) {
      out.error = "invalid value " + Quote(v) + " for flag -" + std::string(name) + ": " + why;
      return out;
    }
  }
  return out;
}

std::string UsageText(const Options& d) {
  std::string s = "Usage: quillbox [flags]\n\nFlags:\n";
  for (const auto& f : defs()) {
    std::string head = "  -" + std::string(f.name);
    switch (f.kind) {
      case Kind::Int:
        head += " int";
        break;
      case Kind::Text:
        head += " text";
        break;
      case Kind::Dur:
        head += " duration";
        break;
      case Kind::Switch:
        break;
    }
    s += head + "\n        " + f.help;
    std::string shown = f.shown(d);
    // Empty defaults are left out, whether the row returns nothing, as switches do, or a quoted
    // empty string.
    if (!shown.empty() && shown != "\"\"") s += " (default " + shown + ")";
    s += "\n";
  }
  // These two are handled directly in ParseFlags and are not in the table, so their help is added
  // by hand.
  s += "  -version\n        print the version and exit\n";
  s += "  -v\n        print the version with the build's compiler and libraries, and exit\n";
  return s;
}

// Single line breaks inside a paragraph are not kept; a blank line separates paragraphs and
// survives as one.
std::string wrap(std::string_view text, size_t width, std::string_view indent) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t brk = text.find("\n\n", start);
    std::string_view para =
        text.substr(start, brk == std::string_view::npos ? std::string_view::npos : brk - start);
    std::string line(indent);
    for (std::string_view word : Fields(para)) {
      // The 1 is the joining space: at width 74 a line of 70 bytes takes a 3-byte word (74) but
      // not a 4-byte one (75). The first test keeps an overlong word whole on its own line instead
      // of emitting an empty line before it.
      if (line.size() > indent.size() && line.size() + word.size() + 1 > width) {
        lines.push_back(line);
        line = std::string(indent);
      }
      if (line.size() > indent.size()) line += ' ';
      line += word;
    }
    if (!IsBlank(line)) lines.push_back(line);
    // Adds the separator after every paragraph, including the last; the trailing newlines this
    // causes are trimmed at the end.
    lines.emplace_back();
    if (brk == std::string_view::npos) break;
    start = brk + 2;
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace qb
