// The bodies of the document endpoints. They know nothing of HTTP: the caller
// sends the summary with 200, a DocumentReply with 200 and its content type,
// and a missing reply as 404 "no such document".
#include "base/json.hpp"
#include "base/version.hpp"
#include "legal/legal.hpp"

namespace qb::legal {

namespace {

// One row of the summary's document list.
struct Entry {
  std::string ID, Title, Version, Effective, Short;
};

auto jsonFields(const Entry*) {
  return std::make_tuple(json::F("id", &Entry::ID), json::F("title", &Entry::Title),
                         json::F("version", &Entry::Version), json::F("effective", &Entry::Effective),
                         json::F("fingerprint", &Entry::Short));
}

constexpr std::string_view kTextSuffix = ".txt";

}  // namespace

std::map<std::string, std::string> InlineTexts(std::span<const Clause> clauses) {
  std::map<std::string, std::string> out;
  for (const auto& c : clauses)
    for (const auto& where : c.Where)
      if (where.size() > 2 && where.starts_with("ui:")) out[where] = c.Text;
  return out;
}

std::string SummaryJSON(std::span<const Doc> docs, std::span<const Clause> clauses,
                        std::string_view vaultPath) {
  std::vector<Entry> entries;  // written as [] when there are none
  entries.reserve(docs.size());
  for (const auto& d : docs)
    entries.push_back({d.ID, d.Title, d.Version, FormatDate(d.Effective), d.Short()});
  json::Obj o;
  o.Put("docs", entries);
  o.Put("inline", InlineTexts(clauses));
  o.Put("publisher", kPublisher);
  o.Put("appVersion", AppVersion());
  o.Put("vaultPath", vaultPath);
  // Only strings and lists of strings go in, so encoding cannot fail.
  return json::Encode(o).value_or("{}");
}

std::string SummaryJSON(std::string_view vaultPath) { return SummaryJSON(Docs(), Clauses(), vaultPath); }

std::string DocumentJSON(const Doc& d) {
  json::Obj o;
  o.Put("id", d.ID);
  o.Put("title", d.Title);
  o.Put("version", d.Version);
  o.Put("effective", FormatDate(d.Effective));
  o.Put("fingerprint", d.Short());
  o.Put("markdown", d.Markdown);
  return json::Encode(o).value_or("{}");
}

std::string DocumentText(const Doc& d) {
  std::string out;
  out.reserve(d.Markdown.size() + 128);
  out += d.Title;
  out += "\nVersion ";
  out += d.Version;
  out += ", effective ";
  out += FormatDate(d.Effective);
  out += "\nFingerprint ";
  out += d.Short();
  out += "\n\n";
  out += d.Markdown;
  out += "\n";
  return out;
}

std::optional<DocumentReply> DocumentFor(std::string_view path, std::span<const Doc> docs) {
  if (!path.starts_with(kLegalPrefix)) return std::nullopt;
  std::string_view id = path.substr(kLegalPrefix.size());
  bool plain = false;
  if (id.size() >= kTextSuffix.size() && id.ends_with(kTextSuffix)) {
    plain = true;
    id.remove_suffix(kTextSuffix.size());
  }
  for (const auto& d : docs) {
    if (d.ID == id) return DocumentReply{plain, plain ? DocumentText(d) : DocumentJSON(d)};
  }
  return std::nullopt;
}

std::optional<DocumentReply> DocumentFor(std::string_view path) { return DocumentFor(path, Docs()); }

}  // namespace qb::legal
