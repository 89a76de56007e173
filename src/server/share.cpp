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
constexpr auto jsonFields(const PairBody*) { return std::make_tuple(json::F("pin", &PairBody::pin)); }

struct ShareBody {
  bool on = false;
};
constexpr auto jsonFields(const ShareBody*) { return std::make_tuple(json::F("on", &ShareBody::on)); }

void pair(const http::Request& r, http::Response& w) {
  if (r.method != "POST") return http::fail(w, 405, "post only");
  PairBody body;
  if (auto st = http::decode(r, body); !st) return http::fail(w, 400, st.error().message);
  checkResult res = sessions.check(TrimSpace(body.pin));
  if (res.failure) return http::fail(w, 500, "could not create a session: " + res.failure->message);
  if (res.ok) {
    w.Add("Set-Cookie", sessionCookie(res.session, r.tls));
    return http::writeOK(w);
  }
  if (sessions.locked()) return http::fail(w, 429, "too many attempts, ask the host to reset");
  http::fail(w, 401, "wrong PIN");
}

void unlock(const http::Request&, http::Response& w) {
  sessions.resetTries();
  http::writeOK(w);
}

void putSwitchable(json::Obj& o, bool host) {
  o.Put("sharing", share.status()).Put("locked", sessions.locked());
  if (host) o.Put("urls", share.urls());
}

json::Obj statusFor(const http::Request& r, bool host) {
  json::Obj o;
  o.Put("host", host).Put("authed", authed(r)).Put("available", true);
  if (host) o.Put("pin", sessions.pin()).Put("port", share.port());
  putSwitchable(o, host);
  return o;
}

void shareEndpoint(const http::Request& r, http::Response& w) {
  bool host = http::isHost(r);
  if (r.method == "POST") {
    if (!host) return http::fail(w, 403, "host only");
    ShareBody body;
    // A body that does not decode cleanly asks for sharing off.
    if (auto st = http::decode(r, body); !st) body.on = false;
    if (body.on) {
      if (auto st = share.ensureTLS(); !st)
        return http::fail(w, 409, "could not create a certificate: " + st.error().message);
      if (auto st = share.start(); !st)
        return http::fail(w, 409, "port " + std::to_string(share.port()) + " is busy");
    } else {
      share.stop();
    }
  }
  // Built after any switch, so sharing, urls and locked show its result.
  http::writeJSON(w, 200, statusFor(r, host));
}

}  // namespace

void registerShare(Server&, http::Router& r) {
  r.Handle("/api/pair", pair);
  r.Handle("/api/unlock", http::requireHost(unlock));
  r.Handle("/api/share", shareEndpoint);
}

}  // namespace qb
