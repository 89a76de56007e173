// The clause registry: every paragraph that more than one document, or a
// document and a place of the page, must state identically. Editing a clause
// here changes every document that places it (and so their fingerprints) and
// every dialog that shows it.
#include "legal/legal.hpp"

namespace qb::legal {

namespace {

// Builds the list by value for Clauses() below, which keeps the one lasting copy. Ids must be
// unique, because Registry() maps an id to a single clause, but they need not be consecutive: the
// list goes from L-15 to L-24, so a document marker for L-16 would name an unknown id and fail the
// assembly. A marker written inside a clause text is not expanded, so readers would see it as
// typed. The limits in L-07 (365 days, 100 events, 10 values) are typed into the prose rather than
// taken from constants, so a change of those limits has to be made here too.
std::vector<Clause> makeClauses() {
  return {
      {"L-01",
       "Warranty disclaimer, conspicuous",
       "THE QUILLBOX AUTHORS PROVIDE QUILLBOX AS IS, WITH ALL ITS FAULTS AND WITHOUT WARRANTY OF ANY KIND, "
       "WHETHER EXPRESS, IMPLIED OR STATUTORY. THIS INCLUDES, WITHOUT LIMITATION, ANY IMPLIED WARRANTY OF "
       "MERCHANTABILITY, SATISFACTORY QUALITY, FITNESS FOR A PARTICULAR PURPOSE, ACCURACY OR "
       "NON-INFRINGEMENT, "
       "AND ANY PROMISE THAT THE SOFTWARE WILL WORK WITHOUT ERRORS OR INTERRUPTIONS OR THAT IT WILL KEEP "
       "YOUR "
       "DATA INTACT. THE WHOLE RISK OF USING QUILLBOX, INCLUDING THE RISK OF RUNNING ANY COMMAND YOU COPY "
       "FROM "
       "IT, LIES WITH YOU.",
       {"eula", "about"}},
      {"L-02",
       "Limitation of liability with non-excludable carve-out",
       "As far as the applicable law allows, the quillbox authors are not liable for any damage that arises "
       "from "
       "using quillbox or from being unable to use it, whether the claim rests on contract, tort, negligence "
       "or "
       "any other ground. This includes indirect, incidental, special and consequential damage, lost "
       "profits, and "
       "the loss or corruption of data, the contents of your vault included. Where liability cannot be "
       "excluded "
       "entirely, it is limited to the greater of the price you paid for quillbox, which is zero, and 50 US "
       "dollars.\n"
       "\n"
       "Nothing in this agreement limits or excludes any liability that the law does not allow to be limited "
       "or "
       "excluded, such as liability for death or personal injury caused by negligence or for fraud, and "
       "nothing "
       "in it takes away rights that you have by statute and that cannot be waived by contract.",
       {"eula"}},
      {"L-03",
       "Commands are stored, never executed",
       "Quillbox stores the text of your commands and never runs anything: nothing in it executes, schedules "
       "or "
       "sends a command anywhere. When you copy a command and run it yourself, it runs with your own "
       "privileges "
       "and on your own judgement, and what it does is your responsibility. Read a command, and understand "
       "it, "
       "before you run it.",
       {"safety", "eula"}},
      {"L-04",
       "The warning marker is not an analysis",
       "The warning marker on a command is a label that someone set by hand, together with an optional note. "
       "Quillbox does not inspect, analyse or test the text of any command, so the marker says nothing about "
       "what a command actually does. A command without the marker has not been checked at all; that does "
       "not "
       "make it harmless.",
       {"safety", "eula", "ui:danger-marker"}},
      {"L-05",
       "Copying puts text on the system clipboard",
       "Copying a command puts its text on the system clipboard, including every value you filled into its "
       "placeholders. Other applications on your machine can read the clipboard, and some systems keep a "
       "clipboard history or synchronise the clipboard with other devices or an online account. Values typed "
       "into secret placeholders are never written to disk, but when you copy the filled command they do "
       "reach "
       "the clipboard like the rest of its text.",
       {"safety", "ui:secret-field"}},
      {"L-06",
       "No collection, no transmission",
       "Quillbox makes no outbound network requests. It has no accounts, sync, telemetry, crash reports, "
       "analytics or update checks, and it never contacts the quillbox authors or anyone else.\n"
       "\n"
       "By default it listens only on the loopback address of your own machine (127.0.0.1), so only programs "
       "running on that machine can reach its page.\n"
       "\n"
       "Network sharing is off until you switch it on. While it is on, quillbox also listens on your local "
       "network, over HTTPS with a self-signed certificate made on your machine, so that your own other "
       "devices "
       "can use the vault after pairing with a six-digit PIN. Anyone on that network who has the address and "
       "the "
       "PIN can read and edit the vault, so pair only devices you control. Switching sharing off stops that "
       "listener and ends every paired session.",
       {"privacy", "about"}},
      {"L-07",
       "What is stored locally, with retention numbers",
       "Everything quillbox keeps is in one JSON file on your machine, at the path shown in the About panel: "
       "your commands, projects, tags, trash, favourites, usage history and remembered placeholder values. "
       "These "
       "limits apply to what it keeps:\n"
       "\n"
       "- Usage events (views, copies and fills) are kept for 365 days or the latest 100 per command, "
       "whichever "
       "is smaller.\n"
       "- At most 10 remembered values are kept per placeholder; when a new one arrives, the oldest is "
       "dropped "
       "first.\n"
       "- Values typed into secret placeholders are never written to the file, nor recorded in a usage "
       "event.\n"
       "- Default values are part of the command text, so they are stored in the file and exported with the "
       "command.",
       {"privacy"}},
      {"L-08",
       "Data loss and backups",
       "Your vault is one file, and quillbox keeps no copy of it anywhere else. If that file is deleted, "
       "damaged "
       "or lost together with its disk, its contents are gone. Export your vault regularly, and keep the "
       "exports "
       "apart from the vault file, preferably on another disk or device.",
       {"privacy", "ui:export-dialog"}},
      {"L-09",
       "Backups are unencrypted plain text",
       "Export files are plain, unencrypted JSON that anyone holding them can read. Keep and pass on an "
       "export "
       "with the same care as the commands in it.",
       {"privacy", "ui:export-dialog"}},
      {"L-10",
       "Deleting and compacting",
       "Deleting a command moves it to the trash, from where you can restore it. Emptying the trash removes "
       "those entries from the vault file at the next save. The file is rewritten whole on every save, so "
       "deleted text does not linger inside it; but copies made earlier, such as exports and backups of the "
       "file, may still contain it.",
       {"privacy"}},
      {"L-11",
       "Imported content is not reviewed",
       "Quillbox does not check imported files. Commands, notes and warning markers arrive exactly as the "
       "file's "
       "author wrote them, and a command may be wrong, harmful, or lack a marker it ought to have. Read "
       "every "
       "imported command before you run it.",
       {"safety", "ui:import-dialog"}},
      {"L-12",
       "Sample commands are examples",
       "Sample command sets are illustrations of what a vault can hold. They are not vetted, not maintained "
       "and "
       "not guaranteed to suit your system, and some of them are marked as destructive because they delete "
       "or "
       "overwrite data. Read each sample command before you run it.",
       {"safety", "ui:seed-notice"}},
      {"L-13",
       "Publisher, copyright, trademark",
       "Quillbox is published by the quillbox authors, an informal group of contributors. The group is not a "
       "company, partnership, association or any other registered legal entity.\n"
       "\n"
       "Copyright \xC2\xA9 2026 the quillbox authors. All rights not expressly granted in the End User "
       "Licence "
       "Agreement are reserved.\n"
       "\n"
       "\"Quillbox\" is the name of this project; it is not a registered trademark. Other names mentioned in "
       "these documents may be trademarks of their owners, and mentioning them implies no endorsement.",
       {"imprint", "about"}},
      {"L-14",
       "Third-party attribution",
       "Quillbox contains components made by other parties. The Licences panel lists each of them with its "
       "licence, and for those components their own licences prevail over the End User Licence Agreement.",
       {"licenses", "eula"}},
      {"L-15",
       "No obligation to maintain",
       "The quillbox authors owe you no support, updates, fixes or maintenance, and they may stop developing "
       "or "
       "distributing quillbox at any time without notice. Your vault file stays yours whatever becomes of "
       "the "
       "program: it is an ordinary JSON file on your machine that you can keep, read, export and take "
       "elsewhere.",
       {"eula", "about"}},
      {"L-24",
       "The name is not a security claim",
       "The name quillbox stands for keeping your commands together in one place; it is not a claim of "
       "cryptographic protection. The vault file is not encrypted, and exports are plain text. Anyone who "
       "can "
       "read your files can read your commands.",
       {"about", "privacy", "safety"}},
  };
}

}  // namespace

// Hands out the list in the order written above, and that order has an effect. SummaryJSON passes
// it to InlineTexts, which stores a text under each "ui:" key in Where and overwrites what an
// earlier clause put there. L-08 and L-09 both name "ui:export-dialog", so the page receives the
// text of L-09 under that key; swapping the two entries would send L-08 instead. InlineTexts skips
// plain document ids such as "eula": a document takes in a clause through its {{L-nn}} markers, so
// adding an id to Where does not place the clause there.
const std::vector<Clause>& Clauses() {
  // A static local is built when control first reaches it, not at program load, so static
  // initialisers in other source files can call Clauses() without depending on the order in which
  // files are initialised. The language lets one thread run makeClauses() while others arriving at
  // the same moment wait for it to finish. If building throws, for example when memory runs out,
  // the variable counts as uninitialised and the next call tries again. Building also copies the
  // clauses out of the braced list, whose elements are const and cannot be moved from, so it is
  // worth doing only once.
  static const std::vector<Clause> all = makeClauses();
  // Returns the stored vector itself, so a span over it, or a string_view into a clause text,
  // stays good after the call. Returning by value would copy all the texts on each call and leave
  // such views dangling once the temporary was gone. The const matters as well: adding a clause at
  // run time could reallocate the vector and move the strings that callers still point into.
  return all;
}

}  // namespace qb::legal
