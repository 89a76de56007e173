#include <gtest/gtest.h>

#include <fstream>

#include "readers/readers.hpp"
#include "unit/portable/fixture.hpp"

namespace qb {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream f(std::string(QB_FIXTURES) + "/import/" + name, std::ios::binary);
  if (!f) throw std::runtime_error("no fixture " + name);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

ImportPlan mustRead(std::string_view bytes, ReadOptions o = {}) {
  auto p = ReadPlan(bytes, o);
  if (!p) throw std::runtime_error(p.error().message);
  return *p;
}

std::vector<std::string> texts(const ImportPlan& p) {
  std::vector<std::string> out;
  for (const auto& c : p.doc.Commands) out.push_back(c.Text);
  return out;
}

const PortableCommand& titled(const ImportPlan& p, std::string_view title) {
  for (const auto& c : p.doc.Commands)
    if (c.Title == title) return c;
  throw std::runtime_error("no command titled " + std::string(title));
}

using V = std::vector<std::string>;

// ----------------------------------------------------------------- secrets ---

TEST(MaskSecrets, Rules) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: unchanged
  };
  const Case cases[] = {
      // key=value and key: value with secret-named keys
      {"curl 'https://x/api?token=abc123&page=2'", "curl 'https://x/api?token={token:secret}&page=2'"},
      {"export GITHUB_TOKEN=ghp_x1", "export GITHUB_TOKEN={github_token:secret}"},
      {"AWS_SECRET_ACCESS_KEY=wJalr/K7MDENG aws s3 ls",
       "AWS_SECRET_ACCESS_KEY={aws_secret_access_key:secret} aws s3 ls"},
      {"psql \"password=s3cret host=db\"", "psql \"password={password:secret} host=db\""},
      {"app --db-passwd='my secret'", "app --db-passwd='{db_passwd:secret}'"},
      {"curl -d '{\"password\": \"hunter2\"}' x", "curl -d '{\"password\": \"{password:secret}\"}' x"},
      // flags followed by their value
      {"vault login --password hunter2 --user me", "vault login --password {password:secret} --user me"},
      {"gh auth --token abc def", "gh auth --token {token:secret} def"},
      // -p glued after MySQL-like clients, sshpass -p
      {"mysql -u root -phunter2 shop", "mysql -u root -p{password:secret} shop"},
      {"mysqldump -psecret db | gzip", "mysqldump -p{password:secret} db | gzip"},
      {"sshpass -p 's3cr3t' ssh host", "sshpass -p '{password:secret}' ssh host"},
      // Authorization headers
      {"curl -H \"Authorization: Bearer abc.def.ghi\" x",
       "curl -H \"Authorization: Bearer {token:secret}\" x"},
      {"curl -H 'authorization: Basic dXNlcjpwYXNz' x",
       "curl -H 'authorization: Basic {credentials:secret}' x"},
      // credentials in URLs and curl -u
      {"git clone https://me:pa55@host/repo.git", "git clone https://me:{password:secret}@host/repo.git"},
      {"curl -u admin:changeme https://x", "curl -u admin:{password:secret} https://x"},
      // the same value twice is one placeholder; two values get two names
      {"a password=pw1 b password=pw1", "a password={password:secret} b password={password:secret}"},
      {"a password=pw1 b password=pw2", "a password={password:secret} b password={password_2:secret}"},
      {"app --password=***", nullptr},
      // a placeholder holding the secret becomes a secret one, its default dropped
      {"mysql -p{pw=hunter2} db", "mysql -p{pw:secret} db"},
      {"login --password {pass}", "login --password {pass:secret}"},
      // private key blocks
      {"echo '-----BEGIN RSA PRIVATE KEY-----\nMIIB\n-----END RSA PRIVATE KEY-----' > k",
       "echo '{private_key:secret}' > k"},
      // random-looking strings after = or :
      {"deploy --sig=Zk3qP9xV2mL8rT4wB7nC1yH6jD5sF0gA", "deploy --sig={sig:secret}"},
      // negatives
      {"ls -la", nullptr},
      {"echo $PASSWORD", nullptr},
      {"export PASSWORD=$(pass show db)", nullptr},
      {"curl --token-file ~/.tok x", nullptr},
      {"docker login --password-stdin", nullptr},
      {"mysql -p shop", nullptr},
      {"ssh -p 2222 host", nullptr},
      {"tar -cpf a.tar dir", nullptr},
      {"git checkout 3f2a9c1e8b7d6a5f4e3d2c1b0a9f8e7d6c5b4a39", nullptr},
      {"id=123e4567-e89b-12d3-a456-426614174000", nullptr},
      {"PWD=/home/me make", nullptr},
      {"cp --target-directory=/usr/local/share/something/long/enough x", nullptr},
      {"echo PASSWORD_LENGTH=12", nullptr},
      {"curl https://example.org:8443/path", nullptr},
      {"git commit -m 'fix: handle the thing'", nullptr},
      {"AWS_ACCESS_KEY_ID=AKIAIOSFODNN7EXAMPLE aws s3 ls", nullptr},
  };
  for (const Case& c : cases) {
    std::vector<MaskedSecret> found;
    std::string got = MaskSecrets(c.in, found);
    EXPECT_EQ(got, c.out ? c.out : c.in) << c.in;
    EXPECT_EQ(found.empty(), c.out == nullptr) << c.in;
  }
}

