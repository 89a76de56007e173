/*
 * Checks what the store keeps, replaces, refuses and counts as commands are created, updated,
 * trashed and restored. A test first calls open(), since the fixture's other helpers work on the
 * store it loads, and then makes its changes through the store's own methods. Results are read
 * from the returned copy, from stored(), which also finds trashed commands, or from a snapshot of
 * the vault. Failure tests also compare the revision, which must not move when a call is refused.
 */
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "store/commands.hpp"
#include "unit/store/command_fixture.hpp"

namespace qb {
namespace {

using CommandsTest = testing::StoreFixture;

// Fields other than title and text keep the defaults of CommandDraft. Passed to an update, such a
// draft clears notes, tags and group but leaves shell, platform and language hint alone.
CommandDraft draft(std::string title, std::string text) {
  CommandDraft d;
  d.Title = std::move(title);
  d.Text = std::move(text);
  return d;
}

TEST_F(CommandsTest, CreateRejectsBlankTextThenBlankTitleAndChangesNothing) {
  Store& s = open();
  struct {
    const char* title;
    const char* text;
    const char* err;
  } cases[] = {
      {"", "   ", "command text is required"},
      {"t", "", "command text is required"},
      {"t", "\t\n\u3000", "command text is required"},
      {" \t", "ls", "title is required"},
      {"", "ls", "title is required"},
  };
  for (const auto& c : cases) {
    CommandDraft d = draft(c.title, c.text);
    // Were tags made before the text and title are checked, this one would be left behind in the
    // vault.
    d.Tags = {"created-anyway?"};
    auto r = s.CreateCommand(d);
    ASSERT_FALSE(r) << c.title << "|" << c.text;
    EXPECT_EQ(r.error().message, c.err);
  }
  Vault v = StoreTestAccess::Snapshot(s);
  EXPECT_TRUE(v.Commands.empty());
  EXPECT_TRUE(v.Tags.empty());
  EXPECT_EQ(v.NextCommandID, 1);
  EXPECT_EQ(s.Revision(), 0);
}

TEST_F(CommandsTest, CreateDefaultsTrimsTitleKeepsTextAndHashes) {
  Store& s = open();
  CommandDraft d = draft("  list files \n", "ls   -la\n");
  d.Desc = "  kept as is ";
  d.GroupID = 404;  // not checked by the store
  auto c = s.CreateCommand(d);
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->ID, 1);
  EXPECT_EQ(c->UUID.size(), 36u);
  EXPECT_EQ(c->Title, "list files");
  EXPECT_EQ(c->Text, "ls   -la\n");
  EXPECT_EQ(c->Desc, "  kept as is ");
  EXPECT_EQ(c->Shell, "any");
  EXPECT_EQ(c->Platform, "any");
  EXPECT_EQ(c->LanguageHint, "bash");
  EXPECT_EQ(c->GroupID, std::optional<int64_t>(404));
  // The hash ignores extra spacing: "ls   -la" with a newline hashes like "ls -la", although Text
  // keeps the original bytes.
  EXPECT_EQ(c->ContentHash, contentHash("ls -la"));
  EXPECT_EQ(c->CreatedAt, now_);
  EXPECT_EQ(c->UpdatedAt, now_);
  EXPECT_EQ(c->UseCount + c->CopyCount, 0);
  EXPECT_FALSE(c->IsFavorite);
  EXPECT_EQ(s.Revision(), 1);
  EXPECT_EQ(StoreTestAccess::Snapshot(s).NextCommandID, 2);
}

TEST_F(CommandsTest, UpdateIsAFullReplacementExceptShellPlatformAndHint) {
  Store& s = open();
  CommandDraft d = draft("t", "ls");
  d.Shell = "zsh";
  d.Platform = "linux";
  d.LanguageHint = "sh";
  d.Notes = "n";
  d.Example = "e";
  d.IsDangerous = true;
  d.DangerNote = "careful";
  d.GroupID = 3;
  d.Tags = {"a"};
  auto c = s.CreateCommand(d);
  ASSERT_TRUE(c);
  ASSERT_TRUE(s.SetFavorite(c->ID, true));
  // A use of kind "copy" raises both UseCount and CopyCount, which is why each is 1 below.
  ASSERT_TRUE(s.RecordUsage(c->ID, "copy", ""));
  Command before = stored(c->ID);
  // The clock must move before the update, or a changed UpdatedAt could not be told from the
  // untouched CreatedAt.
  advance(std::chrono::seconds(5));

  auto u = s.UpdateCommand(c->ID, draft("  ", "ls -l"));  // a blank title is fine on update
  ASSERT_TRUE(u) << u.error().message;
  EXPECT_EQ(u->Title, "");
  EXPECT_EQ(u->Shell, "zsh");
  EXPECT_EQ(u->Platform, "linux");
  EXPECT_EQ(u->LanguageHint, "sh");
  EXPECT_EQ(u->Notes, "");
  EXPECT_EQ(u->Example, "");
  EXPECT_FALSE(u->IsDangerous);
  EXPECT_EQ(u->DangerNote, "");
  EXPECT_FALSE(u->GroupID);
  EXPECT_TRUE(u->TagIDs.empty());
  EXPECT_EQ(u->ContentHash, contentHash("ls -l"));
  EXPECT_EQ(u->UpdatedAt, now_);
  // Never changed by an update.
  EXPECT_EQ(u->UUID, before.UUID);
  EXPECT_EQ(u->CreatedAt, before.CreatedAt);
  EXPECT_TRUE(u->IsFavorite);
  EXPECT_EQ(u->UseCount, 1);
  EXPECT_EQ(u->CopyCount, 1);
  EXPECT_EQ(u->LastUsedAt, before.LastUsedAt);
  EXPECT_EQ(u->FrecencyScore, before.FrecencyScore);

  // Shell is kept only when the draft leaves it unset; a draft that names one replaces it, and
  // "tcsh" is taken as given.
  CommandDraft odd = draft("t", "ls");
  odd.Shell = "tcsh";
  ASSERT_TRUE(s.UpdateCommand(c->ID, odd));
  EXPECT_EQ(stored(c->ID).Shell, "tcsh");
}

TEST_F(CommandsTest, UpdateFailuresChangeNothing) {
  Store& s = open();
  int64_t live = create("t", "ls");
  int64_t gone = create("t", "ls");
  ASSERT_TRUE(s.SoftDelete(gone));
  struct {
    int64_t id;
    const char* text;
    const char* err;
  } cases[] = {
      {gone, "echo", "command not found"},
      {999, "echo", "command not found"},
      {live, "  ", "command text is required"},
  };
  // Taken after the setup, so that only the refused updates could move it. A trashed command is
  // refused with the same error as an unknown one.
  int64_t rev = s.Revision();
  for (const auto& c : cases) {
    CommandDraft d = draft("x", c.text);
    d.Tags = {"fresh"};
    auto r = s.UpdateCommand(c.id, d);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.err);
  }
  EXPECT_EQ(s.Revision(), rev);
  EXPECT_EQ(stored(live).Title, "t");
  EXPECT_TRUE(s.Tags().empty());
  EXPECT_TRUE(s.Detail(gone));  // the trashed command still has a detail
}

