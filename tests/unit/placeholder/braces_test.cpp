// Shell braces that filling would misread. The cases are shared with the
// page's editor test (tests/fixtures/shell-braces.json), which must flag and
// escape the same text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "placeholder/placeholder.hpp"
#include "support/common.hpp"

namespace qb {
namespace {

TEST(ShellBraces, SharedCasesFlagEscapeAndFillBackToTheText) {
  auto doc = json::ParseFirst(testing::Slurp(QB_FIXTURES "/shell-braces.json"));
  ASSERT_TRUE(doc.has_value());
  ASSERT_GT(doc->as_array().size(), 5u);
  for (const auto& c : doc->as_array()) {
    const std::string text(c.as_object().at("text").as_string());
    SCOPED_TRACE(text);
    std::vector<std::string> want, got;
    for (const auto& f : c.as_object().at("flagged").as_array()) want.emplace_back(f.as_string());
    for (const auto& f : ShellBraces(text)) got.push_back(text.substr(f.Start, f.End - f.Start));
    EXPECT_EQ(got, want);

    const std::string escaped = EscapeShellBraces(text);
    EXPECT_EQ(escaped, std::string(c.as_object().at("escaped").as_string()));
    EXPECT_TRUE(ShellBraces(escaped).empty());
    // Escaped, the command fills to exactly the text that was typed.
    auto filled = Substitute(escaped, {});
    ASSERT_TRUE(filled.has_value());
    if (!want.empty()) {
      EXPECT_EQ(*filled, text);
    }
  }
}

TEST(ShellBraces, Kinds) {
  auto f = ShellBraces("awk '{print}' -d '{\"a\":{}}' --format '{{.ID}}'");
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].What, ShellBrace::kToolCode);
  EXPECT_EQ(f[1].What, ShellBrace::kHalved);
  EXPECT_EQ(f[2].What, ShellBrace::kTemplate);
}

}  // namespace
}  // namespace qb
