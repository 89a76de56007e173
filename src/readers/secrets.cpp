// Secrets in imported commands become secret placeholders. The rules run one
// after the other over the text, each on what the one before left, so a value
// replaced by one rule is a placeholder for the next and is not found twice.
// A value that is already a placeholder ({pass}, from a snippet parameter)
// becomes a secret one and loses any default, which would hold the secret.
#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "placeholder/placeholder.hpp"
#include "readers/readers.hpp"

namespace qb {

namespace {

bool isKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}
bool isSpace(char c) { return c == ' ' || c == '\t'; }
bool isWordEnd(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '&' || c == ';' ||
         c == '|' || c == ')' || c == '<' || c == '>' || c == '`' || c == ',';
}

// A key as a placeholder name: lower case, other characters as '_', no
// leading dashes or underscores; "secret" when nothing is left.
std::string nameOf(std::string_view key) {
  std::string n;
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) c = '_';
    if (c == '_' && (n.empty() || n.back() == '_')) continue;
    n += c;
  }
  while (!n.empty() && n.back() == '_') n.pop_back();
  if (n.empty()) return "secret";
  if (n[0] >= '0' && n[0] <= '9') n.insert(n.begin(), '_');
  return n;
}

// Keys whose value is a secret: they name a password, token or key. Keys
// that name something about the secret (its file, its length, its URL) do
// not.
bool secretKey(std::string_view rawKey) {
  std::string k = nameOf(rawKey);
  static constexpr std::array kWords = {"password",   "passwd",      "passphrase",  "secret",      "token",
                                        "apikey",     "api_key",     "access_key",  "private_key", "auth_key",
                                        "credential", "signing_key", "session_key", "client_key"};
  bool hit = false;
  for (const char* w : kWords)
    if (k.find(w) != std::string::npos) hit = true;
  if (!hit) return false;
  size_t us = k.rfind('_');
  std::string_view last = us == std::string::npos ? std::string_view(k) : std::string_view(k).substr(us + 1);
  static constexpr std::array kNotSecret = {
      "file",     "path",  "dir",    "url",     "uri",      "name",   "id",     "type",     "ttl",
      "length",   "len",   "cmd",    "command", "prompt",   "env",    "var",    "expires",  "expiry",
      "endpoint", "field", "header", "stdin",   "count",    "limit",  "policy", "min",      "max",
      "lifetime", "size",  "store",  "helper",  "location", "format", "mode",   "file_path"};
  for (const char* w : kNotSecret)
    if (last == w) return false;
  return true;
}

// A value to mask: not empty, not a reference to one held elsewhere ($VAR,
// $(cmd)), not a placeholder that is already secret.
enum class ValueKind { Skip, Plain, Placeholder };

class Masker {
 public:
  explicit Masker(std::vector<MaskedSecret>& found) : found_(found) {}

  // The placeholder that replaces value (found under the given key name by
  // rule), or nullopt when the value is not to be masked.
  std::optional<std::string> replacement(std::string_view value, std::string_view name,
                                         std::string_view rule) {
    if (value.empty() || value[0] == '$') return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c == '*' || c == 'x' || c == 'X'; }))
      return std::nullopt;
    auto ph = ParsePlaceholders(value);
    if (ph.size() == 1 && ph[0].Spans.size() == 1 && ph[0].Spans[0].Start == 0 &&
        ph[0].Spans[0].End == static_cast<int64_t>(value.size())) {
      if (ph[0].IsSecret) return std::nullopt;
      note(ph[0].Name, rule);
      return "{" + ph[0].Name + ":secret}";
    }
    if (auto it = byValue_.find(std::string(value)); it != byValue_.end())
      return "{" + it->second + ":secret}";
    std::string n(name);
    for (int i = 2; taken(n); ++i) n = std::string(name) + "_" + std::to_string(i);
    byValue_.emplace(std::string(value), n);
    note(n, rule);
    return "{" + n + ":secret}";
  }

 private:
  bool taken(const std::string& n) const {
    return std::any_of(found_.begin(), found_.end(), [&](const MaskedSecret& m) { return m.name == n; }) ||
           std::any_of(byValue_.begin(), byValue_.end(), [&](const auto& p) { return p.second == n; });
  }
  void note(const std::string& n, std::string_view rule) {
    for (const MaskedSecret& m : found_)
      if (m.name == n && m.rule == rule) return;
    found_.push_back({n, std::string(rule)});
  }
  std::vector<MaskedSecret>& found_;
  std::unordered_map<std::string, std::string> byValue_;
};

// The value starting at i: a quoted string (without its quotes), or a run up
// to the end of the word. Returns [start, end) of the value itself.
std::pair<size_t, size_t> valueAt(std::string_view t, size_t i) {
  if (i < t.size() && (t[i] == '"' || t[i] == '\'')) {
    size_t close = t.find(t[i], i + 1);
    if (close == std::string_view::npos) close = t.size();
    return {i + 1, close};
  }
  size_t e = i;
  while (e < t.size() && !isWordEnd(t[e])) ++e;
  return {i, e};
}

