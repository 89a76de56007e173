// Request/response helpers, the route table, the guards and the reply
// helpers. Kept free of the networking headers on purpose: every endpoint
// includes http.hpp, and this file is what they link against.
#include "http/http.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/pchars.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <mutex>

#include "base/text.hpp"
#include "http/internal.hpp"

namespace qb::http {

namespace detail {

// Supplies the request and response logic between the listener and the endpoints. A decoded path
// goes through the route table's handler, which first redirects an uncleaned path and then picks
// the longest matching pattern. Guards wrap one handler in another and either reply with a refusal
// or call the wrapped one, so nesting order decides which check answers first. The peer checks
// rest on the account recorded at accept time together with the textual peer address. Text helpers
// mostly return views into their argument, so the caller's string must outlive the result. The
// state shared between threads is the test override for the account lookup, under its mutex, and a
// once-only flag for a warning.
std::optional<std::string> decodePath(std::string_view raw) {
  auto pct = boost::urls::make_pct_string_view(boost::core::string_view(raw.data(), raw.size()));
  // Checks the escapes before anything is decoded, so a truncated one such as "%2" ends here and
  // decode() sees only well-formed text.
  if (!pct) return std::nullopt;
  return pct->decode();
}

std::string cleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string rooted = p.front() == '/' ? std::string(p) : "/" + std::string(p);

  // Walk the segments, keeping a stack of the ones that survive.
  std::vector<std::string_view> kept;
  // The segments on the stack are views into rooted, which therefore has to stay alive and
  // unchanged until out is built.
  std::string_view rest(rooted);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Empty segments come from the leading slash and from doubled slashes; dropping them collapses
    // "/a//b" to "/a/b".
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!kept.empty()) kept.pop_back();  // ".." above the root stays at the root
      continue;
    }
    kept.push_back(seg);
  }
  std::string out;
  for (auto seg : kept) {
    out += '/';
    out += seg;
  }
  if (out.empty()) out = "/";
  // The loop loses a trailing slash, so it is put back here: "/a/./b/../c/" keeps a and c and
  // gives "/a/c/". The root is excluded, or "/" would become "//".
  if (rooted.back() == '/' && out != "/") out += '/';
  return out;
}

// Both outputs are views into s. They may already be written when the result is false, so callers
// must not use them after a failure.
bool splitHostPort(std::string_view s, std::string_view& host, std::string_view& port) {
  if (!s.empty() && s.front() == '[') {
    size_t close = s.find(']');
    if (close == std::string_view::npos) return false;
    if (close + 1 >= s.size() || s[close + 1] != ':') return false;  // missing port
    // For "[::1]:80" the bracket closes at index 4, so the host is the 3 characters from index 1,
    // "::1", and the port starts at index 6.
    host = s.substr(1, close - 1);
    port = s.substr(close + 2);
    if (port.find_first_of(":[]") != std::string_view::npos) return false;
    return true;
  }
  size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) return false;
  host = s.substr(0, colon);
  port = s.substr(colon + 1);
  // The split is at the last colon, so a colon left in the host means an unbracketed IPv6 address:
  // "::1" splits into ":" and "1" and is refused.
  if (host.find_first_of(":[]") != std::string_view::npos) return false;  // too many colons
  if (port.find_first_of("[]") != std::string_view::npos) return false;
  return true;
}

bool isLoopbackIP(std::string_view ip) {
  boost::core::string_view text(ip.data(), ip.size());
  if (auto v4 = boost::urls::parse_ipv4_address(text)) return (v4->to_uint() >> 24) == 127;
  auto v6 = boost::urls::parse_ipv6_address(text);
  if (!v6) return false;
  if (v6->is_loopback()) return true;
  if (v6->is_v4_mapped()) return v6->to_bytes()[12] == 127;
  return false;
}

}  // namespace detail

// ---------------------------------------------------------------- Request ---

std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualFoldASCII(k, name)) return v;
  return "";
}

namespace {

// Walks the raw query as key=value pairs separated by '&', decoding both
// sides with '+' as a space. A pair with a malformed escape is skipped, so one
// bad parameter does not hide the others.
template <class Fn>
void forEachQueryPair(std::string_view raw, Fn&& fn) {
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view k = pair.substr(0, eq);
    // A pair without '=' is a key with an empty value; only the first '=' splits, so "a=b=c" gives
    // the value "b=c".
    std::string_view v = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    auto pk = boost::urls::make_pct_string_view(boost::core::string_view(k.data(), k.size()));
    auto pv = boost::urls::make_pct_string_view(boost::core::string_view(v.data(), v.size()));
    if (!pk || !pv) continue;
    boost::urls::encoding_opts opt;
    opt.space_as_plus = true;
    // The key arrives decoded but the value only validated, so a caller decodes just the value it
    // wants. Returning true from fn stops the walk.
    if (fn(pk->decode(opt), *pv, opt)) return;
  }
}

}  // namespace

