/*
 * Exercises the legal module from its clause registry, through document assembly, to the JSON and
 * plain-text replies. A clause carries its text and the places it belongs in; substitute puts that
 * text where {{L-nn}} markers stand, Assemble does this for a list of source files and
 * fingerprints each result, and the reply functions render the finished documents. Some tests pin
 * the built-in texts, so an edit to a clause, date or section there needs a matching edit here.
 * Others pass small fixtures through the same functions to reach errors and edge cases.
 */
#include "legal/legal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <set>

#include "base/crypto.hpp"

namespace qb::legal {
namespace {

using Strings = std::vector<std::string>;

// Hands back a reference to the entry inside the registry rather than a copy, which is what lets
// the registry test compare addresses.
const Clause& clause(std::string_view id) {
  auto it = Registry().find(id);
  EXPECT_NE(it, Registry().end()) << id;
  return it->second;
}

// ------------------------------------------------------------ registry ---

TEST(LegalRegistry, SixteenClausesWithTheirNamesAndPlaces) {
  struct Row {
    const char* id;
    const char* name;
    Strings where;
  };
  const std::vector<Row> want = {
      {"L-01", "Warranty disclaimer, conspicuous", {"eula", "about"}},
      {"L-02", "Limitation of liability with non-excludable carve-out", {"eula"}},
      {"L-03", "Commands are stored, never executed", {"safety", "eula"}},
      {"L-04", "The warning marker is not an analysis", {"safety", "eula", "ui:danger-marker"}},
      {"L-05", "Copying puts text on the system clipboard", {"safety", "ui:secret-field"}},
      {"L-06", "No collection, no transmission", {"privacy", "about"}},
      {"L-07", "What is stored locally, with retention numbers", {"privacy"}},
      {"L-08", "Data loss and backups", {"privacy", "ui:export-dialog"}},
      {"L-09", "Backups are unencrypted plain text", {"privacy", "ui:export-dialog"}},
      {"L-10", "Deleting and compacting", {"privacy"}},
      {"L-11", "Imported content is not reviewed", {"safety", "ui:import-dialog"}},
      {"L-12", "Sample commands are examples", {"safety", "ui:seed-notice"}},
      {"L-13", "Publisher, copyright, trademark", {"imprint", "about"}},
      {"L-14", "Third-party attribution", {"licenses", "eula"}},
      {"L-15", "No obligation to maintain", {"eula", "about"}},
      {"L-24", "The name is not a security claim", {"about", "privacy", "safety"}},
  };
  const auto& all = Clauses();
  // Fatal on purpose: the loop indexes all by positions of want, so the sizes must agree first.
  // The row order matters too, since clauses are compared position by position.
  ASSERT_EQ(all.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(all[i].ID, want[i].id);
    EXPECT_EQ(all[i].Name, want[i].name) << want[i].id;
    EXPECT_EQ(all[i].Where, want[i].where) << want[i].id;
    EXPECT_FALSE(all[i].Text.empty()) << want[i].id;
    // Equal addresses show that separate Registry() calls reach the same stored clause, so
    // references taken from it refer to one shared object.
    EXPECT_EQ(&Registry().at(want[i].id), &clause(want[i].id));
  }
  // Every wanted id was found above, so an equal count means the registry has no further ids.
  EXPECT_EQ(Registry().size(), want.size());
}

TEST(LegalRegistry, ClauseTextLookup) {
  EXPECT_EQ(ClauseText("L-12"), Registry().at("L-12").Text);
  EXPECT_NE(ClauseText("L-12").find("Read each sample command before you run it."), std::string_view::npos);
  // An unknown id gives empty text, not an error, so a caller can't tell a mistyped id from a
  // clause without text. The check for non-empty Text in the test above keeps the built-in clauses
  // out of that case.
  EXPECT_TRUE(ClauseText("L-99").empty());
  EXPECT_TRUE(ClauseText("").empty());
}

// The warranty disclaimer must stand out: one paragraph entirely in capitals.
TEST(LegalRegistry, WarrantyDisclaimerIsOneCapitalsParagraph) {
  const std::string& t = clause("L-01").Text;
  EXPECT_EQ(t.find("\n"), std::string::npos);
  // Only the ASCII letters a to z are rejected; digits, punctuation and spaces pass.
  EXPECT_FALSE(std::any_of(t.begin(), t.end(), [](char c) { return c >= 'a' && c <= 'z'; }));
  EXPECT_NE(t.find("AS IS"), std::string::npos);
  EXPECT_NE(t.find("WITHOUT WARRANTY OF ANY KIND"), std::string::npos);
}

// ------------------------------------------------------- built-in docs ---

TEST(LegalDocs, AssembleCleanlyInListOrder) {
  // The message is streamed only when the assertion fails, that is, when LoadError() holds a
  // value, so the dereference is never reached on an empty optional.
  ASSERT_FALSE(LoadError().has_value()) << LoadError()->message;
  const Strings ids = {"about", "safety", "privacy", "eula", "licenses", "imprint"};
  ASSERT_EQ(Docs().size(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    const Doc& d = Docs()[i];
    EXPECT_EQ(d.ID, ids[i]);
    // Titles and versions are matched by index, so Docs() must keep the order of DocList().
    EXPECT_EQ(d.Title, DocList()[i].title);
    EXPECT_EQ(d.Version, DocList()[i].version);
    EXPECT_EQ(FormatTimestamp(d.Effective), "2026-09-15T00:00:00Z") << d.ID;
    EXPECT_EQ(d.SHA256, Sha256Hex(d.Markdown)) << d.ID;
    // Catches a marker that survived assembly. Since inserted text is not scanned again, a marker
    // written inside a clause's own text would show up here.
    EXPECT_EQ(d.Markdown.find("{{L-"), std::string::npos) << d.ID;
    // DocByID points into Docs() itself. The lookup is case-sensitive, and an id that matches
    // nothing gives a null pointer, as the two checks after the loop show.
    EXPECT_EQ(DocByID(d.ID), &d);
  }
  EXPECT_EQ(DocByID("About"), nullptr);
  EXPECT_EQ(DocByID(""), nullptr);
}

TEST(LegalDocs, AboutPlacesItsFiveClauses) {
  ASSERT_NE(DocByID("about"), nullptr);
  EXPECT_EQ(DocByID("about")->Clauses, (Strings{"L-01", "L-06", "L-13", "L-15", "L-24"}));
}

// Every document places exactly the clauses whose Where list names it.
TEST(LegalDocs, PlacementsMatchTheWhereLists) {
  for (const Doc& d : Docs()) {
    Strings want;
    for (const Clause& c : Clauses())
      if (std::find(c.Where.begin(), c.Where.end(), d.ID) != c.Where.end()) want.push_back(c.ID);
    // Doc::Clauses is sorted by id, not by position in the text, so the expected list is sorted as
    // well. Plain string order is enough because the ids all have the form L- and two digits. The
    // "ui:" entries in Where equal no document id and drop out by themselves.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(d.Clauses, want) << d.ID;
  }
}

TEST(LegalDocs, TitleHeadingFirst) {
  for (const Doc& d : Docs()) EXPECT_TRUE(d.Markdown.starts_with("# " + d.Title + "\n")) << d.ID;
}

TEST(LegalDocs, LicenceAgreementHasFourteenNumberedSections) {
  const std::string& md = DocByID("eula")->Markdown;
  size_t from = 0;
  for (int n = 1; n <= 14; ++n) {
    // Each search starts after the previous heading, so the sections must appear in rising order.
    // The dot and space after the number keep section 1 from matching the heading of section 10.
    size_t at = md.find("\n## " + std::to_string(n) + ". ", from);
    EXPECT_NE(at, std::string::npos) << "section " << n;
    // A missing section leaves the start where it was. Adding 1 to npos would wrap to 0 and
    // restart the search at the top, losing the order check.
    if (at != std::string::npos) from = at + 1;
  }
  EXPECT_EQ(md.find("\n## 15. "), std::string::npos);
}

TEST(LegalDocs, LicencesReproduceEachComponentLicence) {
  const std::string& md = DocByID("licenses")->Markdown;
  // Each reproduced text sits in a closed verbatim region.
  std::string hidden = WithoutVerbatim(md);
  for (const char* heading :
       {"Boost Software License - Version 1.0",
        "TERMS AND CONDITIONS FOR USE, REPRODUCTION, AND DISTRIBUTION", "UNICODE, INC. LICENSE AGREEMENT",
        "GNU GENERAL PUBLIC LICENSE", "GCC RUNTIME LIBRARY EXCEPTION",
        "Permission is hereby granted, free of charge, to any person obtaining a copy"}) {
    size_t at = md.find(heading);
    ASSERT_NE(at, std::string::npos) << heading;
    // WithoutVerbatim keeps the length of the text, so an offset found in md is valid in hidden.
    // Each heading begins with a letter; a space at that offset therefore means the text was
    // blanked. Only the first occurrence is looked at, so a heading must not be quoted earlier in
    // our own sections.
    EXPECT_EQ(hidden[at], ' ') << heading << " is outside a licence region";
  }
  size_t begins = 0, ends = 0;
  // The delimiter is counted only as a whole line. Moving on by one character lets the newline
  // that ends one match also begin the next.
  for (size_t p = 0; (p = md.find("\n" + std::string(kVerbatimBegin) + "\n", p)) != std::string::npos; ++p)
    ++begins;
  for (size_t p = 0; (p = md.find("\n" + std::string(kVerbatimEnd) + "\n", p)) != std::string::npos; ++p)
    ++ends;
  // One region for each of the six headings above. Adding a component licence means changing the
  // heading list and both counts.
  EXPECT_EQ(begins, 6u);
  EXPECT_EQ(ends, 6u);
  // Our own sections after the last licence text are still visible.
  EXPECT_NE(hidden.find("## Fonts"), std::string::npos);
  EXPECT_NE(hidden.find("## Sample command sets"), std::string::npos);
}

TEST(LegalDocs, NoUnfilledPlaceholdersSoProductionStarts) { EXPECT_EQ(RemainingPlaceholders(), Strings{}); }

// --------------------------------------------------------------- wording ---

TEST(LegalWording, ListsHaveTheirFixedSize) {
  ASSERT_EQ(BannedTerms().size(), 23u);
  // Order counts as well as size, because violations are reported in this order and not in text
  // order: "keychain-like, military-grade" yields military-grade first.
  EXPECT_EQ(BannedTerms().front(), "secure");
  EXPECT_EQ(BannedTerms().back(), "password manager");
  EXPECT_EQ(Allowed().size(), 13u);
}

// Terms match whole words regardless of case. "insecure" does not trip "secure", and "securely" is
// reported as its own term, but a hyphen ends a word, so "safety-net" still trips "safety".
TEST(LegalWording, MatchersFlagAndExcuse) {
  struct Case {
    const char* text;
    Strings flagged;  // terms, in BannedTerms order
  };
  const std::vector<Case> cases = {
      {"Your commands are SECURE here.", {"secure"}},
      {"stored securely, with bank-grade encryption", {"securely", "encryption", "bank-grade"}},
      {"an insecure, unencrypted, unsafe file", {}},
      {"a safety-net", {"safety"}},
      {"not a Password Manager", {"password manager"}},
      {"keychain-like, military-grade", {"military-grade", "keychain"}},
      {"vault-grade, tamper-proof and end-to-end", {"tamper-proof", "end-to-end", "vault-grade"}},
      // An allowed phrase excuses its words, across a line break too.
      {"The vault file is not\n  encrypted, and exports are plain text.", {}},
      {"# Safety notes\n\nPlease read these safety notes once before you rely on quillbox.", {}},
      // ...but only as written: allowed phrases are case-sensitive.
      {"the vault file is not encrypted, and exports are plain text.", {"encrypted"}},
      // A banned word next to, not inside, an allowed phrase still counts.
      {"Safety notes are safe", {"safe"}},
  };
  for (const auto& c : cases) {
    Strings got;
    for (const auto& v : CheckWording(c.text)) got.push_back(v.term);
    EXPECT_EQ(got, c.flagged) << c.text;
  }
  // term is the entry from the banned list, while found keeps the spelling of the checked text,
  // here with its capital E. context gives the surrounding words for the failure message.
  auto v = CheckWording("Fully Encrypted!");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].found, "Encrypted");
  EXPECT_EQ(v[0].context, "Fully Encrypted!");
}

// Our own wording never claims protection the program does not give. The
// third-party licence texts are reproduced verbatim and are not ours to word.
TEST(LegalWording, DocumentsAndClausesPass) {
  // Records a non-fatal failure for each violation, so a single run lists them all instead of
  // stopping at the first.
  auto report = [](const std::string& where, const std::vector<WordingViolation>& vs) {
    for (const auto& v : vs) ADD_FAILURE() << where << ": \"" << v.found << "\" in \"" << v.context << "\"";
  };
  for (const Doc& d : Docs()) report(d.ID, CheckWording(WithoutVerbatim(d.Markdown)));
  for (const Clause& c : Clauses()) report(c.ID, CheckWording(c.Text));
}

// The phrases taken from our texts must still be found there, or the list has
// drifted away from the wording it excuses.
TEST(LegalWording, AllowedPhrasesFromOurTextsOccur) {
  std::string all;
  for (const Doc& d : Docs()) all += WithoutVerbatim(d.Markdown) + "\n";
  // Allowed phrases that are not expected in the documents and so are exempt from the search
  // below. A new allowed phrase must either occur in a document or be added here.
  const std::set<std::string> elsewhere = {
      "window.isSecureContext", "navigator.clipboard && window.isSecureContext", "[SECURITY CONTACT]"};
  for (const auto& p : Allowed()) {
    if (elsewhere.count(p)) continue;
    // This is an exact substring search. CheckWording excuses a phrase even when it is split over
    // a line break, but here at least one unbroken occurrence is needed.
    EXPECT_NE(all.find(p), std::string::npos) << p;
  }
}

// ------------------------------------------------------------ substitute ---

ClauseRegistry fixtureRegistry() {
  // L-02 carries a marker in its own text on purpose: it proves that replacement text is left
  // unscanned. Tests that need an unknown marker use ids absent from here, such as L-99 and L-16.
  return BuildRegistry(std::vector<Clause>{
      {"L-01", "one", "ONE", {"a"}},
      {"L-02", "two", "two with {{L-01}} inside", {"a"}},
      {"L-24", "name", "NAME", {"b", "ui:x"}},
  });
}

TEST(LegalSubstitute, ReplacesKnownMarkers) {
  struct Case {
    const char* in;
    const char* out;
    // Ids that were replaced, sorted and without repeats: L-24, L-01, L-24 in the text gives L-01,
    // L-24. A marker that arrives inside replacement text is not counted, so {{L-02}} reports only
    // L-02.
    Strings used;
  };
  const std::vector<Case> cases = {
      {"", "", {}},
      {"plain text", "plain text", {}},
      {"a {{L-24}} b {{L-01}} c {{L-24}}", "a NAME b ONE c NAME", {"L-01", "L-24"}},
      // Replacement text is not scanned again.
      {"{{L-02}}", "two with {{L-01}} inside", {"L-02"}},
      // Brace groups that are not markers stay as they are.
      {"{{L-1}} {{L-100}} {L-01} {{l-01}} {{L-0a}} {{ L-01 }}",
       "{{L-1}} {{L-100}} {L-01} {{l-01}} {{L-0a}} {{ L-01 }}",
       {}},
      {"{{{L-01}}}", "{ONE}", {"L-01"}},
  };
  // In "{{{L-01}}}" the marker starts at the second brace, so one brace remains on each side and
  // the result is "{ONE}".
  auto reg = fixtureRegistry();
  for (const auto& c : cases) {
    auto r = substitute(c.in, reg);
    ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().message;
    EXPECT_EQ(r->text, c.out) << c.in;
    EXPECT_EQ(r->used, c.used) << c.in;
  }
}

TEST(LegalSubstitute, UnknownMarkersFailInOrderWithRepeats) {
  auto reg = fixtureRegistry();
  auto r = substitute("{{L-99}} {{L-01}} {{L-16}} {{L-99}}", reg);
  ASSERT_FALSE(r.has_value());
  // Unlike the used list, the error keeps text order and repeats. The known L-01 between them is
  // left out, and one unknown marker is enough to fail the whole call.
  EXPECT_EQ(r.error().message, "unknown clause marker(s): L-99, L-16, L-99");
}

TEST(LegalSubstitute, DefaultsToTheBuiltInRegistry) {
  auto r = substitute("{{L-12}}");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->text, ClauseText("L-12"));
}

