// Timestamps are kept as nanoseconds since the epoch plus the offset they are
// shown in. Calendar arithmetic uses std::chrono's proleptic Gregorian
// calendar; every value of int64 nanoseconds (years 1677..2262) formats to a
// four-digit year, and parsing rejects anything that would not fit.
#include "base/time.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/text.hpp"

namespace qb {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Floor division and its non-negative remainder, for instants before 1970.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
  int64_t nanos;  // 0..999'999'999
};

Civil toCivil(const Timestamp& t) {
  // Shift into the timestamp's own offset, then split into days and the time
  // of day. The shift cannot overflow in practice: offsets are under a day.
  int64_t secs = floorDiv(t.unixNanos, kNanosPerSecond);
  int64_t nanos = t.unixNanos - secs * kNanosPerSecond;
  secs += t.offsetSeconds;
  int64_t days = floorDiv(secs, 86400);
  int64_t sod = secs - days * 86400;
  std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  return Civil{int(ymd.year()),
               unsigned(ymd.month()),
               unsigned(ymd.day()),
               unsigned(sod / 3600),
               unsigned(sod / 60 % 60),
               unsigned(sod % 60),
               nanos};
}

bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// The replaceable clock. A shared_ptr copy is taken under the lock so a test
// swapping the clock never races with a caller that is still using the old one.
std::mutex clockMu;
std::shared_ptr<const std::function<Timestamp()>> clockOverride;

Timestamp systemNow() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  return Timestamp{std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(), 0};
}

}  // namespace

int64_t Timestamp::UnixMillis() const { return floorDiv(unixNanos, 1'000'000); }

namespace {

char* twoDigits(char* p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

}  // namespace

// Digits written by hand: every command in a reply carries two of these, and
// formatted printing cost more than the rest of a command's encoding.
std::string FormatTimestamp(const Timestamp& t) {
  Civil c = toCivil(t);
  char buf[64];
  char* p = buf;
  if (c.year >= 0 && c.year <= 9999) {
    p = twoDigits(p, static_cast<unsigned>(c.year) / 100);
    p = twoDigits(p, static_cast<unsigned>(c.year) % 100);
  } else {
    p += std::snprintf(p, 16, "%04d", c.year);
  }
  *p++ = '-';
  p = twoDigits(p, c.month);
  *p++ = '-';
  p = twoDigits(p, c.day);
  *p++ = 'T';
  p = twoDigits(p, c.hour);
  *p++ = ':';
  p = twoDigits(p, c.minute);
  *p++ = ':';
  p = twoDigits(p, c.second);
  if (c.nanos != 0) {
    char frac[9];
    auto ns = static_cast<uint64_t>(c.nanos);
    for (int i = 8; i >= 0; --i) {
      frac[i] = static_cast<char>('0' + ns % 10);
      ns /= 10;
    }
    int len = 9;
    while (len > 0 && frac[len - 1] == '0') --len;
    *p++ = '.';
    std::memcpy(p, frac, static_cast<size_t>(len));
    p += len;
  }
  if (t.offsetSeconds == 0) {
    *p++ = 'Z';
  } else {
    int off = t.offsetSeconds / 60;  // whole minutes; seconds of an offset are not representable
    const char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    if (off / 60 < 100) {
      *p++ = sign;
      p = twoDigits(p, static_cast<unsigned>(off / 60));
      *p++ = ':';
      p = twoDigits(p, static_cast<unsigned>(off % 60));
    } else {
      p += std::snprintf(p, 24, "%c%02d:%02d", sign, off / 60, off % 60);
    }
  }
  return std::string(buf, static_cast<size_t>(p - buf));
}

std::optional<Timestamp> ParseTimestamp(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.F{1,9}](Z|±HH:MM)
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
    return std::nullopt;
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    size_t n = pos - start;
    if (n == 0 || n > 9) return std::nullopt;
    for (size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < n ? s[start + i] - '0' : 0);
  }
  if (pos >= s.size()) return std::nullopt;
  int offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om))
      return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset = (oh * 60 + om) * 60;
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{unsigned(month)},
                                  std::chrono::day{unsigned(day)}};
  if (!ymd.ok()) return std::nullopt;

  int64_t days = std::chrono::sys_days{ymd}.time_since_epoch().count();
  int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  int64_t total;
  if (__builtin_mul_overflow(secs, kNanosPerSecond, &total) || __builtin_add_overflow(total, nanos, &total))
    return std::nullopt;
  return Timestamp{total, offset};
}

