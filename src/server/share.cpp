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
constexpr auto JsonFields(const PairBody*) { return std::make_tuple(json::F("pin", &PairBody::pin)); }

struct ShareBody {
  bool on = false;
};
constexpr auto JsonFields(const ShareBody*) { return std::make_tuple(json::F("on", &ShareBody::on)); }

void pair(Auth& pairing, const http::Request& r, http::Response& w) {
  if (r.method != "POST") return http::Fail(w, 405, "post only");
  PairBody body;
  if (auto st = http::Decode(r, body); !st) return http::Fail(w, 400, st.error().message);
  CheckResult res = pairing.Check(TrimSpace(body.pin));
  if (res.failure) return http::Fail(w, 500, "could not create a session: " + res.failure->message);
  if (res.ok) {
    w.Add("Set-Cookie", SessionCookie(res.session, r.tls));
    return http::WriteOK(w);
  }
  if (pairing.LockedOut()) return http::Fail(w, 429, "too many attempts, ask the host to reset");
  http::Fail(w, 401, "wrong PIN");
}

json::Obj statusFor(Server& s, const http::Request& r, bool host) {
  json::Obj o;
  o.Put("host", host).Put("authed", Authed(r, s.Pairing())).Put("available", true);
  if (host) o.Put("pin", s.Pairing().PIN()).Put("port", s.Sharing().Port());
  o.Put("sharing", s.Sharing().IsOn()).Put("locked", s.Pairing().LockedOut());
  if (host) o.Put("urls", s.Sharing().URLs());
  return o;
}

void shareEndpoint(Server& s, const http::Request& r, http::Response& w) {
  bool host = http::IsHost(r);
  Sharer& sharing = s.Sharing();
  if (r.method == "POST") {
    if (!host) return http::Fail(w, 403, "host only");
    ShareBody body;
    // A body that does not decode cleanly asks for sharing off.
    if (auto st = http::Decode(r, body); !st) body.on = false;
    if (body.on) {
      if (auto st = sharing.EnsureTLS(); !st)
        return http::Fail(w, 409, "could not create a certificate: " + st.error().message);
      if (auto st = sharing.Start(); !st)
        return http::Fail(w, 409, "port " + std::to_string(sharing.Port()) + " is busy");
    } else {
      sharing.Stop();
    }
  }
  // Built after any switch, so sharing, urls and locked show its result.
  http::WriteJSON(w, 200, statusFor(s, r, host));
}

}  // namespace

void registerShare(Server& s, http::Router& r) {
  r.Handle("/api/pair", [&s](const http::Request& req, http::Response& w) { pair(s.Pairing(), req, w); });
  r.Handle("/api/unlock", http::RequireHost([&s](const http::Request&, http::Response& w) {
             s.Pairing().ResetTries();
             http::WriteOK(w);
           }));
  r.Handle("/api/share", [&s](const http::Request& req, http::Response& w) { shareEndpoint(s, req, w); });
}

}  // namespace qb