TEST_F(CommandsTest, DuplicateAndBlankTagNamesCollapse) {
  Store& s = open();
  CommandDraft d = draft("t", "ls");
  // Names are compared without regard to case and blanks are dropped, so five entries become two
  // tags. The first spelling, "Docker", is the one kept.
  d.Tags = {"Docker", "docker", "", "k8s", "DOCKER"};
  auto c = s.CreateCommand(d);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->TagIDs.size(), 2u);
  auto det = s.Detail(c->ID);
  ASSERT_TRUE(det);
  EXPECT_EQ(det->TagNames, (std::vector<std::string>{"Docker", "k8s"}));
}

// The pointer leads into c.Placeholders, so it is good only while c lives and is not assigned
// anew. It is null when no placeholder has that name.
const Placeholder* ph(const Command& c, const std::string& name) {
  for (const Placeholder& p : c.Placeholders)
    if (p.Name == name) return &p;
  return nullptr;
}

TEST_F(CommandsTest, PlaceholderMetadataFollowsTheText) {
  Store& s = open();
  int64_t id = create("t", "ssh -p {port=22} {env:choice=dev|prod} {host}");
  Command c = stored(id);
  ASSERT_EQ(c.Placeholders.size(), 3u);
  const Placeholder* port = ph(c, "port");
  ASSERT_TRUE(port);
  EXPECT_EQ(port->DefaultValue, "22");
  EXPECT_TRUE(port->IsRequired);
  EXPECT_TRUE(port->RememberLast);
  EXPECT_EQ(port->OrderIndex, 0);
  EXPECT_EQ(ph(c, "env")->Choices, (std::vector<std::string>{"dev", "prod"}));
  EXPECT_EQ(ph(c, "env")->ValueType, "choice");

  // Stored before the update, so the test can see that web1 survives host moving from last place
  // to first.
  s.RememberValues(id, {{"host", "web1"}, {"port", "2222"}});
  // Defaults and choices gone from the text: the stored ones stay; order and
  // counts follow the new text.
  ASSERT_TRUE(s.UpdateCommand(id, draft("t", "{host} {env:choice} ssh -p {port} {port}")));
  c = stored(id);
  ASSERT_EQ(c.Placeholders.size(), 3u);
  EXPECT_EQ(c.Placeholders[0].Name, "host");
  EXPECT_EQ(ph(c, "host")->RecentValues, (std::vector<std::string>{"web1"}));
  EXPECT_EQ(ph(c, "port")->DefaultValue, "22");
  EXPECT_EQ(ph(c, "port")->Occurrences, 2);
  // The index counts distinct names in order of first appearance: host 0, env 1, port 2. The
  // second {port} raises only Occurrences.
  EXPECT_EQ(ph(c, "port")->OrderIndex, 2);
  EXPECT_EQ(ph(c, "port")->ValueType, "text");
  EXPECT_EQ(ph(c, "env")->Choices, (std::vector<std::string>{"dev", "prod"}));
  auto det = s.Detail(id);
  ASSERT_TRUE(det);
  ASSERT_EQ(det->Parsed.size(), 3u);
  EXPECT_EQ(det->Parsed[2].Name, "port");
  EXPECT_EQ(det->Parsed[2].Default, "");  // the parsed view shows the text as it is

  // Dropped from the text and added back: starts afresh.
  ASSERT_TRUE(s.UpdateCommand(id, draft("t", "ssh {port}")));
  // The update before this one discarded host and its recent value web1, so host returns here as a
  // new placeholder with default settings.
  ASSERT_TRUE(s.UpdateCommand(id, draft("t", "ssh {port} {host}")));
  c = stored(id);
  ASSERT_TRUE(ph(c, "host"));
  EXPECT_TRUE(ph(c, "host")->RecentValues.empty());
  EXPECT_TRUE(ph(c, "host")->IsRequired);
  EXPECT_TRUE(ph(c, "host")->RememberLast);
  EXPECT_EQ(ph(c, "port")->DefaultValue, "22");  // port never left
}