std::string FormatDate(const Timestamp& t) {
  Civil c = toCivil(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", c.year, c.month, c.day);
  return buf;
}

Timestamp Now() {
  std::shared_ptr<const std::function<Timestamp()>> clock;
  {
    std::lock_guard lock(clockMu);
    clock = clockOverride;
  }
  return clock ? (*clock)() : systemNow();
}

void SetClockForTest(std::function<Timestamp()> clock) {
  std::shared_ptr<const std::function<Timestamp()>> next;
  if (clock) next = std::make_shared<const std::function<Timestamp()>>(std::move(clock));
  std::lock_guard lock(clockMu);
  clockOverride = std::move(next);
}

// ---- durations ----

namespace {

constexpr uint64_t kMaxMagnitude = uint64_t(1) << 63;  // |INT64_MIN|

struct Unit {
  std::string_view name;
  uint64_t nanos;
};
constexpr std::array<Unit, 8> kUnits{{
    {"ns", 1},
    {"us", 1'000},
    {"\u00b5s", 1'000},  // micro sign
    {"\u03bcs", 1'000},  // Greek small letter mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Leading decimal integer; false on overflow past 2^63.
bool leadingInt(std::string_view& s, uint64_t& x) {
  x = 0;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (x > kMaxMagnitude / 10) return false;
    x = x * 10 + uint64_t(s[i] - '0');
    if (x > kMaxMagnitude) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Digits after the dot. Digits beyond what fits are consumed but dropped:
// they are far below one nanosecond of any unit.
void leadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  x = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (overflow) continue;
    if (x > (kMaxMagnitude - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + uint64_t(s[i] - '0');
    if (y > kMaxMagnitude) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

// Writes v / 10^prec's fraction into the tail of buf (ending before w),
// without trailing zeros and without a dot when it is zero. Returns the new
// start and v / 10^prec.
size_t fmtFrac(char* buf, size_t w, uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    unsigned digit = unsigned(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = char('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

size_t fmtInt(char* buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = char('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  std::string_view s = text;
  auto invalid = [&] { return Err("invalid duration " + Quote(text)); };
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();
  uint64_t d = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalid();
    size_t before = s.size();
    uint64_t v, f = 0;
    double scale = 1;
    if (!leadingInt(s, v)) return invalid();
    bool pre = before != s.size();
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t at = s.size();
      leadingFraction(s, f, scale);
      post = at != s.size();
    }
    if (!pre && !post) return invalid();
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !isDigit(s[i])) ++i;
    if (i == 0) return Err("missing unit in duration " + Quote(text));
    std::string_view name = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = 0;
    for (const Unit& u : kUnits)
      if (u.name == name) unit = u.nanos;
    if (unit == 0) return Err("unknown unit " + Quote(name) + " in duration " + Quote(text));
    if (v > kMaxMagnitude / unit) return invalid();
    v *= unit;
    if (f > 0) {
      v += uint64_t(double(f) * (double(unit) / scale));
      if (v > kMaxMagnitude) return invalid();
    }
    d += v;
    if (d > kMaxMagnitude) return invalid();
  }
  if (neg) return Duration(int64_t(0 - d));  // 2^63 wraps to INT64_MIN, as intended
  if (d > kMaxMagnitude - 1) return invalid();
  return Duration(int64_t(d));
}

std::string FormatDuration(Duration dur) {
  char buf[40];
  size_t w = sizeof buf;
  int64_t d = dur.count();
  bool neg = d < 0;
  uint64_t u = neg ? 0 - uint64_t(d) : uint64_t(d);

  if (u < uint64_t(kNanosPerSecond)) {
    // Below a second the largest of ns, µs and ms is used, with a fraction.
    int prec = 0;
    if (u == 0) return "0s";
    buf[--w] = 's';
    if (u < 1'000) {
      buf[--w] = 'n';
    } else if (u < 1'000'000) {
      prec = 3;
      buf[--w] = '\xb5';  // "µ" is two bytes in UTF-8: C2 B5
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = fmtFrac(buf, w, u, prec);
    w = fmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = fmtFrac(buf, w, u, 9);
    w = fmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = fmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = fmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

}  // namespace qb
