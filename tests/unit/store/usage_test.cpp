/*
 * Checks what using a command does to its counters, its score, the event history and the values
 * remembered for its placeholders. RecordUsage decays the stored score by the time since the last
 * use, adds the weight of the event type, appends an event and prunes old ones. RememberValues is
 * a separate call that fills a placeholder's recent values, newest first. Both must keep secrets
 * out, so the saved file is searched for them. Decay and pruning depend on the fixture's clock,
 * which the tests move between uses.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "store/commands.hpp"
#include "unit/store/command_fixture.hpp"

namespace qb {
namespace {

using UsageTest = testing::StoreFixture;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr auto kDay = hours(24);

// The marker value tells an unknown placeholder from one with an empty list, so a check for
// emptiness fails when the name is not found.
std::vector<std::string> recent(const Command& c, const std::string& name) {
  for (const Placeholder& p : c.Placeholders)
    if (p.Name == name) return p.RecentValues;
  return {"<no placeholder>"};
}

TEST(Decayed, HalfLifeAndClamps) {
  Timestamp t0{1'700'000'000'000'000'000LL, 0};
  // The half-life is 14 days: after 28 days 3.0 is halved twice to 0.75. With no last use the
  // result is 0 whatever is stored. The age counts in whole milliseconds, so 1.9 ms acts as 1 ms,
  // and 14 days are 14 * 86,400,000 = 1.2096e9 of them.
  struct {
    const char* name;
    std::optional<Timestamp> last;
    Timestamp now;
    double stored;
    double want;
  } cases[] = {
      {"never used", std::nullopt, t0, 5.0, 0.0},
      {"same instant", t0, t0, 2.0, 2.0},
      {"14 days", t0, t0.Add(kDay * 14), 1.0, 0.5},
      {"28 days", t0, t0.Add(kDay * 28), 3.0, 0.75},
      {"future last use", t0.Add(kDay * 3), t0, 1.5, 1.5},
      // Sub-millisecond parts of the age are dropped.
      {"0.9 ms", t0, t0.Add(nanoseconds(900'000)), 1.0, 1.0},
      {"1.9 ms", t0, t0.Add(nanoseconds(1'900'000)), 1.0, std::pow(0.5, 1.0 / 1.2096e9)},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(decayed(c.last, c.now, c.stored), c.want) << c.name;
}

TEST_F(UsageTest, CountersAndFrecencyByEventType) {
  Store& s = open();
  struct {
    const char* type;
    int64_t copies;
    double score;
  } cases[] = {
      {"copy", 1, 1.0},   {"fill", 1, 1.2},  {"view", 0, 0.3}, {"share", 0, 0.5},
      {"export", 0, 0.1}, {"hello", 0, 0.0}, {"Copy", 0, 0.0},
  };
  for (const auto& c : cases) {
    // A fresh command per row starts from a score of 0, so the score read back is the weight of
    // the type alone. Unknown types, including the capitalised "Copy", still count as a use and
    // are stored as an event, but add 0.
    int64_t id = create(c.type, "ls");
    int64_t rev = s.Revision();
    ASSERT_TRUE(s.RecordUsage(id, c.type, ""));
    Command cmd = stored(id);
    EXPECT_EQ(cmd.UseCount, 1) << c.type;
    EXPECT_EQ(cmd.CopyCount, c.copies) << c.type;
    EXPECT_DOUBLE_EQ(cmd.FrecencyScore, c.score) << c.type;
    EXPECT_EQ(cmd.LastUsedAt, std::optional<Timestamp>(now_));
    EXPECT_EQ(StoreTestAccess::Snapshot(s).Events.back().EventType, c.type);
    EXPECT_EQ(s.Revision(), rev + 1);
  }
}

TEST_F(UsageTest, ScoreDecaysBetweenUses) {
  Store& s = open();
  int64_t a = create("a", "ls"), b = create("b", "ls");
  ASSERT_TRUE(s.RecordUsage(a, "copy", ""));
  ASSERT_TRUE(s.RecordUsage(b, "copy", ""));
  advance(kDay * 14);
  ASSERT_TRUE(s.RecordUsage(a, "copy", ""));
  EXPECT_DOUBLE_EQ(stored(a).FrecencyScore, 1.5);
  advance(kDay * 14);
  // a had one half-life behind it, 0.5 + 1.0 = 1.5; b has two, 0.25 + 1.0 = 1.25.
  ASSERT_TRUE(s.RecordUsage(b, "copy", ""));
  EXPECT_DOUBLE_EQ(stored(b).FrecencyScore, 1.25);
  // Clock set back: a last use in the future decays nothing.
  advance(-kDay * 20);
  // The clock now reads day 8 while b was last used on day 28, so the full 1.25 stays and the view
  // adds 0.3.
  ASSERT_TRUE(s.RecordUsage(b, "view", ""));
  EXPECT_DOUBLE_EQ(stored(b).FrecencyScore, 1.55);
}

TEST_F(UsageTest, UnknownOrTrashedCommandRecordsNothing) {
  Store& s = open();
  int64_t gone = create("g", "ls");
  ASSERT_TRUE(s.SoftDelete(gone));
  int64_t rev = s.Revision();
  for (int64_t id : {gone, int64_t{999}}) {
    auto st = s.RecordUsage(id, "copy", "ls");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "command not found");
  }
  EXPECT_EQ(s.Revision(), rev);
  EXPECT_TRUE(StoreTestAccess::Snapshot(s).Events.empty());
  EXPECT_EQ(stored(gone).UseCount, 0);
}

TEST_F(UsageTest, ResolvedTextKeptUnlessSecret) {
  Store& s = open();
  int64_t plain = create("p", "ping {host}");
  int64_t secret = create("s", "curl -H 'Authorization: {token:secret}' {host}");
  ASSERT_TRUE(s.RecordUsage(plain, "fill", "ping  web1 "));
  ASSERT_TRUE(s.RecordUsage(secret, "fill", "curl -H 'Authorization: tok-XYZZY' web2"));
  // Here secrecy is judged per placeholder, so host is kept and token dropped; the resolved text
  // above is dropped whole because the secret sits inside it.
  s.RememberValues(secret, {{"token", "tok-XYZZY"}, {"host", "web2"}});

  Vault v = StoreTestAccess::Snapshot(s);
  ASSERT_EQ(v.Events.size(), 2u);
  EXPECT_EQ(v.Events[0].Resolved, "ping  web1 ");
  EXPECT_EQ(v.Events[1].Resolved, "");
  Command c = stored(secret);
  EXPECT_EQ(recent(c, "host"), (std::vector<std::string>{"web2"}));
  EXPECT_TRUE(recent(c, "token").empty());

  std::string file = savedFile();
  EXPECT_EQ(file.find("XYZZY"), std::string::npos) << file;
  EXPECT_NE(file.find("\"resolvedCommand\": \"ping  web1 \""), std::string::npos);
  EXPECT_NE(file.find("\"web2\""), std::string::npos);
}

TEST_F(UsageTest, SecretInTextWinsOverStaleMetadata) {
  // A vault whose stored placeholder metadata never learnt that pw is secret.
  Store& s = open(R"({"commands":[{"id":1,"uuid":"u","title":"t","commandText":"login {pw:secret}",
    "placeholders":[{"name":"pw","valueType":"text","isRequired":true,"rememberLast":true,
    "occurrenceCount":1}],"createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"}],
    "nextCommandId":2})");
  // The metadata calls pw plain text to be remembered, so only the {pw:secret} in the command text
  // can keep these two calls from storing the value.
  ASSERT_TRUE(s.RecordUsage(1, "fill", "login SWORDFISH"));
  s.RememberValues(1, {{"pw", "SWORDFISH"}});
  EXPECT_EQ(savedFile().find("SWORDFISH"), std::string::npos);
}

TEST_F(UsageTest, HistoryKeepsLatestHundredPerCommand) {
  Store& s = open();
  int64_t busy = create("busy", "ls"), calm = create("calm", "ls");
  ASSERT_TRUE(s.RecordUsage(calm, "copy", ""));
  // The calm event takes ID 1 and the busy ones 2 to 151, of which the last hundred are 52 to 151.
  // The limit is per command, so the calm event stays although it is the oldest.
  for (int i = 0; i < 150; ++i) {
    advance(milliseconds(1));
    ASSERT_TRUE(s.RecordUsage(busy, "view", ""));
  }
  Vault v = StoreTestAccess::Snapshot(s);
  ASSERT_EQ(v.Events.size(), 101u);
  EXPECT_EQ(v.Events[0].CommandID, calm);
  // The busy command's survivors are its last hundred, still in order.
  EXPECT_EQ(v.Events[1].ID, 52);
  EXPECT_EQ(v.Events[100].ID, 151);
  EXPECT_EQ(v.NextEventID, 152);
  EXPECT_EQ(stored(busy).UseCount, 150);
}

TEST_F(UsageTest, HistoryDropsEventsOlderThanAYear) {
  Store& s = open();
  int64_t a = create("a", "ls"), b = create("b", "ls");
  ASSERT_TRUE(s.RecordUsage(a, "copy", ""));  // will be 366 days old
  advance(kDay * 2);
  ASSERT_TRUE(s.RecordUsage(a, "view", ""));  // will be 364 days old
  advance(kDay * 364);
  EXPECT_EQ(StoreTestAccess::Snapshot(s).Events.size(), 2u);  // nothing prunes without a new event
  // A use of b prunes the expired event of a, so the age limit reaches across commands.
  ASSERT_TRUE(s.RecordUsage(b, "copy", ""));
  Vault v = StoreTestAccess::Snapshot(s);
  ASSERT_EQ(v.Events.size(), 2u);
  EXPECT_EQ(v.Events[0].EventType, "view");
  EXPECT_EQ(v.Events[1].CommandID, b);
}

TEST_F(UsageTest, RememberedValues) {
  Store& s = open();
  int64_t id = create("t", "scp {file} {host}:{dir}");
  struct {
    const char* name;
    std::vector<std::string> values;
    std::vector<std::string> want;
  } cases[] = {
      {"repeat moves to front", {"a", "b", "a"}, {"a", "b"}},
      {"blank ignored", {"a", "b", "   ", ""}, {"b", "a"}},
      {"kept exactly", {" x "}, {" x "}},
      {"ten at most",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"},
       {"11", "10", "9", "8", "7", "6", "5", "4", "3", "2"}},
  };
  for (const auto& c : cases) {
    CommandDraft d;
    d.Title = "t";
    d.Text = "ls";
    // "ls" has no placeholders, so this update discards the remembered host values, and the next
    // one brings {host} back with an empty list. Without the pair, values from the previous row
    // would leak into this one.
    ASSERT_TRUE(s.UpdateCommand(id, d));  // forget everything
    d.Text = "scp {file} {host}:{dir}";
    ASSERT_TRUE(s.UpdateCommand(id, d));
    // One call per value, so the last one given ends up in front: the second "a" turns [b, a] into
    // [a, b], and the eleventh value pushes out "1".
    for (const auto& v : c.values) s.RememberValues(id, {{"host", v}});
    EXPECT_EQ(recent(stored(id), "host"), c.want) << c.name;
    EXPECT_TRUE(recent(stored(id), "file").empty()) << c.name;
  }
}

TEST_F(UsageTest, RememberValuesIgnoresUnknownNamesAndIds) {
  Store& s = open();
  int64_t id = create("t", "ping {Host}");
  int64_t rev = s.Revision();
  s.RememberValues(999, {{"Host", "x"}});
  EXPECT_EQ(s.Revision(), rev);                           // nothing found, no change
  s.RememberValues(id, {{"host", "x"}, {"other", "y"}});  // names compare exactly
  EXPECT_TRUE(recent(stored(id), "Host").empty());
  EXPECT_EQ(s.Revision(), rev + 1);  // found: counts as a change even when nothing was kept
}

}  // namespace
}  // namespace qb