// -------------------------------------------------------------- assembly ---

const std::vector<DocMeta> kFixtureList = {
    {"one", "One", "one.md", "1.0.0", "2026-09-15"},
    {"two", "Two", "two.md", "2.0.1", "2024-02-29"},
};

TEST(LegalAssemble, BuildsDocsWithFingerprintsOfTheAssembledText) {
  // The files are given in the opposite order to the list: they are found by name, and the output
  // follows the list.
  FileSet files = {{"two.md", "# Two\n{{L-24}} and {{L-24}}\n"}, {"one.md", "# One\n\n{{L-01}}\n"}};
  auto a = Assemble(kFixtureList, files, fixtureRegistry());
  ASSERT_FALSE(a.loadErr.has_value()) << a.loadErr->message;
  ASSERT_EQ(a.docs.size(), 2u);
  EXPECT_EQ(a.docs[0].ID, "one");
  EXPECT_EQ(a.docs[0].Markdown, "# One\n\nONE\n");
  EXPECT_EQ(a.docs[0].SHA256, Sha256Hex("# One\n\nONE\n"));
  // files[1] is one.md as written, with its marker still in place. Its hash must differ, because
  // the fingerprint covers the text after substitution.
  EXPECT_NE(a.docs[0].SHA256, Sha256Hex(files[1].second));
  // The text places L-24 twice, yet the id is listed once.
  EXPECT_EQ(a.docs[1].Clauses, Strings{"L-24"});
  EXPECT_EQ(a.docs[1].Version, "2.0.1");
  EXPECT_EQ(FormatTimestamp(a.docs[1].Effective), "2024-02-29T00:00:00Z");
}

