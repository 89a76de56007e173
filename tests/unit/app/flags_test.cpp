/*
 * Checks how options are put together from built-in defaults, environment variables and
 * command-line flags, and how long text is wrapped for the terminal. The environment belongs to
 * the whole process, so the tests remove most of the variables they set, to keep them out of later
 * parses.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/flags.hpp"

namespace qb {
namespace {

TEST(Flags, EnvIntFallsBackOnBadOrSmallValues) {
  struct Case {
    const char* value;
    int64_t want;
  };
  // Zero and negative numbers are refused like text that is no number, and give the fallback 7717.
  // A leading plus sign is accepted.
  const Case cases[] = {{"8080", 8080}, {"+9", 9},     {"0", 7717}, {"-5", 7717},
                        {"abc", 7717},  {"12x", 7717}, {"", 7717}};
  for (const auto& c : cases) {
    setenv("QB_TEST_PORT", c.value, 1);
    EXPECT_EQ(envInt("QB_TEST_PORT", 7717), c.want) << c.value;
  }
  unsetenv("QB_TEST_PORT");
  EXPECT_EQ(envInt("QB_TEST_PORT", 7717), 7717);
}

TEST(Flags, EnvironmentDefaultsAndFlagsWin) {
  setenv("PORT", "9000", 1);
  setenv("QUILLBOX_FILE", "/tmp/x/vault.json", 1);
  setenv("QUILLBOX_ENV", "prod", 1);
  setenv("PIN", "123456", 1);
  auto d = ParseFlags({});
  EXPECT_EQ(d.opts.port, 9000);
  EXPECT_EQ(d.opts.vault, "/tmp/x/vault.json");
  EXPECT_EQ(d.opts.env, "prod");
  EXPECT_EQ(d.opts.pin, "123456");
  // The variables are still set here, so port 1234 instead of 9000 shows that a flag beats the
  // environment. The list mixes the forms -name=value, --name value and a bare switch.
  auto f = ParseFlags(
      {"-port=1234", "--vault", "/v.json", "-share", "-exit-on-idle", "1h30m", "-no-browser=false"});
  EXPECT_TRUE(f.error.empty()) << f.error;
  EXPECT_EQ(f.opts.port, 1234);
  EXPECT_EQ(f.opts.vault, "/v.json");
  EXPECT_TRUE(f.opts.share);
  EXPECT_FALSE(f.opts.noBrowser);
  EXPECT_EQ(f.opts.exitOnIdle, std::chrono::minutes(90));
  for (const char* n : {"PORT", "QUILLBOX_FILE", "QUILLBOX_ENV", "PIN"}) unsetenv(n);
  // With QUILLBOX_FILE gone, the vault path is built from HOME.
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(ParseFlags({}).opts.vault, "/home/someone/.quillbox/vault.json");
  EXPECT_EQ(ParseFlags({}).opts.exitOnClose, std::chrono::seconds(5));
}

TEST(Flags, StopsAtFirstNonFlagAndReportsErrors) {
  // The word rest ends the flags, so the second -port is handed back unread and the port stays 1.
  auto p = ParseFlags({"-port", "1", "rest", "-port", "2"});
  EXPECT_EQ(p.opts.port, 1);
  EXPECT_EQ(p.rest, (std::vector<std::string>{"rest", "-port", "2"}));
  auto dd = ParseFlags({"--", "-port", "2"});
  EXPECT_EQ(dd.opts.port, 7717);
  EXPECT_TRUE(ParseFlags({"-h"}).help);
  EXPECT_TRUE(ParseFlags({"--help"}).help);
  EXPECT_FALSE(ParseFlags({"-unknown"}).error.empty());
  EXPECT_FALSE(ParseFlags({"-exit-on-close", "5"}).error.empty());  // a duration needs a unit
  // Zero is the one number shown here to pass without a unit.
  EXPECT_TRUE(ParseFlags({"-exit-on-close", "0"}).error.empty());
}

TEST(Wrap, ParagraphsWidthAndLongWords) {
  std::string text =
      "These sample commands are examples only and may not suit your system. Read each one before you use "
      "it.\n\n"
      "Second paragraph here.";
  std::string out = wrap(text, 74, "  ");
  // With its indent the first line has 71 characters. Adding a space and "Read" would make 76,
  // over the width of 74, so that word moves down.
  EXPECT_EQ(out,
            "  These sample commands are examples only and may not suit your system.\n"
            "  Read each one before you use it.\n\n  Second paragraph here.");
  std::string longWord(100, 'x');
  // A word longer than the width is not cut but gets a line to itself.
  EXPECT_EQ(wrap("a " + longWord + " b", 74, "  "), "  a\n  " + longWord + "\n  b");
  EXPECT_EQ(wrap("", 74, "  "), "");
}

}  // namespace
}  // namespace qb