TEST_F(CommandsTest, SecretPlaceholderStaysSecret) {
  Store& s = open();
  int64_t id = create("t", "login {pw}");
  s.RememberValues(id, {{"pw", "hunter2"}});
  // A value must be on record first, so that marking the placeholder secret has something to
  // erase.
  ASSERT_EQ(ph(stored(id), "pw")->RecentValues.size(), 1u);

  ASSERT_TRUE(s.UpdateCommand(id, draft("t", "login {pw:secret}")));
  // Copied at once, because the Command returned by stored() is gone at the end of this statement
  // and a pointer into it would dangle.
  const Placeholder p = *ph(stored(id), "pw");
  EXPECT_TRUE(p.IsSecret);
  EXPECT_FALSE(p.RememberLast);
  EXPECT_TRUE(p.RecentValues.empty());

  ASSERT_TRUE(s.UpdateCommand(id, draft("t", "login {pw}")));
  const Placeholder q = *ph(stored(id), "pw");
  EXPECT_TRUE(q.IsSecret);
  // Without the :secret mark the type falls back to text, but the secret flag stays, so
  // RememberValues still stores nothing for this name.
  EXPECT_EQ(q.ValueType, "text");
  EXPECT_FALSE(q.RememberLast);
  s.RememberValues(id, {{"pw", "hunter3"}});
  EXPECT_TRUE(ph(stored(id), "pw")->RecentValues.empty());
  // The search covers hunter2, recorded before the mark, and hunter3, offered after it; neither
  // may reach the disk.
  EXPECT_EQ(savedFile().find("hunter"), std::string::npos);
}