TEST(LegalAssemble, ChangingAClauseChangesEveryDocThatPlacesIt) {
  // Works on a copy, so the built-in registry and Docs() stay unchanged and can serve as the
  // baseline.
  auto changed = std::vector<Clause>(Clauses());
  for (auto& c : changed)
    if (c.ID == "L-24") c.Text += " Edited.";
  auto a = Assemble(DocList(), embeddedDocs(), BuildRegistry(changed));
  ASSERT_FALSE(a.loadErr.has_value());
  ASSERT_EQ(a.docs.size(), Docs().size());
  for (size_t i = 0; i < a.docs.size(); ++i) {
    bool places = std::count(a.docs[i].Clauses.begin(), a.docs[i].Clauses.end(), "L-24") > 0;
    // Checks both directions: documents that place L-24 must get a new fingerprint, and the others
    // must keep theirs. By the Where list, about, privacy and safety change, while eula, licenses
    // and imprint do not.
    EXPECT_EQ(a.docs[i].SHA256 != Docs()[i].SHA256, places) << a.docs[i].ID;
  }
}

TEST(LegalAssemble, FirstFailureStopsAndKeepsEarlierDocs) {
  struct Case {
    std::vector<DocMeta> list;
    FileSet files;
    const char* err;
    // Number of documents completed before the failure. With two.md missing, one is already
    // assembled and kept; with a bad date on one, nothing is kept even though two would have been
    // fine.
    size_t kept;
  };
  // The date cases separate three errors: month 13 is out of range, 29 February does not exist in
  // 2025, and a dotted date has the wrong shape. In the last case Assemble puts the document id in
  // front of the message from substitute.
  const std::vector<Case> cases = {
      {kFixtureList, {{"one.md", "x"}}, "legal: reading two.md: open docs/two.md: file does not exist", 1},
      {{{"one", "One", "one.md", "1.0.0", "2026-13-01"}, kFixtureList[1]},
       {{"one.md", "x"}, {"two.md", "y"}},
       "legal: bad effective date on one: parsing date \"2026-13-01\": month out of range",
       0},
      {{{"one", "One", "one.md", "1.0.0", "2025-02-29"}},
       {{"one.md", "x"}},
       "legal: bad effective date on one: parsing date \"2025-02-29\": day out of range",
       0},
      {{{"one", "One", "one.md", "1.0.0", "15.09.2026"}},
       {{"one.md", "x"}},
       "legal: bad effective date on one: parsing date \"15.09.2026\": want YYYY-MM-DD",
       0},
      {kFixtureList,
       {{"one.md", "ok"}, {"two.md", "{{L-99}}"}},
       "legal: two: unknown clause marker(s): L-99",
       1},
  };
  for (const auto& c : cases) {
    auto a = Assemble(c.list, c.files, fixtureRegistry());
    ASSERT_TRUE(a.loadErr.has_value()) << c.err;
    EXPECT_EQ(a.loadErr->message, c.err);
    EXPECT_EQ(a.docs.size(), c.kept) << c.err;
  }
}

