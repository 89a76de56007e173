// Pairing and sharing: "/api/pair" (PIN for a session cookie), "/api/unlock"
// (the host clears a lock-out) and "/api/share" (status for everyone,
// switching for the host).
#include <string>

#include "base/text.hpp"
#include "server/endpoints.hpp"
#include "server/server.hpp"
#include "share/share.hpp"

namespace qb {

namespace {

struct PairBody {
  std::string pin;
};
// The pointer is never read. Its type only selects the field list of PairBody over that of
// ShareBody.
constexpr auto jsonFields(const PairBody*) { return std::make_tuple(json::F("pin", &PairBody::pin)); }

struct ShareBody {
  bool on = false;
};
constexpr auto jsonFields(const ShareBody*) { return std::make_tuple(json::F("on", &ShareBody::on)); }

// The guest's route to a session: check() both compares the PIN and opens the session, and its
// result decides between the cookie and one of three refusals.
void pair(Auth& pairing, const http::Request& r, http::Response& w) {
  if (r.method != "POST") return http::fail(w, 405, "post only");
  PairBody body;
  if (auto st = http::decode(r, body); !st) return http::fail(w, 400, st.error().message);
  CheckResult res = pairing.check(TrimSpace(body.pin));
  // A PIN that matched without getting a session also leaves ok false, so this test comes first.
  // Otherwise the guest would be told that a correct PIN is wrong.
  if (res.failure) return http::fail(w, 500, "could not create a session: " + res.failure->message);
  if (res.ok) {
    w.Add("Set-Cookie", sessionCookie(res.session, r.tls));
    return http::writeOK(w);
  }
  // Asked after the check, so the wrong PIN that uses up the last try is already answered with
  // 429: with nine failures counted, check() raises the count to ten and locked() is true here.
  if (pairing.locked()) return http::fail(w, 429, "too many attempts, ask the host to reset");
  http::fail(w, 401, "wrong PIN");
}

json::Obj statusFor(Server& s, const http::Request& r, bool host) {
  json::Obj o;
  o.Put("host", host).Put("authed", authed(r, s.pairing())).Put("available", true);
  // The PIN, port and urls go into the reply only for the host, because guests who have not paired
  // can read this status too.
  if (host) o.Put("pin", s.pairing().pin()).Put("port", s.sharing().port());
  o.Put("sharing", s.sharing().status()).Put("locked", s.pairing().locked());
  if (host) o.Put("urls", s.sharing().urls());
  return o;
}

void shareEndpoint(Server& s, const http::Request& r, http::Response& w) {
  bool host = http::isHost(r);
  Sharer& sharing = s.sharing();
  if (r.method == "POST") {
    // Only switching is refused to guests. A request with another method skips this block and gets
    // the status.
    if (!host) return http::fail(w, 403, "host only");
    ShareBody body;
    // A body that does not decode cleanly asks for sharing off.
    if (auto st = http::decode(r, body); !st) body.on = false;
    if (body.on) {
      // The certificate is prepared before start(), because the listener opened there speaks TLS.
      if (auto st = sharing.ensureTLS(); !st)
        return http::fail(w, 409, "could not create a certificate: " + st.error().message);
      if (auto st = sharing.start(); !st)
        return http::fail(w, 409, "port " + std::to_string(sharing.port()) + " is busy");
    } else {
      sharing.stop();
    }
  }
  // Built after any switch, so sharing, urls and locked show its result.
  http::writeJSON(w, 200, statusFor(s, r, host));
}

}  // namespace

// "/api/pair" has no guard, since a guest has no session before using it, and "/api/share" tells
// host from guest itself. The handlers hold s by reference, so the server must outlive the router.
void registerShare(Server& s, http::Router& r) {
  r.Handle("/api/pair", [&s](const http::Request& req, http::Response& w) { pair(s.pairing(), req, w); });
  r.Handle("/api/unlock", http::requireHost([&s](const http::Request&, http::Response& w) {
             s.pairing().resetTries();
             http::writeOK(w);
           }));
  r.Handle("/api/share", [&s](const http::Request& req, http::Response& w) { shareEndpoint(s, req, w); });
}

}  // namespace qb
