// How far a query names a command's tool (its tag): whole, by the parts of
// a hyphenated name, by a word that begins a part, or through an alias.
#include <gtest/gtest.h>

#include "search/search.hpp"

namespace qb {
namespace {

TEST(LightStem, DropsPluralAndIngEndingsOnly) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"containers", "container"},
      {"processes", "process"},
      {"copies", "copy"},
      {"branches", "branch"},
      {"listing", "list"},
      {"files", "file"},
      {"ps", "ps"},
      {"ss", "ss"},
      {"process", "process"},
      {"status", "status"},
      {"analysis", "analysis"},
      {"ring", "ring"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lightStem(c.in), c.out) << c.in;
}

TEST(ToolWords, ScoresHowFullyTheQueryNamesATag) {
  const std::vector<std::string> words = {"remove", "stopped", "docker", "containers", "syste"};
  const std::vector<std::string> aliasNames = {"openssl"};
  const ToolWords tools(words, aliasNames);
  struct {
    const char* tag;
    double want;
  } cases[] = {
      {"docker", 1},                  // a query word
      {"docker-container", 1},        // every part, one by its plural
      {"docker-compose", 0.5},        // one part of two
      {"openssl", 1},                 // an alias target
      {"systemctl", 5.0 / 9},         // a word that begins the name spells 5 of its 9 letters
      {"systemctl-start", 5.0 / 15},  // ... or 5 of the whole name's 15
      {"podman", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(tools.Match(c.tag), c.want) << c.tag;
  // A word of fewer than kToolPrefixMinBytes names only a whole part.
  const std::vector<std::string> shortWord = {"gi"};
  EXPECT_EQ(ToolWords(shortWord, {}).Match("git"), 0);
  EXPECT_EQ(ToolWords(shortWord, {}).Match("gi"), 1);
}

}  // namespace
}  // namespace qb