TEST(LegalAssemble, ShortFingerprint) {
  Doc d;
  d.SHA256 = Sha256Hex("x");
  EXPECT_EQ(d.Short(), d.SHA256.substr(0, 12));
  // A hash shorter than 12 characters comes back whole.
  d.SHA256 = "abc";
  EXPECT_EQ(d.Short(), "abc");
}

// ---------------------------------------------------------- placeholders ---

TEST(LegalPlaceholders, FoundInDocsAndInUnusedClauses) {
  std::vector<Doc> docs(2);
  // The first three bracket groups count; the rest are near misses. [AB] and [A] are too short,
  // [Abc] has lower-case letters, [1AB] starts with a digit and [ABC is never closed. Spaces,
  // hyphens, underscores, slashes and digits may follow the first letter.
  docs[0].Markdown = "Write to [CONTACT ADDRESS] or [SUPPORT-URL/2] or [B_C]; [AB] [Abc] [1AB] [A] [ABC";
  docs[1].Markdown = "again [CONTACT ADDRESS]";
  std::vector<Clause> clauses = {{"L-05", "unused", "Ask [CONTACT] now.", {}}};
  // Sorted by byte value with repeats removed. [CONTACT ADDRESS] comes before [CONTACT] because a
  // space sorts below a closing bracket. The clause is scanned even though its Where list is
  // empty.
  EXPECT_EQ(FindPlaceholders(docs, clauses),
            (Strings{"[B_C]", "[CONTACT ADDRESS]", "[CONTACT]", "[SUPPORT-URL/2]"}));
  EXPECT_EQ(FindPlaceholders({}, {}), Strings{});
}

