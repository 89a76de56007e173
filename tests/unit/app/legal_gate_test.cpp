/*
 * Checks when the legal gate lets the program start, and the exact text it prints on either
 * stream.
 */
#include <gtest/gtest.h>

#include "app/startup.hpp"

namespace qb {
namespace {

TEST(LegalGate, RefusesOnlyInProdAndListsOtherwise) {
  const std::vector<std::string> left = {"[ABC]", "[XYZ]"};

  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(legalGateFor(std::nullopt, left, "prod"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "\n  refusing to start: unfilled legal placeholders\n    [ABC]\n    [XYZ]\n\n");

  // Nothing but the exact word prod refuses; these near misses list the placeholders and go on.
  for (const char* env : {"dev", "Prod", "production"}) {
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(legalGateFor(std::nullopt, left, env)) << env;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "\n  legal placeholders still unfilled (2): [ABC] [XYZ]\n");
  }

  ::testing::internal::CaptureStderr();
  // An error in the documents themselves stops the start even in dev, with no placeholder left.
  EXPECT_FALSE(legalGateFor(Error{"document eula: unknown clause L-99"}, {}, "dev"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\n  document eula: unknown clause L-99\n\n");

  EXPECT_TRUE(legalGateFor(std::nullopt, {}, "prod"));
}

}  // namespace
}  // namespace qb
