/*
 * Exercises PIN pairing from the first guess to the cookie. An Auth is given a PIN, check() turns
 * the right one into a session identifier, and valid() and authed() accept that identifier until
 * it expires or rotate() ends it. The clock and the random source are replaced through global
 * setters, so helper objects install a substitute on construction and clear it on destruction; two
 * helpers for the same hook must not overlap.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "share/share.hpp"

namespace qb {
namespace {

constexpr const char* kPIN = "482913";

// Fixes the clock at a settable instant for the life of the test.
class FixedClock {
 public:
  // The callback holds this, so a change to now is seen at the next clock reading, and the object
  // must stay in place until its destructor clears the hook.
  FixedClock() {
    SetClockForTest([this] { return now; });
  }
  ~FixedClock() { SetClockForTest(nullptr); }
  Timestamp now{1'700'000'000'000'000'000};
};

// Hands out the given bytes, repeating them as needed.
class ScriptedRandom {
 public:
  // The list must not be empty, since the index is taken modulo its size. next_ runs on across
  // calls, so the bytes keep their sequence however the caller splits its reads.
  explicit ScriptedRandom(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    SetRandomSourceForTest([this](void* buf, size_t n) -> Status {
      auto* out = static_cast<uint8_t*>(buf);
      for (size_t i = 0; i < n; ++i) out[i] = bytes_[next_++ % bytes_.size()];
      return {};
    });
  }
  ~ScriptedRandom() { SetRandomSourceForTest(nullptr); }

 private:
  std::vector<uint8_t> bytes_;
  size_t next_ = 0;
};

struct BrokenRandom {
  BrokenRandom() {
    SetRandomSourceForTest([](void*, size_t) -> Status { return Err("random source unavailable"); });
  }
  ~BrokenRandom() { SetRandomSourceForTest(nullptr); }
};

// A failed ASSERT returns from this helper alone, so the calling test carries on. The PIN under
// test must not be 000000.
void failTimes(Auth& a, int n) {
  for (int i = 0; i < n; ++i) ASSERT_FALSE(a.check("000000").ok);
}

TEST(Pairing, TenthFailureLocksAndEvenTheRightPINIsRefusedUntilReset) {
  Auth a;
  a.setPIN(kPIN);
  for (int i = 1; i <= 9; ++i) {
    EXPECT_FALSE(a.check("111111").ok);
    EXPECT_FALSE(a.locked()) << "after failure " << i;
  }
  EXPECT_FALSE(a.check("111111").ok);
  EXPECT_TRUE(a.locked());

  // While locked, the right PIN opens no session. An empty failure marks this as a refusal, unlike
  // the error a broken random source gives.
  auto refused = a.check(kPIN);
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.failure);
  EXPECT_EQ(a.sessionCount(), 0u);

  a.resetTries();
  EXPECT_FALSE(a.locked());
  EXPECT_TRUE(a.check(kPIN).ok);
}

TEST(Pairing, RightPINAsTenthTrySucceedsAndClearsTheCount) {
  Auth a;
  a.setPIN(kPIN);
  failTimes(a, 9);
  EXPECT_TRUE(a.check(kPIN).ok);
  // Counting starts afresh: nine more failures do not lock.
  failTimes(a, 9);
  EXPECT_FALSE(a.locked());
}

TEST(Pairing, OnlyTheExactBytesMatch) {
  struct Case {
    const char* candidate;
    bool ok;
  } cases[] = {
      {"482913", true},   {"48291", false}, {"4829130", false}, {"482 913", false},
      {" 482913", false}, {"", false},      {"482914", false},  {"582913", false},
  };
  for (const auto& c : cases) {
    // A new Auth for each row keeps wrong candidates from adding up to a lockout, so rows can be
    // added freely.
    Auth a;
    a.setPIN(kPIN);
    EXPECT_EQ(a.check(c.candidate).ok, c.ok) << '"' << c.candidate << '"';
  }
}

TEST(Pairing, SessionLivesTwelveHoursAndIsDroppedWhenFoundExpired) {
  FixedClock clock;
  Auth a;
  a.setPIN(kPIN);
  auto res = a.check(kPIN);
  ASSERT_TRUE(res.ok);
  EXPECT_TRUE(a.valid(res.session));

  clock.now = clock.now.Add(std::chrono::hours(11));
  EXPECT_TRUE(a.valid(res.session));  // a lookup does not extend the session
  clock.now = clock.now.Add(std::chrono::hours(1));
  EXPECT_TRUE(a.valid(res.session));  // exactly at the expiry time it is not yet past
  EXPECT_EQ(a.sessionCount(), 1u);

  // This is 12 hours and 1 ns after the PIN was accepted. Had the lookup at 11 hours renewed the
  // session, it would still be valid here; instead the count also falls from 1 to 0.
  clock.now = clock.now.Add(std::chrono::nanoseconds(1));
  EXPECT_FALSE(a.valid(res.session));
  EXPECT_EQ(a.sessionCount(), 0u);
}

TEST(Pairing, UnknownAndEmptyIdentifiersAreNotSessions) {
  Auth a;
  a.setPIN(kPIN);
  ASSERT_TRUE(a.check(kPIN).ok);
  EXPECT_FALSE(a.valid(""));
  EXPECT_FALSE(a.valid("not-a-session"));
}

TEST(Pairing, RotateEndsSessionsClearsLockoutKeepsPIN) {
  Auth a;
  a.setPIN(kPIN);
  auto first = a.check(kPIN);
  auto second = a.check(kPIN);
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_NE(first.session, second.session);
  failTimes(a, 10);
  ASSERT_TRUE(a.locked());

  a.rotate();
  EXPECT_FALSE(a.valid(first.session));
  EXPECT_FALSE(a.valid(second.session));
  EXPECT_FALSE(a.locked());
  EXPECT_EQ(a.pin(), kPIN);
  EXPECT_TRUE(a.check(kPIN).ok);
}

TEST(Pairing, BrokenRandomSourceOpensNoSessionButStillResetsTheCount) {
  Auth a;
  a.setPIN(kPIN);
  failTimes(a, 9);
  {
    // The PIN is right but no identifier can be drawn, so check() passes on the source's error in
    // failure. The count is cleared all the same; otherwise the nine failures before and the nine
    // after would pass ten and lock.
    BrokenRandom broken;
    auto res = a.check(kPIN);
    EXPECT_FALSE(res.ok);
    ASSERT_TRUE(res.failure);
    EXPECT_EQ(res.failure->message, "random source unavailable");
    EXPECT_FALSE(randomDigits(6).has_value());
    EXPECT_FALSE(randomID().has_value());
  }
  EXPECT_EQ(a.sessionCount(), 0u);
  failTimes(a, 9);
  EXPECT_FALSE(a.locked());
}

TEST(Pairing, RandomDigitsSkipBytesThatWouldBiasTheDigits) {
  // 250 to 255 would make 0-5 likelier than 6-9 if taken modulo 10.
  ScriptedRandom r({255, 250, 7, 249, 253, 10, 0});
  // 255, 250 and 253 are skipped; 7 gives 7, 249 gives 9, 10 gives 0 and 0 gives 0. 249 is the
  // highest byte kept, as 0 to 249 holds each last digit 25 times.
  auto d = randomDigits(4);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d, "7900");
}

TEST(Pairing, RandomDigitsAreDigitsOfTheAskedLength) {
  for (size_t n : {1u, 6u, 40u}) {
    auto d = randomDigits(n);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->size(), n);
    EXPECT_EQ(d->find_first_not_of("0123456789"), std::string::npos) << *d;
  }
}

// 24 bytes are 192 bits, or 32 characters of 6 bits, which leaves nothing to pad. A three-byte
// script fills four characters and is repeated eight times.
TEST(Pairing, SessionIdentifierIsUnpaddedURLSafeBase64Of24Bytes) {
  {
    ScriptedRandom r({0xFB, 0xEF, 0xBE});  // 111110 repeated: '-'
    EXPECT_EQ(*randomID(), std::string(32, '-'));
  }
  {
    ScriptedRandom r({0xFF});
    EXPECT_EQ(*randomID(), std::string(32, '_'));
  }
  {
    ScriptedRandom r({0x00, 0x10, 0x83});  // 000000 000001 000010 000011
    EXPECT_EQ(*randomID(),
              "ABCD"
              "ABCD"
              "ABCD"
              "ABCD"
              "ABCD"
              "ABCD"
              "ABCD"
              "ABCD");
  }
  auto id = randomID();
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->size(), 32u);
  EXPECT_EQ(id->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
}

TEST(Pairing, HostIsALoopbackPeerOfTheOwnersAccount) {
  struct Case {
    const char* peer;
    bool host;
  } cases[] = {
      {"127.0.0.1:5000", true},
      {"127.8.9.10:1", true},
      {"[::1]:80", true},
      {"[::ffff:127.0.0.1]:80", true},
      {"::1", true},
      {"127.0.0.1", true},
      {"10.0.0.2:80", false},
      {"192.168.1.20:443", false},
      {"[::ffff:10.0.0.2]:1", false},
      {"[fe80::1]:1", false},
      {"[::]:1", false},
      {"localhost:80", false},
      {"", false},
      {"garbage", false},
  };
  for (const auto& c : cases) {
    http::Request r;
    r.peer = c.peer;
    // With the owner's account set, the peer address alone decides. The name localhost does not
    // count as loopback, nor does the unspecified address [::].
    r.account = http::PeerAccount::Owner;
    // A header never makes a guest the host.
    r.headers = {{"Host", "127.0.0.1"}, {"X-Forwarded-For", "127.0.0.1"}};
    EXPECT_EQ(http::isHost(r), c.host) << c.peer;
    // Nor is a loopback peer of another account the host.
    r.account = http::PeerAccount::Other;
    EXPECT_FALSE(http::isHost(r)) << c.peer;
  }
}

TEST(Pairing, AuthedAdmitsTheHostAndGuestsWithALiveSessionCookie) {
  Auth a;
  a.setPIN(kPIN);
  auto s = a.check(kPIN);
  ASSERT_TRUE(s.ok);
  auto req = [](const char* peer, std::string cookie) {
    http::Request r;
    r.peer = peer;
    r.account = http::PeerAccount::Owner;
    if (!cookie.empty()) r.headers.emplace_back("Cookie", cookie);
    return r;
  };
  EXPECT_TRUE(authed(req("127.0.0.1:9", ""), a));
  EXPECT_TRUE(authed(req("[::1]:9", "qb_session=stale"), a));
  EXPECT_FALSE(authed(req("10.1.2.3:9", ""), a));
  EXPECT_FALSE(authed(req("10.1.2.3:9", "qb_session=stale"), a));
  EXPECT_FALSE(authed(req("10.1.2.3:9", "other=" + s.session), a));
  EXPECT_TRUE(authed(req("10.1.2.3:9", "theme=dark; qb_session=" + s.session), a));
  // Only the first cookie of that name counts.
  EXPECT_FALSE(authed(req("10.1.2.3:9", "qb_session=stale; qb_session=" + s.session), a));
  a.rotate();
  EXPECT_FALSE(authed(req("10.1.2.3:9", "qb_session=" + s.session), a));
}

// Max-Age is 43200 seconds, the 12 hours a session lives. The whole string is compared, so the
// order of the attributes matters too.
TEST(Pairing, CookieIsSecureExactlyOverTLS) {
  EXPECT_EQ(sessionCookie("abc", false), "qb_session=abc; Path=/; Max-Age=43200; HttpOnly; SameSite=Lax");
  EXPECT_EQ(sessionCookie("abc", true),
            "qb_session=abc; Path=/; Max-Age=43200; HttpOnly; Secure; SameSite=Lax");
}

}  // namespace
}  // namespace qb