// A rule finds values to mask: it calls emit(start, end, name, rule) for each
// in text order, without overlaps.
using Emit = std::function<void(size_t, size_t, std::string_view, std::string_view)>;

std::string apply(std::string_view t, Masker& m,
                  const std::function<void(std::string_view, const Emit&)>& rule) {
  // What an earlier rule (or the file) made a placeholder is not looked into
  // again: only a value that is a whole placeholder is taken, to make it
  // secret.
  std::vector<std::pair<size_t, size_t>> held;
  if (t.find('{') != std::string_view::npos)
    for (const ParsedPlaceholder& p : ParsePlaceholders(t))
      for (const SpanRange& r : p.Spans) held.emplace_back(r.Start, r.End);
  std::string out;
  size_t done = 0;
  rule(t, [&](size_t s, size_t e, std::string_view name, std::string_view why) {
    if (s < done || e <= s) return;
    for (auto [hs, he] : held)
      if (s < he && e > hs && !(s <= hs && e >= he)) return;
    auto rep = m.replacement(t.substr(s, e - s), name, why);
    if (!rep) return;
    out.append(t.substr(done, s - done));
    out += *rep;
    done = e;
  });
  if (done == 0) return std::string(t);
  out.append(t.substr(done));
  return out;
}

// -----BEGIN ... PRIVATE KEY----- through its END line, as one secret.
void privateKeys(std::string_view t, const Emit& emit) {
  size_t i = 0;
  while ((i = t.find("-----BEGIN ", i)) != std::string_view::npos) {
    size_t head = t.find("-----", i + 11);
    if (head == std::string_view::npos) return;
    std::string_view label = t.substr(i + 11, head - i - 11);
    if (!label.ends_with("PRIVATE KEY")) {
      i = head;
      continue;
    }
    size_t end = t.find("-----END ", head + 5);
    end = end == std::string_view::npos ? t.size() : t.find("-----", end + 9);
    end = end == std::string_view::npos ? t.size() : end + 5;
    emit(i, end, "private_key", "private key block");
    i = end;
  }
}

// Authorization: <scheme> <credentials>, in any letter case.
void authHeaders(std::string_view t, const Emit& emit) {
  std::string lower(t);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t i = 0;
  while ((i = lower.find("authorization:", i)) != std::string::npos) {
    size_t v = i + 14;
    while (v < t.size() && isSpace(t[v])) ++v;
    std::string_view name = "authorization";
    std::string_view rule = "Authorization header";
    for (auto [scheme, n] : {std::pair{"bearer ", "token"}, {"token ", "token"}, {"basic ", "credentials"}}) {
      if (lower.compare(v, std::char_traits<char>::length(scheme), scheme) == 0) {
        v += std::char_traits<char>::length(scheme);
        while (v < t.size() && isSpace(t[v])) ++v;
        name = n;
        rule = n == std::string_view("token") ? "Authorization: Bearer/Token" : "Authorization: Basic";
        break;
      }
    }
    auto [s, e] = valueAt(t, v);
    if (t.substr(s).starts_with("\"") || t.substr(s).starts_with("'")) ++s;
    emit(s, e, name, rule);
    i = std::max(e, i + 14);
  }
}

// scheme://user:password@host, and curl's -u/--user user:password.
void userinfo(std::string_view t, const Emit& emit) {
  std::vector<std::tuple<size_t, size_t>> spans;
  for (size_t i = 0; (i = t.find("://", i)) != std::string_view::npos; i += 3) {
    size_t s = i + 3, e = s;
    while (e < t.size() && !isWordEnd(t[e]) && t[e] != '/' && t[e] != '@' && t[e] != '?' && t[e] != '#') ++e;
    if (e >= t.size() || t[e] != '@') continue;
    size_t colon = t.substr(s, e - s).find(':');
    if (colon != std::string_view::npos) spans.emplace_back(s + colon + 1, e);
  }
  bool curl = t.find("curl") != std::string_view::npos;
  for (std::string_view flag : {std::string_view(" -u "), std::string_view(" --user ")}) {
    if (!curl) break;
    for (size_t i = 0; (i = t.find(flag, i)) != std::string_view::npos; i += flag.size()) {
      size_t v = i + flag.size();
      while (v < t.size() && isSpace(t[v])) ++v;
      auto [s, e] = valueAt(t, v);
      size_t colon = t.substr(s, e - s).find(':');
      if (colon != std::string_view::npos) spans.emplace_back(s + colon + 1, e);
    }
  }
  std::sort(spans.begin(), spans.end());
  for (auto [s, e] : spans) emit(s, e, "password", "password in user:password");
}

