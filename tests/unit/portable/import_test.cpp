/*
 * Checks the import direction: JSON text is imported into a store, then the returned report and a
 * snapshot of the vault are compared with what the text should have produced. Between them the
 * tests fix how incoming projects, tags and commands are matched with those already present, what
 * gets skipped or filtered, and the wording and order of the warnings. A file is imported twice to
 * show that the second run adds nothing, and an exported vault is imported into an empty one to
 * show that its content survives the trip.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace qb {
namespace {

using V = std::vector<std::string>;

class ImportTest : public testing::PortableFixture {};

// Two projects, a child listed before its parent, tags with an alias, one
// command with statistics, one favourite.
constexpr const char* kFile = R"({"format":"quillbox.export","version":1,
  "groups":[
    {"uuid":"g-web","parent_uuid":"g-infra","name":"Web","sort_order":3},
    {"uuid":"g-infra","parent_uuid":null,"name":"Infra","sort_order":1}
  ],
  "tags":[
    {"uuid":"t-docker","name":"Docker","normalized_name":"docker","aliases":["container"]},
    {"uuid":"t-unused","name":"Spare","normalized_name":"spare"}
  ],
  "commands":[
    {"uuid":"c1","group_uuid":"g-web","title":"list containers","command_text":"docker ps -a",
     "tags":["docker","Ops"],"stats":{"use_count":3}},
    {"uuid":"c2","group_uuid":"g-infra","title":"  restart  ","command_text":"systemctl restart {unit}",
     "is_favorite":true,"shell":"bash","platform":"linux","language_hint":"sh","description":"d",
     "is_dangerous":true,"danger_note":"stops it"},
    {"uuid":"c3","group_uuid":null,"title":"","command_text":"\n   \n  ls -la  \nmore"}
  ]})";

// The counts follow from the text of kFile: two projects, two listed tags and three commands. The
// second import at the end uses the same text and options, so it must find all of them again.
TEST_F(ImportTest, CreatesEverythingAndSecondRunCreatesNothing) {
  Store& st = open();
  int64_t rev = st.Revision();
  ImportOptions o;
  o.MergeStats = true;
  ImportReport r = mustImport(st, kFile, o);
  EXPECT_EQ(r.GroupsCreated, 2);
  EXPECT_EQ(r.TagsCreated, 2);  // "Ops" comes through a command and is not counted
  EXPECT_EQ(r.CommandsCreated, 3);
  EXPECT_EQ(r.CommandsSkipped, 0);
  EXPECT_EQ(r.CommandsFiltered, 0);
  EXPECT_TRUE(r.Warnings.empty());
  // The whole import is one step for the revision, however many records it adds.
  EXPECT_EQ(st.Revision(), rev + 1);
  {
    // Every imported command is searchable at once.
    EXPECT_EQ(StoreTestAccess::IndexProblems(st), "");
  }
  SearchFilter f;
  f.Query = "containers";
  SearchResult found = st.Search(f, 1);
  ASSERT_FALSE(found.Hits.empty());
  EXPECT_EQ(found.Hits[0].Cmd.UUID, "c1");

  // groupNamed and byTitle return pointers into the vault they are given. The snapshot is kept in
  // a local variable so that they stay valid; on a temporary they would dangle.
  Vault v = StoreTestAccess::Snapshot(st);
  // The child listed first is created under its parent, with the file's uuid
  // and sort order, and derived paths.
  const Group* web = groupNamed(v, "Infra / Web");
  const Group* infra = groupNamed(v, "Infra");
  ASSERT_TRUE(web && infra);
  EXPECT_EQ(web->UUID, "g-web");
  EXPECT_EQ(web->SortOrder, 3);
  EXPECT_EQ(web->ParentID, infra->ID);
  // The path is built from the ids the store assigned, the parent's first, so the parent needs its
  // id before the child's path can be formed.
  EXPECT_EQ(web->Path, "/" + std::to_string(infra->ID) + "/" + std::to_string(web->ID) + "/");
  EXPECT_EQ(web->Depth, 1);

  const Command* c1 = byTitle(v, "list containers");
  ASSERT_TRUE(c1);
  EXPECT_EQ(c1->UUID, "c1");
  EXPECT_EQ(c1->GroupID, web->ID);
  // "docker" resolves to the tag listed in the file and takes its spelling, "Docker". "Ops" is not
  // listed, so the tag is created with the spelling the command uses.
  EXPECT_EQ(tagNames(v, *c1), (V{"Docker", "Ops"}));
  // This record names no shell, platform or language hint, so it shows the defaults. The second
  // command gives all three and keeps its own values.
  EXPECT_EQ(c1->Shell, "any");
  EXPECT_EQ(c1->Platform, "any");
  EXPECT_EQ(c1->LanguageHint, "bash");
  EXPECT_EQ(c1->UseCount, 3);
  EXPECT_DOUBLE_EQ(c1->FrecencyScore, 3);  // no score in the file: the use count
  EXPECT_FALSE(c1->LastUsedAt);
  // The file carries no creation time, so the command gets the time of the import; with the fixed
  // clock the comparison can be exact.
  EXPECT_EQ(c1->CreatedAt, now_);
  EXPECT_EQ(c1->ContentHash, contentHash("docker ps -a"));

  const Command* c2 = byTitle(v, "restart");  // trimmed
  ASSERT_TRUE(c2);
  EXPECT_TRUE(c2->IsFavorite);
  EXPECT_EQ(c2->Shell, "bash");
  EXPECT_EQ(c2->Platform, "linux");
  EXPECT_EQ(c2->LanguageHint, "sh");
  EXPECT_TRUE(c2->IsDangerous);
  EXPECT_EQ(c2->DangerNote, "stops it");
  // The file does not list placeholders: this one is derived from {unit} in the command text.
  ASSERT_EQ(c2->Placeholders.size(), 1u);
  EXPECT_EQ(c2->Placeholders[0].Name, "unit");

  const Command* c3 = byTitle(v, "ls -la");  // title from the first non-blank line
  ASSERT_TRUE(c3);
  EXPECT_FALSE(c3->GroupID);

  // Tags from the file keep their uuid and aliases; usage counts are fresh.
  const Tag* docker = nullptr;
  for (const Tag& t : v.Tags)
    if (t.Normalized == "docker") docker = &t;
  ASSERT_TRUE(docker);
  EXPECT_EQ(docker->UUID, "t-docker");
  EXPECT_EQ(docker->Aliases, V{"container"});
  // One imported command carries the tag, and the count reflects that.
  EXPECT_EQ(docker->UsageCount, 1);

  ImportReport again = mustImport(st, kFile, o);
  EXPECT_EQ(again.GroupsCreated, 0);
  EXPECT_EQ(again.TagsCreated, 0);
  EXPECT_EQ(again.CommandsCreated, 0);
  // All three are skipped without a warning: meeting a known command again is an ordinary outcome.
  EXPECT_EQ(again.CommandsSkipped, 3);
  EXPECT_TRUE(again.Warnings.empty());
  EXPECT_EQ(StoreTestAccess::Snapshot(st).Commands.size(), 3u);
  EXPECT_EQ(st.Revision(), rev + 2);  // raised even when nothing was added
}

// Each input fails for a different reason: no JSON, a format name in the wrong case, and a version
// that is too new. The last one also holds a command that could be imported, so it shows that a
// refused document is not applied in part.
TEST_F(ImportTest, UnreadableFileChangesNothing) {
  Store& st = open();
  mustImport(st, kFile);
  int64_t rev = st.Revision();
  // Encoding the whole vault to text compares its encoded content in one go. The earlier import
  // makes sure there is something in it that a failed import could disturb.
  std::string before = json::Encode(StoreTestAccess::Snapshot(st)).value();
  for (const char* bad :
       {"nope", R"({"format":"QUILLBOX.EXPORT"})", R"({"version":2,"commands":[{"command_text":"x"}]})"}) {
    auto r = Import(st, bad, {});
    EXPECT_FALSE(r) << bad;
  }
  EXPECT_EQ(st.Revision(), rev);
  EXPECT_EQ(json::Encode(StoreTestAccess::Snapshot(st)).value(), before);
}

// A command counts as known when its uuid is already in the vault, even in the trash, or when the
// same text already exists in the same project. Differences in white space do not make the text a
// new one.
TEST_F(ImportTest, SkipsKnownCommands) {
  // c-trash is in the trash; "echo hi" lives ungrouped.
  Store& st = open(R"({"commands":[
      {"id":1,"uuid":"c-trash","title":"old","commandText":"rm x","deletedAt":"2023-01-01T00:00:00Z"},
      {"id":2,"uuid":"c-live","title":"hi","commandText":"echo  hi","contentHash":""}
    ],"nextCommandId":3})");
  // Four records are skipped: c-trash by uuid, n1 because its text equals the ungrouped "echo  hi"
  // once white space is evened out, n4 because n2 from this same file already put "make" in A, and
  // n5 because its text is blank. n3 is created although its text is also "make", since it belongs
  // to B.
  ImportReport r = mustImport(st, R"({"groups":[{"uuid":"a","name":"A"},{"uuid":"b","name":"B"}],"commands":[
      {"uuid":"c-trash","title":"again","command_text":"rm y"},
      {"uuid":"n1","title":"same text, no project","command_text":"echo hi\n"},
      {"uuid":"n2","group_uuid":"a","title":"in A","command_text":"make"},
      {"uuid":"n3","group_uuid":"b","title":"in B","command_text":"make"},
      {"uuid":"n4","group_uuid":"a","title":"A again","command_text":"  make  "},
      {"uuid":"","group_uuid":"b","title":"no uuid","command_text":"make test"},
      {"uuid":"n5","title":"Cleanup","command_text":" \n\t "}
    ]})");
  EXPECT_EQ(r.CommandsCreated, 3);  // make in A, make in B, make test
  EXPECT_EQ(r.CommandsSkipped, 4);
  // Duplicates are skipped silently; only the record with no usable text gives a warning.
  EXPECT_EQ(r.Warnings, V{R"(command "Cleanup" skipped: empty command text)"});
  Vault v = StoreTestAccess::Snapshot(st);
  EXPECT_TRUE(v.Commands[0].DeletedAt);  // the trashed command stays in the trash
  EXPECT_EQ(v.Commands[0].Title, "old");
  const Command* noUUID = byTitle(v, "no uuid");
  ASSERT_TRUE(noUUID);
  // 36 characters is the length of a uuid in its usual text form with hyphens.
  EXPECT_EQ(noUUID->UUID.size(), 36u);  // a fresh one
  // Three created commands take ids 3, 4 and 5; skipped records use up none.
  EXPECT_EQ(v.NextCommandID, 6);
}

// A project from the file is mapped to an existing one by uuid or by its name among siblings,
// ignoring case. Commands then follow that mapping, so they can land in a vault project whose uuid
// differs from the file's.
TEST_F(ImportTest, MatchesProjectsBySiblingNameAndUUID) {
  Store& st = open(R"({"groups":[
      {"id":1,"uuid":"v-tools","name":"tools","path":"/1/","pathNames":"tools"},
      {"id":2,"uuid":"v-gone","name":"Gone","path":"/2/","pathNames":"Gone","deletedAt":"2023-01-01T00:00:00Z"}
    ],"nextGroupId":3})");
  // "Tools" maps to project 1 by name, which is why Sub is created below it. v-gone maps to
  // project 2 by uuid alone, despite its other name and the deletion. That is enough to place a
  // command there but not to create a child, so Child is skipped and its command d ends up
  // ungrouped.
  ImportReport r = mustImport(st, R"({"groups":[
      {"uuid":"f-tools","name":"Tools"},
      {"uuid":"f-sub","parent_uuid":"f-tools","name":"Sub"},
      {"uuid":"v-gone","name":"Whatever"},
      {"uuid":"f-under-gone","parent_uuid":"v-gone","name":"Child"},
      {"uuid":"f-pad","name":" tools "}
    ],"commands":[
      {"title":"a","command_text":"a","group_uuid":"f-tools"},
      {"title":"b","command_text":"b","group_uuid":"f-sub"},
      {"title":"c","command_text":"c","group_uuid":"v-gone"},
      {"title":"d","command_text":"d","group_uuid":"f-under-gone"},
      {"title":"e","command_text":"e","group_uuid":"f-pad"}
    ]})");
  { EXPECT_EQ(StoreTestAccess::IndexProblems(st), ""); }
  Vault v = StoreTestAccess::Snapshot(st);
  EXPECT_EQ(r.GroupsCreated, 1);  // only Sub, under the vault's tools
  const Group* sub = groupNamed(v, "tools / Sub");
  ASSERT_TRUE(sub);
  EXPECT_EQ(byTitle(v, "a")->GroupID, 1);
  EXPECT_EQ(byTitle(v, "b")->GroupID, sub->ID);
  EXPECT_EQ(byTitle(v, "c")->GroupID, 2);  // uuid of a deleted project still maps
  EXPECT_FALSE(byTitle(v, "d")->GroupID);
  // " tools " trims to a taken name but, untrimmed, matches no sibling.
  EXPECT_FALSE(byTitle(v, "e")->GroupID);
  // Projects are dealt with before commands, so their warnings come first, and within both kinds
  // the file order is kept. A command whose project was skipped is still imported, only without a
  // project.
  EXPECT_EQ(r.Warnings, (V{R"(project "Child" skipped: parent group not found)",
                           R"(project " tools " skipped: a group called "tools" already exists here)",
                           R"(command "d" imported ungrouped: unknown project)",
                           R"(command "e" imported ungrouped: unknown project)"}));
}

// Builds a single chain L0 to L8, each project naming the previous one as its parent, with one
// command in each. The command texts x0 to x8 all differ, so c7 and c8 are not taken for
// duplicates when both end up ungrouped.
TEST_F(ImportTest, ChainDeeperThanSix) {
  std::string groups, commands;
  for (int i = 0; i < 9; ++i) {
    // Puts the separating comma in front of every element but the first, in both lists at once.
    if (i) groups += ",", commands += ",";
    // For i = 1 this gives {"uuid":"g1","name":"L1","parent_uuid":"g0"}; for i = 0 the parent key
    // is left out, which makes L0 a root.
    groups += R"({"uuid":"g)" + std::to_string(i) + R"(","name":"L)" + std::to_string(i) + "\"" +
              (i ? R"(,"parent_uuid":"g)" + std::to_string(i - 1) + "\"" : "") + "}";
    commands += R"({"title":"c)" + std::to_string(i) + R"(","command_text":"x)" + std::to_string(i) +
                R"(","group_uuid":"g)" + std::to_string(i) + "\"}";
  }
  Store& st = open();
  ImportReport r = mustImport(st, "{\"groups\":[" + groups + "],\"commands\":[" + commands + "]}");
  EXPECT_EQ(r.GroupsCreated, 7);  // depths 0 to 6
  EXPECT_EQ(r.CommandsCreated, 9);
  // L7 would sit at depth 7 and is refused. L8 then fails for a different reason: its parent was
  // never created, so it cannot be found. The effect runs on to the commands c7 and c8, which lose
  // their project but are kept.
  EXPECT_EQ(r.Warnings, (V{R"(project "L7" skipped: groups can nest at most 6 deep)",
                           R"(project "L8" skipped: parent not found in document)",
                           R"(command "c7" imported ungrouped: unknown project)",
                           R"(command "c8" imported ungrouped: unknown project)"}));
  Vault v = StoreTestAccess::Snapshot(st);
  EXPECT_FALSE(byTitle(v, "c8")->GroupID);
  EXPECT_EQ(groupNamed(v, "L0 / L1 / L2 / L3 / L4 / L5 / L6")->Depth, 6);
}

// Top > Mid > Leaf; commands in each, tagged so the filters can be told apart.
constexpr const char* kTree = R"({"groups":[
    {"uuid":"top","name":"Top"},
    {"uuid":"mid","parent_uuid":"top","name":"Mid"},
    {"uuid":"leaf","parent_uuid":"mid","name":"Leaf"},
    {"uuid":"other","name":"Other"}
  ],"tags":[
    {"name":"a","normalized_name":"a"},{"name":"b","normalized_name":"b"},
    {"name":"c","normalized_name":"c"},{"name":"never","normalized_name":"never"}
  ],"commands":[
    {"title":"in top","command_text":"1","group_uuid":"top","tags":["a"]},
    {"title":"in mid","command_text":"2","group_uuid":"mid","tags":["A","b"]},
    {"title":"in leaf","command_text":"3","group_uuid":"leaf","tags":["b","c"]},
    {"title":"in other","command_text":"4","group_uuid":"other","tags":["a","a"]},
    {"title":"loose","command_text":"5","tags":["c"]}
  ]})";

TEST_F(ImportTest, Filters) {
  struct Case {
    const char* name;
    ImportOptions opts;
    V titles;  // created, in file order
    V groups;  // path names of the projects that exist afterwards
    V tags;    // normal forms of the tags that exist afterwards
  };
  // Arguments in order: project uuids from the file, include subgroups, tag names, tag mode.
  auto opts = [](V groups, bool sub, V tags, std::string mode) {
    ImportOptions o;
    o.OnlyGroups = std::move(groups);
    o.IncludeSubgroups = sub;
    o.OnlyTags = std::move(tags);
    o.TagMode = std::move(mode);
    return o;
  };
  // The filter value " B " is trimmed and compared without case, so it finds b on "in mid" and "in
  // leaf". No record has both a and c: "in other" merely lists a twice, and with no command kept,
  // no project or tag is created either. For project top with tag c, "loose" has the tag but no
  // project, so "in leaf" alone remains. Once a filter is set, only tags carried by kept commands
  // are created, hence no "never".
  const Case cases[] = {
      {"nothing filtered: every tag of the file",
       opts({}, true, {}, "or"),
       {"in top", "in mid", "in leaf", "in other", "loose"},
       {"Top", "Top / Mid", "Top / Mid / Leaf", "Other"},
       {"a", "b", "c", "never"}},
      // Ancestors of a kept command's project come along.
      {"mid alone", opts({"mid"}, false, {}, "or"), {"in mid"}, {"Top", "Top / Mid"}, {"a", "b"}},
      {"mid and below",
       opts({"mid"}, true, {}, "or"),
       {"in mid", "in leaf"},
       {"Top", "Top / Mid", "Top / Mid / Leaf"},
       {"a", "b", "c"}},
      {"tags or",
       opts({}, true, {" B ", ""}, "or"),
       {"in mid", "in leaf"},
       {"Top", "Top / Mid", "Top / Mid / Leaf"},
       {"a", "b", "c"}},
      {"tags and", opts({}, true, {"a", "b"}, "and"), {"in mid"}, {"Top", "Top / Mid"}, {"a", "b"}},
      // A tag repeated on one record does not stand in for a missing one.
      {"and needs every tag", opts({}, true, {"a", "c"}, "and"), {}, {}, {}},
      {"tags and project",
       opts({"top"}, true, {"c"}, "or"),
       {"in leaf"},
       {"Top", "Top / Mid", "Top / Mid / Leaf"},
       {"b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs its own empty store: in a shared one, commands from an earlier case would
    // be skipped as known instead of created.
    Store& st = open();
    ImportReport r = mustImport(st, kTree, c.opts);
    EXPECT_EQ(r.CommandsCreated, static_cast<int64_t>(c.titles.size()));
    // kTree holds 5 commands, so those not created must all be counted as filtered. They are not
    // counted as skipped, which is kept for records that passed the filters.
    EXPECT_EQ(r.CommandsFiltered, 5 - static_cast<int64_t>(c.titles.size()));
    EXPECT_EQ(r.CommandsSkipped, 0);
    Vault v = StoreTestAccess::Snapshot(st);
    V titles, groups, tags;
    for (const Command& cmd : v.Commands) titles.push_back(cmd.Title);
    for (const Group& g : v.Groups) groups.push_back(g.PathNames);
    for (const Tag& t : v.Tags) tags.push_back(t.Normalized);
    // Sorting leaves the creation order of tags out of the comparison. Titles and projects are
    // compared in the order the vault holds them.
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(groups, c.groups);
    EXPECT_EQ(tags, c.tags);
  }
}

// A tag from the file whose normal form equals an alias in the vault is merged into the tag that
// has the alias. Its name, uuid and id stay as they were, and only new aliases are added.
TEST_F(ImportTest, TagAliasesMergeIntoExistingTags) {
  Store& st = open(R"({"tags":[
      {"id":1,"uuid":"v-kube","name":"kube","normalizedName":"kube","aliases":["Kubernetes"]}
    ],"nextTagId":2})");
  // KUBERNETES matches the alias of kube and adds k8s; its other spellings of known aliases are
  // dropped after trimming and ignoring case. The second tag, k8s, then matches the alias added a
  // moment before and contributes kctl. The order matters: without the first merge, k8s would
  // match nothing in the vault.
  ImportReport r = mustImport(st, R"({"tags":[
      {"uuid":"f-k","name":"KUBERNETES","normalized_name":"kubernetes","aliases":["k8s"," KUBERNETES ","", "K8S"]},
      {"uuid":"f-k8s","name":"k8s","normalized_name":"k8s","aliases":["kctl"]}
    ],"commands":[{"title":"t","command_text":"kubectl get","tags":["K8s","kctl"]}]})");
  EXPECT_EQ(r.TagsCreated, 0);
  Vault v = StoreTestAccess::Snapshot(st);
  ASSERT_EQ(v.Tags.size(), 1u);
  EXPECT_EQ(v.Tags[0].UUID, "v-kube");
  EXPECT_EQ(v.Tags[0].Aliases, (V{"Kubernetes", "k8s", "kctl"}));
  // K8s and kctl both lead to tag 1, which the command holds once, so the usage count below is 1
  // and not 2.
  EXPECT_EQ(v.Commands[0].TagIDs, std::vector<int64_t>{1});
  EXPECT_EQ(v.Tags[0].UsageCount, 1);
}

// Imports the same text into two stores, with and without MergeStats, so that any difference in
// the counters comes from the option.
TEST_F(ImportTest, Statistics) {
  const std::string file = R"({"commands":[
      {"title":"counted","command_text":"a","stats":{"use_count":3,"copy_count":2}},
      {"title":"scored","command_text":"b","is_favorite":true,
       "stats":{"use_count":4,"frecency_score":1.25,"last_used_at":1700000000123}}
    ]})";
  Store& merged = open();
  ImportOptions with;
  with.MergeStats = true;
  mustImport(merged, file, with);
  Vault v = StoreTestAccess::Snapshot(merged);
  EXPECT_EQ(byTitle(v, "counted")->CopyCount, 2);
  // Without a score in the file, the use count of 3 serves as the score. The other command has its
  // own score, 1.25, which wins over its use count of 4.
  EXPECT_DOUBLE_EQ(byTitle(v, "counted")->FrecencyScore, 3);
  const Command* scored = byTitle(v, "scored");
  EXPECT_DOUBLE_EQ(scored->FrecencyScore, 1.25);
  ASSERT_TRUE(scored->LastUsedAt);
  // The file gives Unix milliseconds; the trailing 123 becomes the fraction of the second.
  EXPECT_EQ(FormatTimestamp(*scored->LastUsedAt), "2023-11-14T22:13:20.123Z");

  Store& plain = open();
  mustImport(plain, file, {});
  // Assigning v replaces the commands that scored pointed into, so the pointer has to be looked up
  // again.
  v = StoreTestAccess::Snapshot(plain);
  scored = byTitle(v, "scored");
  EXPECT_EQ(scored->UseCount, 0);
  EXPECT_EQ(scored->FrecencyScore, 0);
  EXPECT_FALSE(scored->LastUsedAt);
  EXPECT_TRUE(scored->IsFavorite);  // taken whatever MergeStats says
}

// Takes the first line that is not blank, trims it and cuts it to 80 bytes; text without such a
// line gets a fixed title.
TEST(FirstLine, Titles) {
  // The limit counts bytes, not letters. With 78 letters before it, the two-byte letter ends
  // exactly at byte 80 and stays; with 79 it would end at 81, so it is dropped whole and the title
  // is 79 bytes long.
  const std::pair<std::string, std::string> cases[] = {
      {"\n   \n  ls -la  \nmore", "ls -la"},
      {"single", "single"},
      {" \t\n\n ", "Untitled"},
      {"", "Untitled"},
      {std::string(100, 'x'), std::string(80, 'x')},
      // 79 ASCII bytes then a two-byte letter: the letter is not split.
      {std::string(79, 'a') + "\xc3\xa9" + "z", std::string(79, 'a')},
      {std::string(78, 'a') + "\xc3\xa9" + "z", std::string(78, 'a') + "\xc3\xa9"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(firstLine(in), want) << in;
}

// Builds its source through the store's own calls instead of vault text, so ids, paths and usage
// are whatever the store produces for a real vault. One command sits in a nested project with tags
// and usage, the other has none of these.
TEST_F(ImportTest, RoundTripIntoAnEmptyVault) {
  Store& src = open();
  auto ops = src.CreateGroup("Ops", std::nullopt);
  ASSERT_TRUE(ops);
  auto deploy = src.CreateGroup("Deploy", ops->ID);
  ASSERT_TRUE(deploy);
  CommandDraft d;
  d.Title = "deploy";
  d.Text = "kubectl apply -f {file}";
  d.Desc = "rolls out";
  d.Notes = "careful";
  d.GroupID = deploy->ID;
  d.Tags = {"K8s", "Prod"};
  auto c1 = src.CreateCommand(d);
  ASSERT_TRUE(c1);
  // Starts from a fresh draft, or the second command would inherit the project, tags and notes of
  // the first.
  d = CommandDraft{};
  d.Title = "loose";
  d.Text = "uptime";
  auto c2 = src.CreateCommand(d);
  ASSERT_TRUE(c2);
  ASSERT_TRUE(src.SetFavorite(c1->ID, true));
  ASSERT_TRUE(src.RecordUsage(c1->ID, "copy", ""));
  ASSERT_TRUE(src.RecordUsage(c1->ID, "view", ""));

  ExportOptions eo;
  // The statistics need both switches: this one writes them into the document, and MergeStats
  // below takes them over on import.
  eo.IncludeStats = true;
  auto bytes = Export(src, eo);
  ASSERT_TRUE(bytes);
  Store& dst = open();
  ImportOptions io;
  io.MergeStats = true;
  ImportReport r = mustImport(dst, *bytes, io);
  EXPECT_EQ(r.CommandsCreated, 2);
  EXPECT_TRUE(r.Warnings.empty());

  Vault a = StoreTestAccess::Snapshot(src), b = StoreTestAccess::Snapshot(dst);
  // Records are paired by position, so this also expects the import to keep the order of projects
  // and commands.
  ASSERT_EQ(b.Groups.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(b.Groups[i].UUID, a.Groups[i].UUID);
    EXPECT_EQ(b.Groups[i].PathNames, a.Groups[i].PathNames);
  }
  ASSERT_EQ(b.Commands.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const Command &x = a.Commands[i], &y = b.Commands[i];
    EXPECT_EQ(y.UUID, x.UUID);
    EXPECT_EQ(y.Title, x.Title);
    EXPECT_EQ(y.Text, x.Text);
    EXPECT_EQ(y.Desc, x.Desc);
    EXPECT_EQ(y.Notes, x.Notes);
    // Tags are compared by name, because ids belong to one vault and may be assigned differently
    // in the other.
    EXPECT_EQ(tagNames(b, y), tagNames(a, x));
    EXPECT_EQ(y.IsFavorite, x.IsFavorite);
    EXPECT_EQ(y.UseCount, x.UseCount);
    EXPECT_EQ(y.CopyCount, x.CopyCount);
    EXPECT_DOUBLE_EQ(y.FrecencyScore, x.FrecencyScore);
    ASSERT_EQ(y.LastUsedAt.has_value(), x.LastUsedAt.has_value());
    if (x.LastUsedAt) {
      // The document carries milliseconds, so any finer part of the time could not survive and is
      // not compared.
      EXPECT_EQ(y.LastUsedAt->UnixMillis(), x.LastUsedAt->UnixMillis());
    }
  }
  const Group* g = groupNamed(b, "Ops / Deploy");
  ASSERT_TRUE(g);
  // The project id is checked against the destination's own group for the same reason: the uuid
  // and the path names carry over, the id is local.
  EXPECT_EQ(b.Commands[0].GroupID, g->ID);
}

// Runs a larger file through the same two steps as the small one: a first import that has to place
// every record, then a second that finds them all present.
TEST_F(ImportTest, CorpusImportsCompletelyThenSkipsEverything) {
  std::string file = readAll(corpus("tldr-fixture.json"));
  auto sum = Summarize(file);
  ASSERT_TRUE(sum) << sum.error().message;
  const int64_t records = static_cast<int64_t>(mustParse(file).Commands.size());
  // The summary and the parser read the same text separately, so their command counts have to
  // agree before either is used as the expected total.
  ASSERT_EQ(sum->Commands, records);
  Store& st = open();
  ImportOptions o;
  o.MergeStats = true;
  ImportReport r = mustImport(st, file, o);
  EXPECT_GT(r.CommandsCreated, 0);
  // A record may repeat an earlier one of the same file and be skipped even on the first run, so
  // only the sum is fixed.
  EXPECT_EQ(r.CommandsCreated + r.CommandsSkipped, records);
  EXPECT_EQ(r.GroupsCreated, static_cast<int64_t>(sum->Groups.size()));
  // gtest evaluates the streamed text only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(r.Warnings.empty()) << r.Warnings.front();
  ImportReport again = mustImport(st, file, o);
  EXPECT_EQ(again.CommandsCreated + again.GroupsCreated + again.TagsCreated, 0);
  EXPECT_EQ(again.CommandsSkipped, records);
  EXPECT_TRUE(again.Warnings.empty());
}

}  // namespace
}  // namespace qb