TEST(LegalPlaceholders, ThirdPartyLicenceTextsAreSkipped) {
  std::string begin(kVerbatimBegin), end(kVerbatimEnd);
  std::vector<Doc> docs(1);
  docs[0].Markdown =
      "[OURS]\n" + begin + "\nBCPs 78 [RFC5378]\n" + end + "\n[AFTER]\n" + begin + "\n[UNCLOSED]\n";
  // [RFC5378] has the shape of a placeholder but lies in a licence region. A region without an end
  // delimiter runs to the end of the text, which is why [UNCLOSED] is missing.
  EXPECT_EQ(FindPlaceholders(docs, {}), (Strings{"[AFTER]", "[OURS]"}));
  // A delimiter only counts as a whole line.
  docs[0].Markdown = "say " + begin + " [INLINE]";
  EXPECT_EQ(FindPlaceholders(docs, {}), Strings{"[INLINE]"});
}

TEST(LegalPlaceholders, BlankingKeepsOffsets) {
  std::string text =
      "a\n" + std::string(kVerbatimBegin) + "\r\nx\xC2\xA9y\n" + std::string(kVerbatimEnd) + "\nb";
  std::string out = WithoutVerbatim(text);
  ASSERT_EQ(out.size(), text.size());
  EXPECT_TRUE(out.starts_with("a\n"));
  EXPECT_TRUE(out.ends_with("\nb"));
  // Offset 2 is just past "a\n". From there nothing but spaces and line breaks may come before the
  // final b, so the delimiter lines are blanked along with the content. The two-byte character
  // must become two spaces, or the sizes would differ.
  EXPECT_EQ(out.find_first_not_of(" \n\r", 2), out.size() - 1);
}