// mysql-like tools take the password glued to -p; sshpass takes it after -p.
void shortPasswordFlags(std::string_view t, const Emit& emit) {
  static constexpr std::array kTools = {"mysql",         "mysqldump",    "mysqladmin",    "mysqlimport",
                                        "mysqlshow",     "mysqlcheck",   "mysqlpump",     "mysqlslap",
                                        "mariadb",       "mariadb-dump", "mariadb-admin", "mariadb-import",
                                        "mariadb-check", "mariadb-show"};
  // Words of one simple command at a time: a tool named earlier in it makes
  // a later -pX a password.
  size_t i = 0;
  bool mysqlLike = false, sshpass = false;
  while (i < t.size()) {
    while (i < t.size() && (isSpace(t[i]) || t[i] == '\n')) ++i;
    size_t s = i;
    while (i < t.size() && !isSpace(t[i]) && t[i] != '\n') ++i;
    std::string_view w = t.substr(s, i - s);
    if (w.empty()) continue;
    if (w == "|" || w == "||" || w == "&&" || w == ";" || w.ends_with(";")) {
      mysqlLike = sshpass = false;
      continue;
    }
    std::string_view base = w.substr(w.rfind('/') == std::string_view::npos ? 0 : w.rfind('/') + 1);
    for (const char* tool : kTools)
      if (base == tool) mysqlLike = true;
    if (base == "sshpass") sshpass = true;
    if (mysqlLike && w.size() > 2 && w.starts_with("-p")) {
      size_t v = s + 2;
      auto [vs, ve] = valueAt(t, v);
      emit(vs, ve, "password", "-p<password> of a MySQL-like client");
    } else if (sshpass && w == "-p") {
      size_t v = i;
      while (v < t.size() && isSpace(t[v])) ++v;
      auto [vs, ve] = valueAt(t, v);
      emit(vs, ve, "password", "sshpass -p");
      i = std::max(i, ve);
    }
  }
}

double entropy(std::string_view v) {
  std::array<int, 256> n{};
  for (unsigned char c : v) ++n[c];
  double h = 0;
  for (int k : n)
    if (k) {
      double p = static_cast<double>(k) / static_cast<double>(v.size());
      h -= p * std::log2(p);
    }
  return h;
}

// Long random-looking strings: 32 or more characters of the base64 and
// URL-safe alphabets, with upper and lower case letters and digits mixed, at
// least 4 bits of entropy per character. Hex digests and UUIDs (one case
// only) and paths do not pass.
constexpr size_t kMinRandomLength = 32;
constexpr double kMinEntropyBits = 4.0;
bool looksRandom(std::string_view v) {
  if (v.size() < kMinRandomLength || v[0] == '/' || v[0] == '.') return false;
  bool upper = false, lower = false, digit = false;
  for (char c : v) {
    if (c >= 'A' && c <= 'Z')
      upper = true;
    else if (c >= 'a' && c <= 'z')
      lower = true;
    else if (c >= '0' && c <= '9')
      digit = true;
    else if (c != '+' && c != '/' && c != '=' && c != '_' && c != '-')
      return false;
  }
  return upper && lower && digit && entropy(v) >= kMinEntropyBits;
}

// key=value and key: value (JSON "key": "value" too), and --flag value for
// flags named like a secret; values after = or : that look random whatever
// their key.
void keyValues(std::string_view t, const Emit& emit) {
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    bool sep = c == '=' || c == ':';
    if (!sep && !(c == ' ' && i >= 2 && t[i - 1] != ' ')) continue;
    // The key before the separator; a JSON key in double quotes too.
    size_t ke = i, ks;
    if (sep && ke >= 2 && t[ke - 1] == '"') {
      size_t open = t.rfind('"', ke - 2);
      if (open == std::string_view::npos) continue;
      ks = open + 1;
      --ke;
    } else {
      ks = ke;
      while (ks > 0 && isKeyChar(t[ks - 1])) --ks;
    }
    std::string_view key = t.substr(ks, ke - ks);
    if (c == ' ') {
      // --flag value: only flags, and only the secret-named ones.
      if (!key.starts_with("--") || !secretKey(key)) continue;
      size_t v = i;
      while (v < t.size() && isSpace(t[v])) ++v;
      if (v >= t.size() || t[v] == '-' || t[v] == '\n') continue;
      auto [s, e] = valueAt(t, v);
      emit(s, e, nameOf(key), "secret-named flag and its value");
      i = std::max(i, e);
      continue;
    }
    if (c == ':' && i + 2 < t.size() && t[i + 1] == '/' && t[i + 2] == '/') continue;  // a URL
    size_t v = i + 1;
    if (c == ':')
      while (v < t.size() && isSpace(t[v])) ++v;
    auto [s, e] = valueAt(t, v);
    std::string_view value = t.substr(s, e - s);
    if (!key.empty() && secretKey(key)) {
      emit(s, e, nameOf(key), std::string(c == '=' ? "secret-named key=value" : "secret-named key: value"));
      i = std::max(i, e);
    } else if (looksRandom(value)) {
      emit(s, e, key.empty() ? "secret" : nameOf(key), "random-looking string of 32+ characters");
      i = std::max(i, e);
    }
  }
}

}  // namespace

std::string MaskSecrets(std::string_view text, std::vector<MaskedSecret>& found) {
  // Nearly every command has none of these marks; those pass untouched.
  if (text.find_first_of("=:-") == std::string_view::npos) return std::string(text);
  Masker m(found);
  std::string t = apply(text, m, privateKeys);
  t = apply(t, m, authHeaders);
  t = apply(t, m, userinfo);
  t = apply(t, m, shortPasswordFlags);
  t = apply(t, m, keyValues);
  return t;
}

}  // namespace qb
