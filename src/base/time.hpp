// Timestamps, the injectable clock and durations.
//
// A Timestamp is an instant plus the UTC offset it was read with, so a value
// read from a file is written back with the same offset. Timestamps made by
// this program always carry offset 0 (written as "Z").
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qb {

using Duration = std::chrono::nanoseconds;

struct Timestamp {
  int64_t unixNanos = 0;      // the instant, nanoseconds since 1970-01-01T00:00:00Z
  int32_t offsetSeconds = 0;  // zone offset it is shown in; 0 means "Z"

  // Instants compare; the offset only affects how it is written.
  friend bool operator==(const Timestamp& a, const Timestamp& b) { return a.unixNanos == b.unixNanos; }
  friend auto operator<=>(const Timestamp& a, const Timestamp& b) { return a.unixNanos <=> b.unixNanos; }
  int64_t UnixMillis() const;
  Timestamp Add(Duration d) const { return Timestamp{unixNanos + d.count(), offsetSeconds}; }
  Duration Sub(const Timestamp& o) const { return Duration(unixNanos - o.unixNanos); }
};

// RFC 3339 with up to nine fractional digits; trailing zeros of the fraction
// dropped (no dot when the fraction is zero); "Z" for offset 0, else +hh:mm.
std::string FormatTimestamp(const Timestamp& t);
// Accepts RFC 3339 date-times ("T" or "t", "Z"/"z" or +hh:mm/-hh:mm, any
// number of fractional digits up to 9). nullopt when it does not parse.
std::optional<Timestamp> ParseTimestamp(std::string_view s);
// The calendar date of t in its own offset, "YYYY-MM-DD".
std::string FormatDate(const Timestamp& t);

// The one clock of the program. Tests replace it; nullptr restores the real one.
Timestamp Now();
void SetClockForTest(std::function<Timestamp()> clock);

// "1h30m", "1.5s", "500ms", "0", ... (units ns, us, µs, ms, s, m, h; optional sign).
Result<Duration> ParseDuration(std::string_view s);
// Prints like "1m30s", "10m0s", "1h0m0s", "1.5s", "500ms", "0s".
std::string FormatDuration(Duration d);

}  // namespace qb