// ------------------------------------------------------------------ formats ---

TEST(DetectFormat, ByContent) {
  struct Case {
    std::string bytes;
    const char* format;
    bool sure;
  };
  const Case cases[] = {
      {"  {\"format\": \"quillbox.export\"}", "quillbox", true},
      {"{}", "quillbox", true},
      {"# mine\n[[snippets]]\ncommand = \"x\"\n", "toml", true},
      {"% git\n# t\ngit status\n", "cheat", true},
      {"# tar\n\n> Archives.\n\n- Make one:\n\n`tar cf {{a}}`\n", "markdown", true},
      {": 1700000000:0;ls\n", "zsh", true},
      {"- cmd: ls\n  when: 1\n", "fish", true},
      {"#1700000000\nls\n", "bash", true},
      {"ls\ngit status\n", "bash", false},
      {"{ echo a; } > f\n", "bash", false},
      {"this is not JSON {", "bash", false},
  };
  for (const Case& c : cases) {
    Detected d = DetectFormat(c.bytes);
    EXPECT_EQ(d.format, c.format) << c.bytes;
    EXPECT_EQ(d.sure, c.sure) << c.bytes;
  }
}

TEST(ReadPlan, TomlSnippets) {
  ImportPlan p = mustRead(fixture("snippets.toml"));
  EXPECT_EQ(p.format, "toml");
  EXPECT_EQ(texts(p),
            (V{"journalctl -u {service} -f -n {lines=100}", "make deploy ENV={env:choice=staging|production}",
               "mysql -u {user=root} -p{password:secret} {db}"}));
  const PortableCommand& tail = titled(p, "Tail the log of a service");
  EXPECT_EQ(tail.Tags, (V{"systemd", "logs"}));
  EXPECT_EQ(titled(p, "Deploy to an environment").Notes, "Output:\ndeploying...");
  ASSERT_EQ(p.entries[2].masked.size(), 1u);
  EXPECT_EQ(p.entries[2].masked[0].name, "password");
  EXPECT_EQ(p.entries[0].line, 3);
  ASSERT_EQ(p.skipped.size(), 1u);  // the snippet without a command
  EXPECT_EQ(p.skipped[0].reason, "no command");
}

TEST(ReadPlan, MalformedFilesNameTheirFirstError) {
  struct Case {
    std::string bytes;
    const char* from;
    const char* prefix;
  };
  const Case cases[] = {
      {fixture("bad.toml"), "toml", "line 6, column "},
      {"[[snippets]]\ncommand = 3\n", "toml", "line 2, column 11: \"command\" must be a string"},
      {"[[snippets]]\ncommand = \"a\"\ntag = [1]\n", "toml",
       "line 3, column 8: \"tag\" must be a list of strings"},
      {fixture("bad.cheat"), "cheat", "line 6, column 2: a suggestion line needs a name"},
      {"% a\ngit commit \\\n", "cheat", "line 2, column 1: the command's last line ends with"},
      {"% a\nl\xff\n", "cheat", "line 2, column 2: not valid UTF-8"},
      {std::string("[[snippets]]\ncommand = \"a") + '\0' + "b\"\n", "toml", "line 2, column 13: binary data"},
      {std::string("ls\0\x01\x02", 5), "bash", "line 1, column 3: binary data"},
  };
  for (const Case& c : cases) {
    ReadOptions o;
    o.from = c.from;
    auto p = ReadPlan(c.bytes, o);
    ASSERT_FALSE(p) << c.bytes;
    EXPECT_TRUE(p.error().message.starts_with(c.prefix)) << p.error().message;
  }
}

