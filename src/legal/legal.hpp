// The legal and information documents: the shared clause registry, the six
// built-in Markdown documents assembled from it at start-up, their SHA-256
// fingerprints, the scan for unfilled bracketed placeholders, the data of the
// wording check, and the replies the document endpoints send.
//
// Everything is built once, on first use, and never changes afterwards, so the
// references handed out stay valid for the life of the process and may be
// read from any thread without a lock. Start-up touches LoadError() first,
// which builds it all before any request can arrive.
#pragma once
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"

namespace qb {

// Generated at build time from src/legal/docs/*.md: file name -> bytes.
const std::vector<std::pair<std::string_view, std::string_view>>& embeddedDocs();

namespace legal {

// "L-" and two decimal digits, e.g. "L-04".
using ClauseID = std::string;

struct Clause {
  ClauseID ID;
  std::string Name;
  std::string Text;                // paragraphs separated by blank lines
  std::vector<std::string> Where;  // document ids and "ui:" keys of the page
};

struct Doc {
  std::string ID;
  std::string Title;
  std::string Version;
  Timestamp Effective;            // midnight UTC
  std::string Markdown;           // markers replaced by clause texts
  std::vector<ClauseID> Clauses;  // distinct, sorted
  std::string SHA256;             // of Markdown, 64 lower-case hex digits

  // The fingerprint users see: the first 12 hex digits.
  std::string Short() const;
};

// One row of the document list.
struct DocMeta {
  std::string id;
  std::string title;
  std::string file;
  std::string version;
  std::string effective;  // YYYY-MM-DD
};

using ClauseRegistry = std::map<ClauseID, Clause, std::less<>>;
using FileSet = std::vector<std::pair<std::string_view, std::string_view>>;

// ----------------------------------------------------------- built-in data ---

const std::vector<DocMeta>& DocList();    // fixed order of every list
const std::vector<Clause>& Clauses();     // registry order
const ClauseRegistry& Registry();         // id -> clause
const std::vector<Doc>& Docs();           // assembled, in DocList order
const Doc* DocByID(std::string_view id);  // exact id; nullptr if unknown
// The first assembly failure, if any. Documents assembled before it stay in
// Docs(); start-up must refuse to run when this is set.
const std::optional<Error>& LoadError();
// Text of a clause, empty when the registry has no such id.
std::string_view ClauseText(std::string_view id);

// The publisher line shown by the page (the version beside it is
// AppVersion() of base/version.hpp).
inline constexpr std::string_view kPublisher = "the quillbox authors";

// ------------------------------------------------------------- assembly ---

struct Substituted {
  std::string text;
  std::vector<ClauseID> used;  // distinct, ascending
};

// Replaces every {{L-nn}} marker whose id is in the registry by the clause
// text, in one left-to-right pass (clause texts are not scanned again). Fails
// with "unknown clause marker(s): ..." when a marker names an unknown id.
Result<Substituted> substitute(std::string_view text, const ClauseRegistry& reg);
Result<Substituted> substitute(std::string_view text);  // the built-in registry

ClauseRegistry BuildRegistry(std::span<const Clause> clauses);

struct Assembly {
  std::vector<Doc> docs;
  std::optional<Error> loadErr;
};
// Assembles the listed documents from files (looked up by file name) in list
// order, stopping at the first failure.
Assembly Assemble(std::span<const DocMeta> list, const FileSet& files, const ClauseRegistry& reg);

// Distinct bracketed upper-case labels such as "[CONTACT]" left in the
// documents and in every clause text (used or not), sorted. Third-party
// licence texts, which are reproduced verbatim between kVerbatimBegin and
// kVerbatimEnd lines, are not ours to fill and are skipped.
std::vector<std::string> RemainingPlaceholders();
std::vector<std::string> FindPlaceholders(std::span<const Doc> docs, std::span<const Clause> clauses);

inline constexpr std::string_view kVerbatimBegin = "--- begin licence text ---";
inline constexpr std::string_view kVerbatimEnd = "--- end licence text ---";
// text with every verbatim region (its delimiter lines included) blanked out
// to spaces, so offsets into the result are offsets into text. A begin line
// without an end blanks to the end of the text.
std::string WithoutVerbatim(std::string_view text);

// ------------------------------------------------------------ wording ---

const std::vector<std::string>& BannedTerms();  // 23 terms
const std::vector<std::string>& Allowed();      // 13 phrases

struct WordingViolation {
  std::string term;     // the banned term that matched
  std::string found;    // the text as it appears
  std::string context;  // a few words around it
};
// Every occurrence of a banned term (case-insensitive, whole words) that does
// not lie inside an occurrence of an allowed phrase (case-sensitive, any run
// of white space between its words).
std::vector<WordingViolation> CheckWording(std::string_view text);

// ------------------------------------------------------------ replies ---

// Body of "/api/legal": {"appVersion","docs","inline","publisher","vaultPath"}.
std::string SummaryJSON(std::string_view vaultPath);
std::string SummaryJSON(std::span<const Doc> docs, std::span<const Clause> clauses,
                        std::string_view vaultPath);

// The page's clause texts by "ui:" key; a later clause wins a shared key.
std::map<std::string, std::string> InlineTexts(std::span<const Clause> clauses);

inline constexpr std::string_view kLegalPrefix = "/api/legal/";
inline constexpr std::string_view kPlainContentType = "text/plain; charset=utf-8";
inline constexpr std::string_view kNoSuchDocument = "no such document";

struct DocumentReply {
  bool plain = false;  // true: kPlainContentType, else JSON
  std::string body;
};
// The reply for a request path under kLegalPrefix ("about", "about.txt"), or
// nullopt when it names no document (404 with kNoSuchDocument).
std::optional<DocumentReply> DocumentFor(std::string_view path);
std::optional<DocumentReply> DocumentFor(std::string_view path, std::span<const Doc> docs);

std::string DocumentJSON(const Doc& d);
std::string DocumentText(const Doc& d);

}  // namespace legal
}  // namespace qb