std::string Request::Query(std::string_view key) const {
  std::string out;
  forEachQueryPair(rawQuery,
                   [&](const std::string& k, boost::urls::pct_string_view v, boost::urls::encoding_opts opt) {
                     if (k != key) return false;
                     out = v.decode(opt);
                     return true;
                   });
  return out;
}

// Tells a parameter with an empty value from a missing one, which Query reports alike as "". A
// pair whose value has a malformed escape counts as missing here too.
bool Request::HasQuery(std::string_view key) const {
  bool found = false;
  forEachQueryPair(rawQuery, [&](const std::string& k, boost::urls::pct_string_view,
                                 boost::urls::encoding_opts) { return found = (k == key); });
  return found;
}

namespace {

bool validCookieValueByte(unsigned char b) {
  return b >= 0x20 && b < 0x7f && b != '"' && b != ';' && b != '\\';
}

std::string_view trimASCII(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> Request::Cookie(std::string_view name) const {
  // Walks all Cookie headers in order and takes the first acceptable match. The cookie name is
  // compared case-sensitively, unlike the header name.
  for (const auto& [k, header] : headers) {
    if (!EqualFoldASCII(k, "Cookie")) continue;
    std::string_view rest(header);
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view part = trimASCII(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) continue;
      if (part.substr(0, eq) != name) continue;
      std::string_view value = part.substr(eq + 1);
      // One surrounding pair of quotes is removed before validation, which rejects any quote still
      // inside: "ab" in quotes yields ab.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      if (!std::all_of(value.begin(), value.end(),
                       [](char c) { return validCookieValueByte(static_cast<unsigned char>(c)); }))
        continue;  // a malformed value is ignored, as if the cookie were absent
      return std::string(value);
    }
  }
  return std::nullopt;
}

// --------------------------------------------------------------- Response ---

void Response::Set(std::string_view name, std::string value) {
  // The first match keeps its position and takes the new value, and later duplicates are removed,
  // so exactly one header of that name remains. Erasing starts after first, which stays valid.
  auto first = std::find_if(headers.begin(), headers.end(),
                            [&](const auto& h) { return EqualFoldASCII(h.first, name); });
  if (first == headers.end()) {
    headers.emplace_back(std::string(name), std::move(value));
    return;
  }
  first->second = std::move(value);
  headers.erase(
      std::remove_if(first + 1, headers.end(), [&](const auto& h) { return EqualFoldASCII(h.first, name); }),
      headers.end());
}

void Response::Add(std::string_view name, std::string value) {
  headers.emplace_back(std::string(name), std::move(value));
}

std::string Response::Get(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualFoldASCII(k, name)) return v;
  return "";
}

// ----------------------------------------------------------------- Router ---

void Router::Handle(std::string pattern, Handler h) {
  // An empty pattern must never be stored, because the matcher in Build calls back() on it;
  // calling an empty handler would throw.
  if (pattern.empty() || !h) return;
  for (auto& route : routes_) {
    // Registering the same pattern again replaces its handler, so patterns in the table are
    // unique.
    if (route.first == pattern) {
      route.second = std::move(h);
      return;
    }
  }
  routes_.emplace_back(std::move(pattern), std::move(h));
}