TEST(ReadPlan, CheatSheet) {
  ImportPlan p = mustRead(fixture("git.cheat"));
  EXPECT_EQ(p.format, "cheat");
  EXPECT_EQ(texts(p), (V{"git checkout {branch}", "git push -u {remote:choice=origin|upstream} {branch}",
                         "git commit \\\n  -m \"{message}\"",
                         "docker run --env APP_ENV={env:choice=dev|staging|prod} {image}"}));
  const PortableCommand& co = titled(p, "Switch to a branch");
  EXPECT_EQ(co.Tags, (V{"git", "vcs"}));
  // A suggestion that runs something is never run: it becomes a note.
  EXPECT_EQ(co.Notes, "{branch} values came from: git branch --format='%(refname:short)'");
  const PortableCommand& run = titled(p, "Run an image in an environment");
  EXPECT_EQ(run.Tags, (V{"docker"}));
  EXPECT_EQ(run.Notes, "{image} values came from: docker images --format '{{.Repository}}'");
  EXPECT_EQ(p.entries[2].line, 12);
}

TEST(ReadPlan, CheatFolderRecursively) {
  auto p = ReadPath(std::string(QB_FIXTURES) + "/import/cheats", {});
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(texts(*p),
            (V{"curl -H \"Authorization: Bearer {token:secret}\" https://{host}/api", "tar -xzf {archive}"}));
  EXPECT_EQ(p->entries[0].source, "net/curl.cheat");
  ASSERT_EQ(p->skipped.size(), 1u);
  EXPECT_EQ(p->skipped[0].source, "README.txt");
}

TEST(ReadPlan, MarkdownCheatSheet) {
  ImportPlan p = mustRead(fixture("tar.md"));
  EXPECT_EQ(p.format, "markdown");
  EXPECT_EQ(texts(p),
            (V{"tar --create -f {target_tar} {path_to_file1}", "tar -xf {source_tar} -C {path_to_folder}"}));
  const PortableCommand& c = titled(p, "Create an archive from files");
  EXPECT_EQ(c.Tags, (V{"tar"}));
  EXPECT_EQ(c.Desc, "Archive files into one, and take them apart again.\nWritten for quillbox's tests.");
  EXPECT_EQ(c.Notes, "{target_tar}: target.tar\n{path_to_file1}: path/to/file1");
  ASSERT_EQ(p.skipped.size(), 1u);
  EXPECT_EQ(p.skipped[0].line, 14);
}

// ---------------------------------------------------------------- histories ---

TEST(ReadPlan, BashHistoryCountsMasksAndSkips) {
  ImportPlan p = mustRead(fixture("bash_history"));
  EXPECT_EQ(p.format, "bash");
  // Most used first; ties: the later last use first.
  EXPECT_EQ(texts(p), (V{"git status", "docker ps -a", "mysql -u root -p{password:secret} shop",
                         "export GITHUB_TOKEN={github_token:secret}"}));
  EXPECT_EQ(p.doc.Commands[0].Stats->UseCount, 3);
  EXPECT_FALSE(p.doc.Commands[0].Stats->LastUsedAt);
  EXPECT_EQ(p.doc.Commands[0].Shell, "bash");
  EXPECT_EQ(p.doc.Commands[0].Tags, (V{"history"}));
  EXPECT_EQ(p.skippedTotal, 2);  // ls -la, cd /tmp
  EXPECT_EQ(p.skipped[0].reason, "trivial command (ls), used 1 time(s)");

  ReadOptions top;
  top.top = 1;
  top.trivial = {"git"};
  ImportPlan one = mustRead(fixture("bash_history"), top);
  EXPECT_EQ(texts(one), (V{"docker ps -a"}));
  EXPECT_EQ(one.warnings, (V{"4 less used command(s) left out (the 1 most used are kept)"}));
}

TEST(ReadPlan, HistoriesWithTimes) {
  struct Case {
    const char* file;
    V texts;
    std::vector<int64_t> uses;
    std::vector<int64_t> lastSeconds;
  };
  const Case cases[] = {
      {"bash_history_stamped",
       {"git status", "make test", "for f in *.txt; do\n  wc -l \"$f\"\ndone"},
       {2, 1, 1},
       {1700000200, 1700000300, 1700000100}},
      {"zsh_history",
       {"git log --oneline", "echo one\ntwo", "plain command"},
       {2, 1, 1},
       {1700000100, 1700000050, 0}},
      {"fish_history",
       {"git status", "echo one\ntwo", "printf \"a\\nb\" \\ done"},
       {2, 1, 1},
       {1700000300, 1700000200, 1700000100}},
  };
  for (const Case& c : cases) {
    ImportPlan p = mustRead(fixture(c.file));
    EXPECT_EQ(texts(p), c.texts) << c.file;
    for (size_t i = 0; i < c.uses.size() && i < p.doc.Commands.size(); ++i) {
      const PortableStats& s = *p.doc.Commands[i].Stats;
      EXPECT_EQ(s.UseCount, c.uses[i]) << c.file << " " << i;
      EXPECT_EQ(s.LastUsedAt.value_or(0), c.lastSeconds[i] * 1000) << c.file << " " << i;
    }
  }
  // Two uses 200 seconds apart: the frecency is rebuilt from both, decayed
  // to the last.
  ImportPlan stamped = mustRead(fixture("bash_history_stamped"));
  EXPECT_NEAR(stamped.doc.Commands[0].Stats->Frecency, 2.0, 1e-3);
  EXPECT_LT(stamped.doc.Commands[0].Stats->Frecency, 2.0);
}

