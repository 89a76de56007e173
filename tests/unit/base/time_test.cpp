/*
 * Checks timestamps, the clock and durations against literal tables. Timestamps and durations go
 * through their parser and formatter, and the expected counts and strings are written out, so a
 * change in either direction shows. Many timestamp cases share kBaseSecs, one instant spelled with
 * different offsets and fractions. The clock tests replace what Now() returns for the whole
 * process, so they have to restore the system clock before they end, or later tests would read the
 * fake one.
 */
#include "base/time.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qb {
namespace {

// 2024-03-05T14:07:09Z
constexpr int64_t kBaseSecs = 1709647629;
// Nanoseconds per second, 64 bits wide so that products stay in range: kBaseSecs * kSec is about
// 1.7e18, below the int64_t limit of about 9.2e18.
constexpr int64_t kSec = 1'000'000'000;

TEST(Timestamp, RoundTripsKeepingTheWrittenOffset) {
  struct Case {
    const char* text;
    int64_t unixNanos;
    // Seconds east of UTC. The instant is the written time minus this: 19:37:09 at +05:30 is 19800
    // s ahead, so it means 14:07:09Z.
    int32_t offset;
  };
  // Fractions of one to nine digits are scaled to nanoseconds (".12" is 120'000'000) and must
  // print with the digits they came with, not padded to groups of three. The 1969 case needs floor
  // division: -1 ns is second -1 plus 999'999'999 ns, while truncation would give second 0 and a
  // negative fraction.
  const Case cases[] = {
      {"2024-03-05T14:07:09Z", kBaseSecs * kSec, 0},
      {"2024-03-05T19:37:09+05:30", kBaseSecs * kSec, 5 * 3600 + 30 * 60},
      {"2024-03-05T06:07:09-08:00", kBaseSecs * kSec, -8 * 3600},
      {"2024-03-05T14:07:09.5Z", kBaseSecs * kSec + 500'000'000, 0},
      {"2024-03-05T14:07:09.12Z", kBaseSecs * kSec + 120'000'000, 0},
      {"2024-03-05T14:07:09.123Z", kBaseSecs * kSec + 123'000'000, 0},
      {"2024-03-05T14:07:09.0001Z", kBaseSecs * kSec + 100'000, 0},
      {"2024-03-05T14:07:09.12345Z", kBaseSecs * kSec + 123'450'000, 0},
      {"2024-03-05T14:07:09.000006Z", kBaseSecs * kSec + 6'000, 0},
      {"2024-03-05T14:07:09.1234567Z", kBaseSecs * kSec + 123'456'700, 0},
      {"2024-03-05T14:07:09.12345678Z", kBaseSecs * kSec + 123'456'780, 0},
      {"2024-03-05T14:07:09.123456789-08:00", (kBaseSecs + 8 * 3600) * kSec + 123'456'789, -8 * 3600},
      {"1970-01-01T00:00:00Z", 0, 0},
      {"1969-12-31T23:59:59.999999999Z", -1, 0},
      {"2024-02-29T23:59:59Z", 1709251199 * kSec, 0},
      {"2000-01-01T00:30:00+01:00", (946684800 - 1800) * kSec, 3600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = ParseTimestamp(c.text);
    // ASSERT leaves the test here, because the lines below dereference t.
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->unixNanos, c.unixNanos);
    EXPECT_EQ(t->offsetSeconds, c.offset);
    EXPECT_EQ(FormatTimestamp(*t), c.text);
  }
}

TEST(Timestamp, NormalisesOnWrite) {
  // Trailing zeros of the fraction go, a zero fraction loses its dot, and the
  // lower-case separators are accepted but written upper-case.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-03-05T14:07:09.500Z", "2024-03-05T14:07:09.5Z"},
      {"2024-03-05T14:07:09.000000000Z", "2024-03-05T14:07:09Z"},
      {"2024-03-05t14:07:09.10z", "2024-03-05T14:07:09.1Z"},
      {"2024-03-05T14:07:09+00:00", "2024-03-05T14:07:09Z"},
  };
  // "+00:00" and "Z" both mean offset 0, and since only the number is kept, the writer has one
  // spelling for it.
  for (const auto& [in, out] : cases) {
    auto t = ParseTimestamp(in);
    ASSERT_TRUE(t.has_value()) << in;
    EXPECT_EQ(FormatTimestamp(*t), out) << in;
  }
}

// A date that doesn't exist must give no value rather than roll over, so 2023-02-29 may not become
// 1 March. Years 1 and 9999 are well formed, but int64_t nanoseconds reach only about 292 years
// either side of 1970.
TEST(Timestamp, RejectsMalformedText) {
  const char* bad[] = {
      "",
      "2024-03-05",
      "2024-03-05T14:07:09",              // no zone
      "2024-03-05 14:07:09Z",             // space separator
      "2024-03-05T14:07Z",                // no seconds
      "2024-3-05T14:07:09Z",              // one-digit month
      "2024-13-05T14:07:09Z",             // month 13
      "2024-00-05T14:07:09Z",             // month 0
      "2023-02-29T14:07:09Z",             // not a leap year
      "2024-04-31T14:07:09Z",             // April has 30 days
      "2024-03-05T24:00:00Z",             // hour 24
      "2024-03-05T14:60:09Z",             // minute 60
      "2024-03-05T14:07:60Z",             // leap second
      "2024-03-05T14:07:09.Z",            // dot without digits
      "2024-03-05T14:07:09.1234567891Z",  // ten fractional digits
      "2024-03-05T14:07:09+0530",         // offset without colon
      "2024-03-05T14:07:09+5:30",         // one-digit offset hour
      "2024-03-05T14:07:09+24:00",        // offset out of range
      "2024-03-05T14:07:09Zjunk",         // trailing text
      "2024-03-05T14:07:09.5 Z",
      "0001-01-01T00:00:00Z",  // outside what nanoseconds since 1970 can hold
      "9999-12-31T23:59:59Z",
      "x024-03-05T14:07:09Z",
  };
  for (const char* s : bad) EXPECT_FALSE(ParseTimestamp(s).has_value()) << s;
}

TEST(Timestamp, DateMillisAndComparison) {
  auto late = ParseTimestamp("2024-03-05T23:30:00-08:00");
  ASSERT_TRUE(late);
  EXPECT_EQ(FormatDate(*late), "2024-03-05");  // its own offset, not UTC (already the 6th)
  // The same instant with offset 0 is 07:30 on the next day, so the date has to be taken from the
  // instant plus the offset.
  EXPECT_EQ(FormatDate(Timestamp{late->unixNanos, 0}), "2024-03-06");

  // 1'234'567'890 ns is 1234.56789 ms; the rest below a millisecond is dropped, not rounded up to
  // 1235.
  EXPECT_EQ((Timestamp{1'234'567'890, 0}.UnixMillis()), 1234);
  EXPECT_EQ((Timestamp{-1, 0}.UnixMillis()), -1);  // floor, not truncation

  // Instants compare regardless of the offset they are written in.
  EXPECT_EQ(*ParseTimestamp("2024-03-05T19:37:09+05:30"), *ParseTimestamp("2024-03-05T14:07:09Z"));
  EXPECT_LT(*ParseTimestamp("2024-03-05T14:07:09Z"), *ParseTimestamp("2024-03-05T14:07:09.000000001Z"));
  Timestamp t{0, 0};
  EXPECT_EQ(t.Add(std::chrono::hours(1)).Sub(t), std::chrono::hours(1));
}

TEST(Clock, ReplaceableAndRestorable) {
  Timestamp fixed{42 * kSec, 0};
  // The lambda holds a reference to fixed, so changing fixed moves the clock without installing it
  // again. For the same reason it must be removed before fixed goes out of scope.
  SetClockForTest([&] { return fixed; });
  EXPECT_EQ(Now().unixNanos, 42 * kSec);
  fixed.unixNanos += kSec;
  EXPECT_EQ(Now().unixNanos, 43 * kSec);
  SetClockForTest(nullptr);
  Timestamp real = Now();
  EXPECT_GT(real.UnixMillis(), int64_t(1'600'000'000'000));  // after 2020: the system clock
  EXPECT_EQ(real.offsetSeconds, 0);
}

TEST(Clock, SwappingWhileReadingIsSafe) {
  std::atomic<bool> stop{false};
  // Reads the clock without pause while the main thread replaces it, so a function may be swapped
  // out in the middle of a call. Nothing is asserted about the values; a fault would show as a
  // crash or in a run under a race detector.
  std::thread reader([&] {
    while (!stop) (void)Now();
  });
  for (int i = 0; i < 2000; ++i) {
    SetClockForTest([i] { return Timestamp{int64_t(i), 0}; });
    // Each round ends with the system clock, so nothing has to be restored after the loop.
    SetClockForTest(nullptr);
  }
  stop = true;
  reader.join();
}

TEST(Duration, ParsesTheUsualForms) {
  using namespace std::chrono;
  // Zero is the one number accepted without a unit. Micro is accepted as "us" and with either
  // Unicode letter, U+00B5 or U+03BC. The magnitude of the INT64_MIN case is one more than
  // INT64_MAX, so it can't be read as a positive int64_t and negated afterwards.
  const std::pair<const char*, Duration> cases[] = {
      {"0", Duration(0)},
      {"-0", Duration(0)},
      {"0s", Duration(0)},
      {"5s", seconds(5)},
      {"+5s", seconds(5)},
      {"-2m", -minutes(2)},
      {"1h30m", hours(1) + minutes(30)},
      {"1.5s", milliseconds(1500)},
      {".5h", minutes(30)},
      {"1.h", hours(1)},
      {"500ms", milliseconds(500)},
      {"10us", microseconds(10)},
      {"10\u00b5s", microseconds(10)},
      {"10\u03bcs", microseconds(10)},
      {"7ns", nanoseconds(7)},
      {"1h2m3s4ms5us6ns",
       hours(1) + minutes(2) + seconds(3) + milliseconds(4) + microseconds(5) + nanoseconds(6)},
      {"90s", seconds(90)},
      {"2562047h47m16.854775807s", Duration(INT64_MAX)},
      {"-2562047h47m16.854775808s", Duration(INT64_MIN)},
      {"0.100000000000000000000001s", milliseconds(100)},  // digits past what fits are dropped
  };
  for (const auto& [text, want] : cases) {
    auto d = ParseDuration(text);
    // The text after << is evaluated only when the assertion fails, so error() isn't called on a
    // result that holds a value.
    ASSERT_TRUE(d.has_value()) << text << ": " << d.error().message;
    EXPECT_EQ(d->count(), want.count()) << text;
  }
}

TEST(Duration, RejectsWithAReadableMessage) {
  // The unit named in a message runs up to the next digit or dot, which is why "1h-5m" reports
  // "h-": a sign counts only at the very start. Missing digits and overflow share the general
  // message.
  const std::pair<const char*, const char*> cases[] = {
      {"", "invalid duration \"\""},
      {"-", "invalid duration \"-\""},
      {"1", "missing unit in duration \"1\""},
      {"10", "missing unit in duration \"10\""},
      {"1x", "unknown unit \"x\" in duration \"1x\""},
      {"1 s", "unknown unit \" s\" in duration \"1 s\""},
      {"1S", "unknown unit \"S\" in duration \"1S\""},
      {"s", "invalid duration \"s\""},
      {".s", "invalid duration \".s\""},
      {"1h-5m", "unknown unit \"h-\" in duration \"1h-5m\""},
      {"2562047h47m16.854775808s", "invalid duration \"2562047h47m16.854775808s\""},  // one past the maximum
      {"9999999999999999999h", "invalid duration \"9999999999999999999h\""},
  };
  for (const auto& [text, msg] : cases) {
    auto d = ParseDuration(text);
    ASSERT_FALSE(d.has_value()) << text;
    EXPECT_EQ(d.error().message, msg);
  }
}

TEST(Duration, PrintsCompactly) {
  using namespace std::chrono;
  // Below one second a single unit is used, the largest that gives at least 1. From one second up
  // the lower units stay even when zero (10m0s), and hours don't turn into days (25h). Nothing is
  // rounded: 999'999'999 ns stays 999.999999ms.
  const std::pair<Duration, const char*> cases[] = {
      {Duration(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(999), "999ns"},
      {microseconds(1), "1\u00b5s"},
      {nanoseconds(1500), "1.5\u00b5s"},
      {milliseconds(500), "500ms"},
      {microseconds(1500), "1.5ms"},
      {nanoseconds(999'999'999), "999.999999ms"},
      {seconds(1), "1s"},
      {milliseconds(1500), "1.5s"},
      {seconds(90), "1m30s"},
      {minutes(10), "10m0s"},
      {hours(1), "1h0m0s"},
      {hours(1) + minutes(30), "1h30m0s"},
      {hours(25) + seconds(1) + nanoseconds(1), "25h0m1.000000001s"},
      {-seconds(90), "-1m30s"},
      {-nanoseconds(5), "-5ns"},
      {Duration(INT64_MAX), "2562047h47m16.854775807s"},
      {Duration(INT64_MIN), "-2562047h47m16.854775808s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(FormatDuration(d), want);
}

TEST(Duration, PrintedFormReadsBack) {
  // 1234 prints with the micro sign, so the parser has to take back that non-ASCII unit.
  // 3'723'000'000'001 is 1h2m3.000000001s, and the last value is minus 24 hours.
  for (int64_t n : {int64_t(1), int64_t(1234), int64_t(59'999'999'999), int64_t(3'723'000'000'001),
                    int64_t(-86'400'000'000'000)}) {
    auto back = ParseDuration(FormatDuration(Duration(n)));
    ASSERT_TRUE(back.has_value()) << n;
    EXPECT_EQ(back->count(), n);
  }
}

}  // namespace
}  // namespace qb