// --------------------------------------------------------------- replies ---

boost::json::object parseObject(const std::string& s) {
  boost::json::value v = boost::json::parse(s);
  EXPECT_TRUE(v.is_object()) << s;
  return v.as_object();
}

// Keys come out in the order they appear in the parsed JSON, so comparisons with this list pin the
// key order of a reply as well as its set of keys.
Strings keysOf(const boost::json::object& o) {
  Strings out;
  for (const auto& m : o) out.emplace_back(m.key());
  return out;
}

TEST(LegalReplies, SummaryKeysDocsAndInlineTexts) {
  std::string body = SummaryJSON("/home/u/.quillbox/vault.json");
  auto o = parseObject(body);
  EXPECT_EQ(keysOf(o), (Strings{"appVersion", "docs", "inline", "publisher", "vaultPath"}));
  // The same version literal stands in the exact body expected by the next test, so a version
  // change has to update both.
  EXPECT_EQ(o.at("appVersion").as_string(), "0.1.0-dev");
  EXPECT_EQ(o.at("publisher").as_string(), kPublisher);
  EXPECT_EQ(o.at("vaultPath").as_string(), "/home/u/.quillbox/vault.json");

  const auto& docs = o.at("docs").as_array();
  const Strings ids = {"about", "safety", "privacy", "eula", "licenses", "imprint"};
  ASSERT_EQ(docs.size(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    const auto& e = docs[i].as_object();
    EXPECT_EQ(keysOf(e), (Strings{"id", "title", "version", "effective", "fingerprint"}));
    EXPECT_EQ(e.at("id").as_string(), ids[i]);
    EXPECT_EQ(e.at("effective").as_string(), "2026-09-15");
    std::string fp(e.at("fingerprint").as_string());
    // The summary carries only the first 12 hex digits of the hash, the same length that
    // Doc::Short() gives.
    EXPECT_EQ(fp, Docs()[i].SHA256.substr(0, 12));
    EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);
  }

  const auto& in = o.at("inline").as_object();
  EXPECT_EQ(keysOf(in), (Strings{"ui:danger-marker", "ui:export-dialog", "ui:import-dialog",
                                 "ui:secret-field", "ui:seed-notice"}));
  EXPECT_EQ(in.at("ui:danger-marker").as_string(), ClauseText("L-04"));
  EXPECT_EQ(in.at("ui:secret-field").as_string(), ClauseText("L-05"));
  // Each place holds a single text. Both L-08 and L-09 name the export dialog, and the later
  // clause in the list replaces the earlier one, so reordering the clauses would change this
  // reply.
  EXPECT_EQ(in.at("ui:export-dialog").as_string(), ClauseText("L-09"));  // L-09 follows L-08
  EXPECT_EQ(in.at("ui:import-dialog").as_string(), ClauseText("L-11"));
  EXPECT_EQ(in.at("ui:seed-notice").as_string(), ClauseText("L-12"));
}