namespace {

// Escapes a cleaned path for the Location header.
std::string encodePathForLocation(std::string_view path) {
  // The path is already decoded, so characters such as '?', '#' and '%' are data and must be
  // escaped again, while '/' stays a separator: "/a b?" becomes "/a%20b%3F".
  static constexpr auto kAllowed = boost::urls::pchars + boost::urls::grammar::lut_chars('/');
  return boost::urls::encode(boost::core::string_view(path.data(), path.size()), kAllowed);
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void redirect(Response& w, const Request& r, const std::string& cleaned) {
  std::string location = encodePathForLocation(cleaned);
  // The query was never decoded, so it is appended as received; encoding it again would turn "%20"
  // into "%2520".
  if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
  w.status = 301;
  w.Set("Location", location);
  if (r.method == "GET" || r.method == "HEAD") {
    w.Set("Content-Type", "text/html; charset=utf-8");
    // The query can contain '&' and quotes, so the location is escaped before it goes into the
    // attribute.
    w.body = "<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n";
  }
}

}  // namespace

// Sorts a copy of the table, so later Handle calls do not affect a handler already built. Copies
// of that handler share one constant table through the shared_ptr.
Handler Router::Build() const {
  // Longest pattern first, so the first match is the winner.
  auto routes = std::make_shared<std::vector<std::pair<std::string, Handler>>>(routes_);
  // Ties in length cannot change the winner: two patterns matching one path are both prefixes of
  // it, so at equal length they would be the same pattern, which Handle does not store twice.
  std::stable_sort(routes->begin(), routes->end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return [routes = std::shared_ptr<const std::vector<std::pair<std::string, Handler>>>(routes)](
             const Request& r, Response& w) {
    std::string cleaned = detail::cleanPath(r.path);
    // The comparison is on the decoded path, so "/a/%2e%2e/b" is redirected to "/b" too, and no
    // route handler sees dot segments.
    if (cleaned != r.path) {
      redirect(w, r, cleaned);
      return;
    }
    for (const auto& [pattern, h] : *routes) {
      // With "/", "/api/" and "/api/x/" registered, "/api/x/1" reaches "/api/x/". "/api" without
      // its slash does not match "/api/" and falls to "/".
      bool match = pattern.back() == '/' ? r.path.starts_with(pattern) : r.path == pattern;
      if (match) {
        h(r, w);
        return;
      }
    }
    fail(w, 404, "not found");
  };
}

// ----------------------------------------------------------------- replies ---

void writeJSONRaw(Response& w, int status, std::string encoded) {
  w.status = status;
  w.Set("Content-Type", "application/json; charset=utf-8");
  w.Set("Cache-Control", "no-store");
  w.body = std::move(encoded);
}

void fail(Response& w, int status, std::string_view message) {
  json::Writer jw;
  jw.BeginObject();
  jw.Key("error");
  jw.String(message);
  jw.EndObject();
  writeJSONRaw(w, status, jw.Take());
}

void writeOK(Response& w) { writeJSONRaw(w, 200, "{\"ok\":true}"); }

Result<std::string_view> readRaw(const Request& r, Response& w) {
  if (r.bodyError) {
    fail(w, 400, *r.bodyError);
    // Part of the body may still be unread on the connection, so the start of a next request could
    // not be found reliably.
    w.closeConnection = true;
    return Err(*r.bodyError);
  }
  // The view points into the request's body and is valid only while r lives unchanged.
  return std::string_view(r.body);
}

// ----------------------------------------------------------------- parsers ---

PathID pathID(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return {};
  std::string_view rest = path.substr(prefix.size());
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return {};
  size_t slash = rest.find('/');
  std::string_view first = rest.substr(0, slash);
  std::string_view second = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  auto id = ParseInt64(first);
  if (!id) return {};
  return PathID{*id, std::string(second), true};
}

std::vector<std::string> splitCSV(std::string_view s) {
  std::vector<std::string> out;
  // The piece is handled before the test for a last comma, so the text after the final comma is
  // included. "a, ,b," yields a and b, since blank pieces are dropped.
  while (true) {
    size_t comma = s.find(',');
    std::string piece = TrimSpace(s.substr(0, comma));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

// Pieces that are not numbers are skipped without an error, while order and duplicates are kept:
// "3,x,7,3" gives 3, 7, 3.
std::vector<int64_t> splitIDs(std::string_view s) {
  std::vector<int64_t> out;
  for (const auto& piece : splitCSV(s))
    if (auto id = ParseInt64(piece)) out.push_back(*id);
  return out;
}

// ------------------------------------------------------------------ peers ---

bool isHostAddr(std::string_view peer) {
  std::string_view host, port;
  // A failed split may leave a fragment in host, so it is reset to the whole text; a bare "::1" is
  // then still recognised.
  if (!detail::splitHostPort(peer, host, port)) host = peer;
  return detail::isLoopbackIP(host);
}

// Both conditions are needed: account stays Unknown unless the listener established it, and the
// address check ties it to a loopback peer.
bool isHost(const Request& r) { return r.account == PeerAccount::Owner && isHostAddr(r.peer); }

namespace {

std::mutex lookupMu;
PeerUidLookup lookupOverride;  // guarded by lookupMu; empty: the kernel

}  // namespace

void SetPeerUidLookupForTest(PeerUidLookup lookup) {
  std::lock_guard lk(lookupMu);
  lookupOverride = std::move(lookup);
}

PeerAccount peerAccount(const TcpEnds& conn) {
  // A remote peer is never the host; its account is not ours to know.
  if (!detail::isLoopbackIP(conn.peerAddr)) return PeerAccount::Unknown;
  Result<uint32_t> uid = [&] {
    // The lock is held during the lookup itself, so an override must not call
    // SetPeerUidLookupForTest, which would lock the same mutex again.
    std::lock_guard lk(lookupMu);
    return lookupOverride ? lookupOverride(conn) : TcpPeerUid(conn);
  }();
  if (uid) return *uid == EffectiveUid() ? PeerAccount::Owner : PeerAccount::Other;
  // Said once: the cause (no socket diagnostics, no /proc) is the same for
  // every later connection, and a peer that vanishes at once must not be
  // able to fill the output.
  static std::once_flag told;
  std::call_once(told, [&] {
    std::fprintf(stderr, "  could not tell which account owns the connection from %s port %u: %s\n",
                 conn.peerAddr.c_str(), unsigned(conn.peerPort), uid.error().message.c_str());
  });
  return PeerAccount::Unknown;
}

// ----------------------------------------------------------------- guards ---

Handler requireAuth(Handler next, AuthCheck authed) {
  // The host passes without a session, and a null authed lets nobody else through. The closure
  // owns both functions, so the returned handler depends on nothing at the call site.
  return [next = std::move(next), authed = std::move(authed)](const Request& r, Response& w) {
    if (isHost(r) || (authed && authed(r))) {
      next(r, w);
      return;
    }
    fail(w, 401, "pair first");
  };
}

// Stricter than requireAuth: a live session does not help, so a paired remote device still gets
// 403.
Handler requireHost(Handler next) {
  return [next = std::move(next)](const Request& r, Response& w) {
    if (!isHost(r)) {
      fail(w, 403, "host only");
      return;
    }
    next(r, w);
  };
}

namespace {

// The host part of a Host header value, without port or brackets; nullopt
// when the value is not a well-formed host[:port].
std::optional<std::string_view> hostOfHeader(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::string_view host = value, port;
  // A plain name skips splitHostPort, which would refuse it for having no port. A bare "::1" does
  // contain colons, fails the split and is refused, as IPv6 needs brackets here.
  if (value.front() == '[' || value.find(':') != std::string_view::npos) {
    if (!detail::splitHostPort(value, host, port)) {
      // A bracketed address without a port.
      if (value.front() == '[' && value.back() == ']' && value.size() > 2)
        return value.substr(1, value.size() - 2);
      return std::nullopt;
    }
    // An empty port passes, so "localhost:" is accepted, while "localhost:80a" is not.
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  return host;
}

bool loopbackHost(std::string_view host) {
  return EqualFoldASCII(host, "localhost") || detail::isLoopbackIP(host);
}

}  // namespace

Handler safetyWrap(Handler next, std::function<bool(std::string_view host)> ownHost) {
  return [next = std::move(next), ownHost = std::move(ownHost)](const Request& r, Response& w) {
    // Another account on this machine reaches the loopback address too; the
    // vault is the owner's alone, whatever the route.
    if (r.account != PeerAccount::Owner && isHostAddr(r.peer)) {
      fail(w, 403, r.account == PeerAccount::Other ? kOtherAccount : kUnknownAccount);
      return;
    }
    // A page served from some other name that resolves to this machine (DNS
    // rebinding) must not reach the API as if it were our own page.
    std::string hostHeader = r.Header("Host");
    // The result is a view into hostHeader, which is why the header is kept in a local. A missing
    // Host header reads as "" and is refused below.
    auto host = hostOfHeader(hostHeader);
    if (!host || !(loopbackHost(*host) || (ownHost && ownHost(*host)))) {
      fail(w, 403, "host not allowed");
      return;
    }
    // A page of another origin may make the user's browser send requests
    // here; the API only serves our own page.
    if (r.path.starts_with("/api/")) {
      std::string origin = r.Header("Origin");
      std::string own = std::string(r.tls ? "https://" : "http://") + hostHeader;
      std::string site = r.Header("Sec-Fetch-Site");
      // A missing Origin is not treated as foreign, since browsers omit it on many plain GET
      // requests and other clients seldom send it.
      bool crossOrigin = !origin.empty() && !EqualFoldASCII(origin, own);
      // Covers browser requests that carry no Origin. "same-site" is refused as well because it
      // includes other ports and sibling subdomains; "same-origin", "none" or no header passes.
      bool crossSite = EqualFoldASCII(site, "cross-site") || EqualFoldASCII(site, "same-site");
      if (crossOrigin || crossSite) {
        fail(w, 403, "cross-origin request refused");
        return;
      }
    }
    next(r, w);
  };
}

}  // namespace qb::http