TEST_F(CommandsTest, DetailJSONAndGroupName) {
  Store& s = open();
  int64_t plain = create("t", "ls");
  auto det = s.Detail(plain);
  ASSERT_TRUE(det);
  auto js = json::Encode(*det);
  ASSERT_TRUE(js);
  EXPECT_EQ(js->find("groupName"), std::string::npos);
  // The closing brace in the pattern shows that these are the last members, and that empty lists
  // are written as [] and not as null.
  EXPECT_NE(js->find("\"tagNames\":[],\"parsed\":[]}"), std::string::npos) << *js;
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(js->rfind("{\"command\":{\"id\":1,", 0), 0u) << *js;
  EXPECT_FALSE(s.Detail(12345));

  auto root = s.CreateGroup("ops", std::nullopt);
  ASSERT_TRUE(root);
  auto child = s.CreateGroup("db", root->ID);
  ASSERT_TRUE(child);
  CommandDraft d = draft("t", "psql {db}");
  d.GroupID = child->ID;
  auto c = s.CreateCommand(d);
  ASSERT_TRUE(c);
  det = s.Detail(c->ID);
  EXPECT_EQ(det->GroupName, "ops / db");
  EXPECT_EQ(det->Parsed.size(), 1u);

  // Trashed together with its deleted project: the detail still names it, and
  // the group counter keeps counting deleted projects.
  int64_t groupsBefore = s.Counts()["groups"];
  // Deleting the root reaches the command through its child group. Restoring the command
  // afterwards leaves its GroupID as it was.
  ASSERT_TRUE(s.DeleteGroup(root->ID, Store::kCascadeSoftDelete));
  EXPECT_EQ(s.Counts()["groups"], groupsBefore);
  ASSERT_TRUE(s.Restore(c->ID));
  det = s.Detail(c->ID);
  EXPECT_EQ(det->Cmd.GroupID, std::optional<int64_t>(child->ID));
  EXPECT_EQ(det->GroupName, "ops / db");
}

TEST_F(CommandsTest, Counts) {
  Store& s = open();
  EXPECT_EQ(
      s.Counts(),
      (Counters{
          {"commands", 0}, {"trash", 0}, {"favorites", 0}, {"dangerous", 0}, {"groups", 0}, {"tags", 0}}));
  CommandDraft d = draft("t", "rm -rf {dir}");
  d.IsDangerous = true;
  d.Tags = {"x", "y"};
  auto danger = s.CreateCommand(d);
  int64_t fav = create("f", "ls");
  // Once trashed, this favourite counts under trash and no longer under commands or favorites, but
  // its tag z still counts, giving 3 with x and y.
  int64_t favGone = create("g", "ls", {"z"});
  ASSERT_TRUE(s.SetFavorite(fav, true));
  ASSERT_TRUE(s.SetFavorite(favGone, true));
  ASSERT_TRUE(s.SoftDelete(favGone));
  ASSERT_TRUE(s.CreateGroup("p", std::nullopt));
  EXPECT_EQ(
      s.Counts(),
      (Counters{
          {"commands", 2}, {"trash", 1}, {"favorites", 1}, {"dangerous", 1}, {"groups", 1}, {"tags", 3}}));
  // The keys come out in alphabetical order, not in the order they are listed above.
  auto js = json::Encode(s.Counts());
  EXPECT_EQ(*js, R"({"commands":2,"dangerous":1,"favorites":1,"groups":1,"tags":3,"trash":1})");
  (void)danger;
}

TEST_F(CommandsTest, ReadsAreCopiesAndGetCommandSkipsTrash) {
  Store& s = open();
  int64_t id = create("t", "ls");
  auto c = s.GetCommand(id);
  ASSERT_TRUE(c);
  c->Title = "changed";
  EXPECT_EQ(s.GetCommand(id)->Title, "t");
  ASSERT_TRUE(s.SoftDelete(id));
  // A trashed command gives the same empty result as an unknown identifier, whereas Detail() still
  // returns it.
  EXPECT_FALSE(s.GetCommand(id));
  EXPECT_FALSE(s.GetCommand(999));
}

}  // namespace
}  // namespace qb