TEST(LegalReplies, SummaryWithoutDocsHasAnEmptyList) {
  // Only places that begin with "ui:" reach the inline object, including the bare prefix. "about"
  // lacks it, and "u" is shorter than the prefix itself.
  std::vector<Clause> clauses = {{"L-01", "n", "t", {"ui:", "ui:a", "about", "u"}}};
  EXPECT_EQ(
      SummaryJSON({}, clauses, "v.json"),
      R"({"appVersion":"0.1.0-dev","docs":[],"inline":{"ui:":"t","ui:a":"t"},"publisher":"the quillbox authors",)"
      R"("vaultPath":"v.json"})");
}

// The angle brackets and ampersand are there to exercise JSON escaping. SHA256 is a readable fixed
// value, not the hash of Markdown, so the expected fingerprint is simply its first 12 characters.
Doc fixtureDoc() {
  Doc d;
  d.ID = "x";
  d.Title = "A <Title>";
  d.Version = "1.2.3";
  // Seconds since 1970 scaled to nanoseconds: 20711 days of 86400 seconds. The LL suffixes keep
  // the product in 64-bit arithmetic.
  d.Effective = Timestamp{1789430400LL * 1000000000LL, 0};  // 2026-09-15
  d.Markdown = "# A <Title>\n\nBody & more";
  d.SHA256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  return d;
}

