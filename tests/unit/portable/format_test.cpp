/*
 * Pins the exchange format at the level of text, with no store involved: which input parseDoc
 * takes, how its errors read, and the exact text the pretty encoder writes. Expectations are
 * mostly literal strings, so a changed key name, key order or error wording shows up here. The
 * last test also parses what it encoded, which ties the two directions together.
 */
#include <gtest/gtest.h>

#include "portable/portable.hpp"

namespace qb {
namespace {

// Missing format and version are accepted, and so is a negative version; only a version above 1 is
// refused. A format that is present must match exactly, including case.
TEST(ParseDoc, AcceptsAndRefuses) {
  struct Case {
    const char* input;
    const char* error;  // nullptr: accepted; a text ending in ':' or ' ' is a prefix
    int64_t version = 0;
  };
  // In the "other\n" case the JSON escape decodes to a real newline, and the message must show it
  // escaped again. A fractional version and text after the closing brace are both reported as
  // invalid JSON, like input that is no JSON at all.
  const Case cases[] = {
      {"{}", nullptr, 0},
      {R"({"format":"quillbox.export","version":1})", nullptr, 1},
      {R"({"version":-1})", nullptr, -1},
      {R"({"format":"Quillbox.Export","version":1})",
       R"(unexpected format "Quillbox.Export", wanted "quillbox.export")"},
      {R"({"format":"other\n"})", R"(unexpected format "other\n", wanted "quillbox.export")"},
      {R"({"format":"quillbox.export","version":2})",
       "export version 2 is newer than this build understands (1)"},
      {"this is not json", "not valid JSON: "},
      {"", "not valid JSON: "},
      {R"({"groups":"text"})", "not valid JSON: "},
      {R"({"version":1.5})", "not valid JSON: "},
      {R"({"commands":[{"uuid":"a"}]} trailing)", "not valid JSON: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto d = parseDoc(c.input);
    if (!c.error) {
      ASSERT_TRUE(d) << d.error().message;
      EXPECT_EQ(d->Version, c.version);
      continue;
    }
    ASSERT_FALSE(d);
    std::string want = c.error, got = d.error().message;
    // Only the fixed start of a JSON error is pinned. The length check still demands some detail
    // after it.
    if (want.back() == ' ' || want.back() == ':')
      EXPECT_TRUE(got.starts_with(want) && got.size() > want.size()) << got;
    else
      EXPECT_EQ(got, want);
  }
}

// Keys match whatever their case, as "Groups", "SORT_ORDER" and "Command_Text" show, and the
// unknown "schema" key is skipped with all its nested values.
TEST(ParseDoc, LenientKeysAndReferences) {
  auto d = parseDoc(R"({
    "schema": {"anything": [1, 2, {"deep": true}]},
    "Groups": [{"uuid": "g1", "name": "Top"}, {"uuid": "g2", "parent_uuid": "g1", "name": "Sub", "SORT_ORDER": 4}],
    "commands": [
      {"uuid": "c1", "Command_Text": "ls -la", "title": "list", "group_uuid": null,
       "tags": ["a", "b"], "stats": {"use_count": 3, "last_used_at": 1700000000123}},
      {"uuid": "c2", "command_text": "pwd", "group_uuid": "g2", "is_favorite": true}
    ]})");
  ASSERT_TRUE(d) << d.error().message;
  ASSERT_EQ(d->Groups.size(), 2u);
  EXPECT_FALSE(d->Groups[0].ParentUUID);
  EXPECT_EQ(d->Groups[1].ParentUUID, "g1");
  EXPECT_EQ(d->Groups[1].SortOrder, 4);
  ASSERT_EQ(d->Commands.size(), 2u);
  EXPECT_EQ(d->Commands[0].Text, "ls -la");
  // An explicit null reads the same as the absent parent_uuid of the first group: no reference.
  EXPECT_FALSE(d->Commands[0].GroupUUID);
  ASSERT_TRUE(d->Commands[0].Stats);
  EXPECT_EQ(d->Commands[0].Stats->UseCount, 3);
  // Milliseconds since 1970, a value that needs more than 32 bits.
  EXPECT_EQ(d->Commands[0].Stats->LastUsedAt, 1700000000123);
  EXPECT_EQ(d->Commands[1].GroupUUID, "g2");
  EXPECT_TRUE(d->Commands[1].IsFavorite);
  EXPECT_FALSE(d->Commands[1].Stats);
}

// Null links and a sort order of 0 are written out, whereas empty text, empty lists, false flags
// and missing statistics are left out. The bare and the full command show both sides.
TEST(PortableWriter, KeysOrderAndOmissions) {
  PortableDoc d;
  d.Format = "quillbox.export";
  d.Version = 1;
  d.Groups.push_back({"g1", std::nullopt, "Ops", 0});
  d.Groups.push_back({"g2", "g1", "Deploy", 2});
  d.Tags.push_back({"t1", "Docker", "docker", {}});
  d.Tags.push_back({"t2", "K8s", "k8s", {"kube"}});
  PortableCommand bare;
  bare.UUID = "c1";
  bare.Title = "redirect";
  bare.Text = "run 2>&1 <in";
  PortableCommand full;
  full.UUID = "c2";
  full.GroupUUID = "g2";
  full.Title = "t";
  full.Text = "x";
  full.Desc = "d";
  full.Shell = "bash";
  full.Tags = {"docker"};
  full.IsFavorite = true;
  full.IsDangerous = true;
  full.DangerNote = "careful";
  // Two uses, no copies, no last-used time, score 0.1: the zero copy count and the missing time
  // leave no key in the output.
  full.Stats = PortableStats{2, 0, std::nullopt, 0.1};
  d.Commands = {bare, full};

  auto enc = json::EncodePretty(d);
  ASSERT_TRUE(enc);
  const char* want = R"({
  "format": "quillbox.export",
  "version": 1,
  "groups": [
    {
      "uuid": "g1",
      "parent_uuid": null,
      "name": "Ops",
      "sort_order": 0
    },
    {
      "uuid": "g2",
      "parent_uuid": "g1",
      "name": "Deploy",
      "sort_order": 2
    }
  ],
  "tags": [
    {
      "uuid": "t1",
      "name": "Docker",
      "normalized_name": "docker"
    },
    {
      "uuid": "t2",
      "name": "K8s",
      "normalized_name": "k8s",
      "aliases": [
        "kube"
      ]
    }
  ],
  "commands": [
    {
      "uuid": "c1",
      "group_uuid": null,
      "title": "redirect",
      "command_text": "run 2\u003e\u00261 \u003cin"
    },
    {
      "uuid": "c2",
      "group_uuid": "g2",
      "title": "t",
      "command_text": "x",
      "description": "d",
      "shell": "bash",
      "tags": [
        "docker"
      ],
      "is_favorite": true,
      "is_dangerous": true,
      "danger_note": "careful",
      "stats": {
        "use_count": 2,
        "frecency_score": 0.1
      }
    }
  ]
})";
  EXPECT_EQ(*enc, want);

  // An empty document still writes its three lists, and reads back.
  PortableDoc none;
  none.Format = "quillbox.export";
  none.Version = 1;
  auto empty = json::EncodePretty(none);
  ASSERT_TRUE(empty);
  EXPECT_NE(empty->find("\"groups\": []"), std::string::npos) << *empty;
  EXPECT_NE(empty->find("\"commands\": []"), std::string::npos) << *empty;
  auto back = parseDoc(*enc);
  ASSERT_TRUE(back);
  // Decoding restores the characters that were escaped on writing.
  EXPECT_EQ(back->Commands[0].Text, "run 2>&1 <in");
  EXPECT_DOUBLE_EQ(back->Commands[1].Stats->Frecency, 0.1);
}

}  // namespace
}  // namespace qb
