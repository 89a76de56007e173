// The program's own view of HTTP: requests, replies, handlers, the route
// table, the guards and the reply helpers. No Beast type appears here, so the
// endpoints compile without the heavy networking headers.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/peer_uid.hpp"

namespace qb::http {

// Largest request body any endpoint reads.
constexpr size_t kBodyLimit = 32u << 20;  // 33,554,432 bytes

// Whose process is at the other end, for a peer on a loopback address: the
// listener asks the kernel once per connection. Other peers stay Unknown.
enum class PeerAccount : uint8_t { Unknown, Owner, Other };

struct Request {
  std::string method;    // "GET", "POST", ...
  std::string target;    // request target as sent
  std::string path;      // percent-decoded path
  std::string rawQuery;  // text after '?', undecoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                      // the whole body, up to kBodyLimit
  std::optional<std::string> bodyError;  // set when the body could not be read whole
  std::string peer;                      // remote address "ip:port" ("[v6]:port" for IPv6)
  bool tls = false;                      // came in over the sharing listener
  PeerAccount account = PeerAccount::Unknown;

  // First header of that name (case-insensitive), "" when absent.
  std::string Header(std::string_view name) const;
  // First value of a query parameter, percent-decoded ('+' is a space); "" when absent.
  std::string Query(std::string_view key) const;
  bool HasQuery(std::string_view key) const;
  // Value of the named cookie, nullopt when absent.
  std::optional<std::string> Cookie(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order set
  std::string body;
  bool closeConnection = false;  // close after this reply

  void Set(std::string_view name, std::string value);  // replaces
  void Add(std::string_view name, std::string value);  // appends (Set-Cookie)
  std::string Get(std::string_view name) const;
};

using Handler = std::function<void(const Request&, Response&)>;

// Route table: "exact" patterns match only that path, patterns ending in "/"
// match the path and everything below it, the longest pattern wins, "/" is the
// fallback. A path with repeated slashes or dot segments is answered with a
// 301 to the cleaned path (query kept).
class Router {
 public:
  void Handle(std::string pattern, Handler h);
  Handler Build() const;  // immutable snapshot, safe for concurrent use
 private:
  std::vector<std::pair<std::string, Handler>> routes_;
};

// Reply helpers.
void writeJSONRaw(Response& w, int status, std::string encoded);
template <class T>
void writeJSON(Response& w, int status, const T& value) {
  auto enc = json::Encode(value);
  if (!enc) {
    w.status = 500;
    w.headers.clear();
    w.Set("Content-Type", "text/plain; charset=utf-8");
    w.Set("X-Content-Type-Options", "nosniff");
    w.body = "{\"error\":\"encode failed\"}\n";
    return;
  }
  writeJSONRaw(w, status, std::move(*enc));
}
void fail(Response& w, int status, std::string_view message);
void writeOK(Response& w);  // 200 {"ok":true}

// Reads the body (already limited to kBodyLimit) into target with the lenient
// decoder; only the first JSON value is read.
template <class T>
Status decode(const Request& r, T& target) {
  if (r.bodyError) return Err(*r.bodyError);
  return json::DecodeFirst(r.body, target);
}
// The raw body, or the reader's error (oversized bodies close the connection).
// On error the 400 reply with the reader's text is already written.
Result<std::string_view> readRaw(const Request& r, Response& w);

struct PathID {
  int64_t id = 0;
  std::string rest;
  bool ok = false;
};
PathID pathID(std::string_view path, std::string_view prefix);
std::vector<std::string> splitCSV(std::string_view s);
std::vector<int64_t> splitIDs(std::string_view s);

// Peers.
// The host is a process of the vault owner's own account on this machine:
// the peer address is a loopback address and the kernel says the peer's
// socket belongs to the account this server runs as.
bool isHost(const Request& r);
// True when the host part of the peer address is a loopback address
// (127.0.0.0/8, its IPv4-mapped IPv6 form, or ::1).
bool isHostAddr(std::string_view peer);

// What the listener records for a new connection: Owner when the peer is on
// a loopback address and its socket's uid is this process's effective uid,
// Other for another uid, Unknown for a remote peer or when the kernel could
// not answer (which refuses a loopback peer: the check fails closed).
PeerAccount peerAccount(const TcpEnds& conn);
// Replaces the kernel lookup behind peerAccount; nullptr restores it.
using PeerUidLookup = std::function<Result<uint32_t>(const TcpEnds&)>;
void SetPeerUidLookupForTest(PeerUidLookup lookup);

// Guards. `authed` decides whether a non-host request carries a live session;
// until pairing exists it is null and only the host passes.
using AuthCheck = std::function<bool(const Request&)>;
Handler requireAuth(Handler next, AuthCheck authed);
Handler requireHost(Handler next);

// Refuses every request from a loopback peer that is not the owner's (403
// with kOtherAccount or kUnknownAccount; nothing else is served to it), then
// requests whose Host header is neither a loopback name/address nor
// one that ownHost accepts (403 "host not allowed"), and /api/ requests that
// come from another origin (403 "cross-origin request refused"). ownHost is
// given the host part of the Host header, without port or brackets.
constexpr std::string_view kOtherAccount =
    "this quillbox belongs to another user account; only the account that started it may use it";
constexpr std::string_view kUnknownAccount =
    "could not tell which user account this connection comes from, so it is refused";
Handler safetyWrap(Handler next, std::function<bool(std::string_view host)> ownHost);

}  // namespace qb::http