TEST(LegalReplies, DocumentJSONAndPlainText) {
  Doc d = fixtureDoc();
  EXPECT_EQ(DocumentJSON(d), R"({"effective":"2026-09-15","fingerprint":"0123456789ab","id":"x",)"
                             R"("markdown":"# A \u003cTitle\u003e\n\nBody \u0026 more",)"
                             R"("title":"A \u003cTitle\u003e","version":"1.2.3"})");
  EXPECT_EQ(DocumentText(d),
            "A <Title>\nVersion 1.2.3, effective 2026-09-15\nFingerprint 0123456789ab\n\n# A <Title>\n\nBody "
            "& more\n");
}

TEST(LegalReplies, DocumentByPath) {
  std::vector<Doc> docs = {fixtureDoc()};
  docs[0].ID = "about";
  auto json = DocumentFor("/api/legal/about", docs);
  ASSERT_TRUE(json.has_value());
  EXPECT_FALSE(json->plain);
  EXPECT_EQ(json->body, DocumentJSON(docs[0]));
  auto text = DocumentFor("/api/legal/about.txt", docs);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->plain);
  EXPECT_EQ(text->body, DocumentText(docs[0]));

  // Ids and the .txt suffix are case-sensitive, and the id must fill the whole rest of the path.
  // "about.txt.txt" fails because removing one suffix leaves "about.txt", which is no document id;
  // "/api/legal/.txt" leaves an empty id.
  for (const char* path :
       {"/api/legal/About", "/api/legal/about.TXT", "/api/legal/about/", "/api/legal/", "/api/legal/.txt",
        "/api/legal/about.txt.txt", "/api/legal/about/x", "/api/legalabout", "/api/legal"}) {
    EXPECT_FALSE(DocumentFor(path, docs).has_value()) << path;
  }
}

TEST(LegalReplies, BuiltInDocumentInBothForms) {
  auto json = DocumentFor("/api/legal/about");
  auto text = DocumentFor("/api/legal/about.txt");
  ASSERT_TRUE(json && text);
  auto o = parseObject(json->body);
  EXPECT_EQ(keysOf(o), (Strings{"effective", "fingerprint", "id", "markdown", "title", "version"}));
  std::string head = std::string(o.at("title").as_string()) + "\nVersion " +
                     std::string(o.at("version").as_string()) + ", effective " +
                     std::string(o.at("effective").as_string()) + "\nFingerprint " +
                     std::string(o.at("fingerprint").as_string()) + "\n\n";
  // The expected text is rebuilt from the JSON fields, so this fails if the two forms ever
  // disagree on title, version, date, fingerprint or body.
  EXPECT_EQ(text->body, head + std::string(o.at("markdown").as_string()) + "\n");
  EXPECT_EQ(o.at("title").as_string(), "About Quillbox");
}

}  // namespace
}  // namespace qb::legal