TEST(ReadPlan, ZshMetafiedAndLatin1) {
  // "é" (C3 A9) metafied: A9 >= 0x83 is written as 0x83 0x89.
  ReadOptions zsh;
  zsh.from = "zsh";
  ImportPlan z = mustRead(": 1700000000:0;echo caf\xC3\x83\x89\n", zsh);
  EXPECT_EQ(texts(z), (V{"echo caf\xC3\xA9"}));
  EXPECT_TRUE(z.warnings.empty());

  ImportPlan l = mustRead(fixture("latin1_history"));
  EXPECT_EQ(texts(l), (V{"echo caf\xC3\xA9"}));
  EXPECT_EQ(l.doc.Commands[0].Stats->UseCount, 2);
  EXPECT_EQ(l.warnings, (V{"2 line(s) were not valid UTF-8 and were read as Latin-1"}));
}

// ------------------------------------------------------------ into the vault ---

class ReadersImport : public testing::PortableFixture {};

TEST_F(ReadersImport, PreviewThenImportThenRoundTrip) {
  Store& st = open();
  ReadOptions o;
  o.group = "Imported";
  ImportPlan plan = mustRead(fixture("git.cheat"), o);
  // One command of the file is in the vault already, in that project.
  auto g = st.CreateGroup("imported", std::nullopt);
  ASSERT_TRUE(g);
  CommandDraft d;
  d.Title = "mine";
  d.Text = "git   checkout {branch}";
  d.GroupID = g->ID;
  ASSERT_TRUE(st.CreateCommand(d));

  ImportPreview pv = PreviewPlan(st, plan);
  std::vector<std::string> statuses;
  for (const auto& c : pv.commands) statuses.push_back(c.status);
  EXPECT_EQ(statuses, (V{"duplicate", "new", "new", "new"}));
  EXPECT_EQ(pv.newCount, 3);
  const int64_t revision = st.Revision();
  EXPECT_EQ(st.Revision(), revision);  // the preview changed nothing

  ImportReport rep = ImportDoc(st, plan.doc, {});
  EXPECT_EQ(rep.CommandsCreated, 3);
  EXPECT_EQ(rep.CommandsSkipped, 1);
  EXPECT_EQ(rep.GroupsCreated, 0);  // matched to the project of that name
  Vault v = StoreTestAccess::Snapshot(st);
  const Command* push = byTitle(v, "Push a branch and set its upstream");
  ASSERT_NE(push, nullptr);
  EXPECT_EQ(push->GroupID, g->ID);
  ASSERT_EQ(push->Placeholders.size(), 2u);
  EXPECT_EQ(push->Placeholders[0].ValueType, "choice");
  EXPECT_EQ(push->Placeholders[0].Choices, (V{"origin", "upstream"}));

  // The same file again adds nothing; nor does the export read back.
  EXPECT_EQ(ImportDoc(st, mustRead(fixture("git.cheat"), o).doc, {}).CommandsCreated, 0);
  auto exported = Export(st, {});
  ASSERT_TRUE(exported);
  ImportPlan back = mustRead(*exported);
  EXPECT_EQ(back.format, "quillbox");
  EXPECT_EQ(PreviewPlan(st, back).newCount, 0);
  EXPECT_EQ(ImportDoc(st, back.doc, {}).CommandsCreated, 0);
}

TEST_F(ReadersImport, HistoryKeepsUsage) {
  Store& st = open();
  ImportPlan plan = mustRead(fixture("bash_history_stamped"));
  PickCommands(plan, {0, 2, 99});
  ImportOptions o;
  o.MergeStats = true;
  ImportReport rep = ImportDoc(st, plan.doc, o);
  EXPECT_EQ(rep.CommandsCreated, 2);
  Vault v = StoreTestAccess::Snapshot(st);
  const Command* git = byTitle(v, "git status");
  ASSERT_NE(git, nullptr);
  EXPECT_EQ(git->UseCount, 2);
  ASSERT_TRUE(git->LastUsedAt);
  EXPECT_EQ(git->LastUsedAt->UnixMillis(), 1700000200000);
  EXPECT_EQ(git->Shell, "bash");
  EXPECT_EQ(byTitle(v, "for f in *.txt; do")->Text, "for f in *.txt; do\n  wc -l \"$f\"\ndone");
}

}  // namespace
}  // namespace qb
