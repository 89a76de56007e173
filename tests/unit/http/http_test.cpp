// Request/response helpers, the router, the parsers, the peer test and the
// guards, all without a network.
#include "http/http.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qb::http {
namespace {

// Builds a GET from the owner's own account on a loopback address, so isHost() holds until a test
// changes peer or account. There is no Host header, and safetyWrap refuses such a request until
// one is added.
Request makeRequest(std::string path, std::string rawQuery = "") {
  Request r;
  r.method = "GET";
  r.path = std::move(path);
  r.rawQuery = std::move(rawQuery);
  // Reads the members and not the parameters, which have been moved from by now. The question mark
  // appears only with a query.
  r.target = r.path + (r.rawQuery.empty() ? "" : "?" + r.rawQuery);
  r.peer = "127.0.0.1:50000";
  r.account = PeerAccount::Owner;
  return r;
}

// Calls the handler directly on a fresh Response, so what a test sees comes from the handler and
// its wrappers and not from a listener.
Response run(const Handler& h, const Request& r) {
  Response w;
  h(r, w);
  return w;
}

// ---------------------------------------------------------------- parsers ---

TEST(PathID, Table) {
  struct Case {
    std::string path;
    bool ok;
    int64_t id;
    std::string rest;
  };
  const std::string prefix = "/api/commands/";
  // Slashes around the number are skipped, so "//42//" gives 42 and an empty rest, while slashes
  // inside the rest stay ("a/b"). The whole segment has to be a number: "4x" fails instead of
  // giving 4. One past the int64_t maximum fails too and doesn't wrap.
  const Case cases[] = {
      {"/api/commands/42", true, 42, ""},
      {"/api/commands/42/usage", true, 42, "usage"},
      {"/api/commands//42//", true, 42, ""},
      {"/api/commands/-3", true, -3, ""},
      {"/api/commands/+8", true, 8, ""},
      {"/api/commands/7/a/b", true, 7, "a/b"},
      {"/api/commands/9223372036854775807", true, std::numeric_limits<int64_t>::max(), ""},
      {"/api/commands/-9223372036854775808", true, std::numeric_limits<int64_t>::min(), ""},
      {"/api/commands/", false, 0, ""},
      {"/api/commands///", false, 0, ""},
      {"/api/commands/abc", false, 0, ""},
      {"/api/commands/4x", false, 0, ""},
      {"/api/commands/-", false, 0, ""},
      {"/api/commands/ 4", false, 0, ""},
      {"/api/commands/9223372036854775808", false, 0, ""},
      {"/api/groups/4", false, 0, ""},
  };
  for (const auto& c : cases) {
    PathID got = pathID(c.path, prefix);
    EXPECT_EQ(got.ok, c.ok) << c.path;
    // Compared for failed cases as well: a path that doesn't parse must leave id 0 and an empty
    // rest.
    EXPECT_EQ(got.id, c.id) << c.path;
    EXPECT_EQ(got.rest, c.rest) << c.path;
  }
}

TEST(SplitCSV, Table) {
  struct Case {
    std::string in;
    std::vector<std::string> out;
  };
  // Items are trimmed first and dropped if nothing is left, so " " between two commas vanishes,
  // while the spaces inside "b c" stay. U+00A0 and U+2003 take several bytes in UTF-8, so trimming
  // has to look at whole characters.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a, ,  b c ,", {"a", "b c"}},
      {",,,", {}},
      {"\tx\n,y", {"x", "y"}},
      {"\u00a0z\u2003,w", {"z", "w"}},  // Unicode white space is trimmed too
  };
  for (const auto& c : cases) EXPECT_EQ(splitCSV(c.in), c.out) << c.in;
}

// An item that isn't a whole int64_t is left out without an error, and the others keep their
// order. "3.0" and the number too big for 64 bits are such items; signs and surrounding spaces are
// fine.
TEST(SplitIDs, DropsWhatDoesNotParse) {
  EXPECT_EQ(splitIDs("3,x,5,"), (std::vector<int64_t>{3, 5}));
  EXPECT_EQ(splitIDs(" -1 , +2, 3.0, 99999999999999999999, 7"), (std::vector<int64_t>{-1, 2, 7}));
  EXPECT_TRUE(splitIDs("").empty());
}

// ---------------------------------------------------------------- request ---

TEST(RequestQuery, DecodesAndTakesFirstValue) {
  // A plus means a space, but "%2B" must stay a plus. Turning pluses into spaces after the
  // percent-decoding would make "a%2Bb" come out as "a b".
  Request r = makeRequest("/", "q=git+log%20-p&n=1&n=2&flag&bad=%zz&e=&%41=b&x=a%2Bb");
  EXPECT_EQ(r.Query("q"), "git log -p");
  EXPECT_EQ(r.Query("n"), "1");
  EXPECT_TRUE(r.HasQuery("flag"));
  // A key without a value and a missing key both read as "", so HasQuery() is the way to tell them
  // apart.
  EXPECT_EQ(r.Query("flag"), "");
  EXPECT_TRUE(r.HasQuery("e"));
  EXPECT_EQ(r.Query("A"), "b");  // keys are decoded as well
  EXPECT_EQ(r.Query("x"), "a+b");
  // A malformed escape drops that one pair only.
  EXPECT_FALSE(r.HasQuery("bad"));
  EXPECT_EQ(r.Query("bad"), "");
  EXPECT_FALSE(r.HasQuery("missing"));
}

TEST(RequestHeader, CaseInsensitiveFirstWins) {
  Request r = makeRequest("/");
  // The same name in two spellings: the lookup ignores case and takes the entry that comes first
  // in the list.
  r.headers = {{"X-One", "1"}, {"x-one", "2"}};
  EXPECT_EQ(r.Header("x-ONE"), "1");
  EXPECT_EQ(r.Header("X-Two"), "");
}

TEST(RequestCookie, Parsing) {
  Request r = makeRequest("/");
  // Two Cookie headers are searched in order as if they were one, and the space after a semicolon
  // is optional. The C++ escape makes the last value x\y; a backslash isn't allowed in a cookie
  // value, so that cookie is skipped without spoiling its neighbours.
  r.headers = {{"Cookie", "a=1; qb_session=\"abc\"; bad=x\\y"}, {"cookie", "b=2;qb_session=later"}};
  EXPECT_EQ(r.Cookie("a"), "1");
  EXPECT_EQ(r.Cookie("qb_session"), "abc");  // the first one, quotes removed
  EXPECT_EQ(r.Cookie("b"), "2");
  EXPECT_EQ(r.Cookie("bad"), std::nullopt);  // malformed value
  EXPECT_EQ(r.Cookie("A"), std::nullopt);    // names are case-sensitive
  EXPECT_EQ(r.Cookie("missing"), std::nullopt);
}

TEST(ResponseHeaders, SetReplacesAddAppends) {
  Response w;
  w.Add("Set-Cookie", "a=1");
  w.Add("set-cookie", "b=2");
  w.Set("X-Thing", "1");
  EXPECT_EQ(w.Get("SET-COOKIE"), "a=1");
  EXPECT_EQ(w.headers.size(), 3u);
  // Set() overwrites the first match, whatever its case, and removes the others: three entries
  // become two and the cookie stays at index 0. Several cookies in one reply therefore need Add().
  w.Set("Set-Cookie", "c=3");
  ASSERT_EQ(w.headers.size(), 2u);
  EXPECT_EQ(w.headers[0], (std::pair<std::string, std::string>{"Set-Cookie", "c=3"}));
  EXPECT_EQ(w.Get("x-thing"), "1");
  EXPECT_EQ(w.Get("nope"), "");
}

// ---------------------------------------------------------------- replies ---

TEST(Replies, FailEscapesAndSetsHeaders) {
  Response w;
  fail(w, 409, "<b>\"x\" & y\n");
  EXPECT_EQ(w.status, 409);
  EXPECT_EQ(w.body, R"({"error":"\u003cb\u003e\"x\" \u0026 y\n"})");
  EXPECT_EQ(w.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(w.Get("Cache-Control"), "no-store");
}

TEST(Replies, WriteOKAndRaw) {
  Response w;
  writeOK(w);
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, R"({"ok":true})");
  // Writes into the Response that writeOK() has already filled. The later call wins for status and
  // body, and the two headers must be replaced rather than added again.
  writeJSONRaw(w, 201, "[1]");
  EXPECT_EQ(w.status, 201);
  EXPECT_EQ(w.body, "[1]");
  EXPECT_EQ(w.headers.size(), 2u);  // replaced, not duplicated
}

TEST(Replies, EncodeFailureIsPlainText500) {
  Response w;
  // NaN has no JSON form, so encoding fails after the caller has asked for 200. The status must
  // then become 500, with a fixed plain-text body instead of half an array.
  writeJSON(w, 200, std::vector<double>{1.0, std::nan("")});
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, "{\"error\":\"encode failed\"}\n");
  EXPECT_EQ(w.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.Get("X-Content-Type-Options"), "nosniff");
}

TEST(Replies, ReadRaw) {
  Request r = makeRequest("/api/import");
  r.body = "{\"x\":1}";
  Response ok;
  auto body = readRaw(r, ok);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(*body, r.body);
  EXPECT_FALSE(ok.closeConnection);

  // The body text is still present, but bodyError takes precedence. readRaw() then writes the 400
  // itself, and the connection must close because the rest of the body may still be waiting on it
  // unread. A caller just returns when it gets no value.
  r.bodyError = "http: request body too large";
  Response w;
  auto bad = readRaw(r, w);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "http: request body too large");
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(w.body, R"({"error":"http: request body too large"})");
  EXPECT_TRUE(w.closeConnection);
}

// ----------------------------------------------------------------- router ---

Handler tag(std::string name) {
  // The name is captured by value because the handler outlives this call. It becomes the reply
  // body, so a test can tell which handler ran.
  return [name](const Request& r, Response& w) {
    w.status = 200;
    w.body = name;
  };
}

TEST(Router, ExactPrefixLongestAndFallback) {
  Router rt;
  rt.Handle("/", tag("root"));
  rt.Handle("/api/commands", tag("exact"));
  rt.Handle("/api/commands/", tag("prefix"));
  rt.Handle("/api/legal/", tag("legal"));
  rt.Handle("/api/legal/x/", tag("legal-x"));
  Handler h = rt.Build();
  struct Case {
    std::string path, want;
  };
  // A pattern that ends in a slash covers everything below it, and one without matches only
  // itself, so "/api/commandsX" falls through to the root. The longest match wins whatever the
  // order of registration: "/" is registered first and still loses to the others.
  const Case cases[] = {
      {"/", "root"},
      {"/index.html", "root"},
      {"/api/commands", "exact"},
      {"/api/commands/", "prefix"},
      {"/api/commands/5/usage", "prefix"},
      {"/api/commandsX", "root"},
      {"/api/legal", "root"},  // only the subtree pattern exists
      {"/api/legal/about", "legal"},
      {"/api/legal/x/y", "legal-x"},
      {"/api/nothing", "root"},
  };
  for (const auto& c : cases) {
    Response w = run(h, makeRequest(c.path));
    EXPECT_EQ(w.status, 200) << c.path;
    EXPECT_EQ(w.body, c.want) << c.path;
  }
}

TEST(Router, NoFallbackGivesJSON404) {
  Router rt;
  rt.Handle("/api/ping", tag("ping"));
  // With no "/" pattern there is nothing to fall back on, so the router writes the JSON error
  // itself.
  Response w = run(rt.Build(), makeRequest("/other"));
  EXPECT_EQ(w.status, 404);
  EXPECT_EQ(w.body, R"({"error":"not found"})");
}

TEST(Router, RedirectsToCleanPath) {
  Router rt;
  rt.Handle("/", tag("root"));
  Handler h = rt.Build();
  struct Case {
    std::string path, query, location;
  };
  // Only whole "." and ".." segments are resolved, and ".." at the root stays at the root. The
  // request path is already decoded, so Location has to encode it again ("/a b//c" becomes
  // "/a%20b/c"), while the query is passed on as it was written.
  const Case cases[] = {
      {"//api//commands", "", "/api/commands"},
      {"/api/./search", "q=a+b", "/api/search?q=a+b"},
      {"/a/b/../c/", "", "/a/c/"},  // trailing slash kept
      {"/a/b/..", "", "/a"},
      {"/..", "", "/"},
      {"/../../x", "", "/x"},
      {"/api/commands//42//", "", "/api/commands/42/"},
      {"/a b//c", "", "/a%20b/c"},
      {"", "", "/"},
  };
  for (const auto& c : cases) {
    // "/" is registered and would match these paths, so a 301 shows that cleaning comes before
    // matching.
    Response w = run(h, makeRequest(c.path, c.query));
    EXPECT_EQ(w.status, 301) << c.path;
    EXPECT_EQ(w.Get("Location"), c.location) << c.path;
  }
  // Already clean paths are not redirected.
  for (std::string p : {"/", "/a/b/", "/a.b/c..d/.e"}) EXPECT_EQ(run(h, makeRequest(p)).body, "root") << p;
}

// ------------------------------------------------------------------ peers ---

TEST(IsHostAddr, Table) {
  struct Case {
    std::string peer;
    bool host;
  };
  const Case cases[] = {
      {"127.0.0.1:5000", true},
      {"127.255.3.4:1", true},
      {"127.0.0.1", true},  // no port: the whole text is the host
      {"[::1]:80", true},
      {"::1", true},
      {"[::ffff:127.0.0.1]:80", true},
      {"[::ffff:7f00:1]:80", true},
      {"[::ffff:10.0.0.1]:80", false},
      {"10.0.0.5:5000", false},
      {"192.168.1.20:443", false},
      {"128.0.0.1:1", false},
      {"[fe80::1]:80", false},
      {"[::2]:80", false},
      {"[::]:80", false},
      {"localhost:80", false},  // a name is not an address
      {"", false},
      {"127.0.0.1.5:80", false},
      {"0127.0.0.1:80", false},
      {"garbage", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isHostAddr(c.peer), c.host) << c.peer;
}

TEST(IsHost, OnlyTheOwnersAccountOnALoopbackAddress) {
  struct Case {
    std::string peer;
    PeerAccount account;
    bool host;
    int wrapped;  // status through safetyWrap; 200 passes
    std::string error;
  };
  const std::string other =
      R"({"error":"this quillbox belongs to another user account; only the account that started it may use it"})";
  const std::string unknown =
      R"({"error":"could not tell which user account this connection comes from, so it is refused"})";
  // On a loopback address the account decides: Other and Unknown are refused, with different
  // messages. On a remote address the account is ignored in both directions: Owner doesn't make
  // the peer a host, and Unknown doesn't get it refused.
  const Case cases[] = {
      {"127.0.0.1:5000", PeerAccount::Owner, true, 200, ""},
      {"[::1]:5000", PeerAccount::Owner, true, 200, ""},
      {"127.0.0.1:5000", PeerAccount::Other, false, 403, other},
      {"[::ffff:127.0.0.1]:5000", PeerAccount::Other, false, 403, other},
      {"127.0.0.1:5000", PeerAccount::Unknown, false, 403, unknown},
      {"[::1]:5000", PeerAccount::Unknown, false, 403, unknown},
      // A remote peer is never the host, but it is a guest that may pair.
      {"192.168.1.7:4000", PeerAccount::Unknown, false, 200, ""},
      {"192.168.1.7:4000", PeerAccount::Owner, false, 200, ""},
  };
  Handler wrapped = safetyWrap(tag("in"), nullptr);
  for (const auto& c : cases) {
    // The refusal has to cover the page and the API alike, so each peer tries the root and three
    // API paths.
    for (std::string path : {"/", "/api/export", "/api/share", "/api/ping"}) {
      SCOPED_TRACE(c.peer + " " + std::to_string(int(c.account)) + " " + path);
      Request r = makeRequest(path);
      r.peer = c.peer;
      r.account = c.account;
      // A loopback name passes the Host check, so a 403 here can come only from the test of the
      // peer.
      r.headers = {{"Host", "127.0.0.1:7717"}};
      EXPECT_EQ(isHost(r), c.host);
      Response w = run(wrapped, r);
      EXPECT_EQ(w.status, c.wrapped);
      EXPECT_EQ(w.body, c.wrapped == 200 ? "in" : c.error);
    }
  }
}

// ----------------------------------------------------------------- guards ---

TEST(Guards, RequireAuth) {
  Request host = makeRequest("/api/commands");
  // The copy keeps account Owner, so the address set next is the one thing that makes it a guest.
  Request guest = host;
  guest.peer = "192.168.1.7:4000";

  // With no session test to ask, a guest can't get in at all, while the host still passes.
  Handler noAuth = requireAuth(tag("in"), nullptr);
  EXPECT_EQ(run(noAuth, host).body, "in");
  Response refused = run(noAuth, guest);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"error":"pair first"})");

  // The session test receives the whole request. A guest without the cookie yields an empty
  // optional, which doesn't equal "s1".
  Handler withAuth = requireAuth(tag("in"), [](const Request& r) { return r.Cookie("qb_session") == "s1"; });
  EXPECT_EQ(run(withAuth, guest).status, 401);
  guest.headers = {{"Cookie", "qb_session=s1"}};
  EXPECT_EQ(run(withAuth, guest).body, "in");
}

TEST(Guards, RequireHost) {
  Request host = makeRequest("/api/shutdown");
  Request guest = host;
  guest.peer = "[2001:db8::1]:4000";
  // The cookie that satisfies the session test in RequireAuth makes no difference here:
  // requireHost looks at who the peer is, not at whether it has paired.
  guest.headers = {{"Cookie", "qb_session=s1"}};
  Handler h = requireHost(tag("in"));
  EXPECT_EQ(run(h, host).body, "in");
  Response w = run(h, guest);
  EXPECT_EQ(w.status, 403);
  EXPECT_EQ(w.body, R"({"error":"host only"})");
}

TEST(Guards, SafetyWrap) {
  // The function receives the host without its port: "mybox:7718" passes although only "mybox" is
  // compared. Loopback names are accepted without its help.
  Handler h =
      safetyWrap(tag("in"), [](std::string_view host) { return host == "192.168.1.5" || host == "mybox"; });
  struct Case {
    std::string path;
    // Selects the scheme of the server's own origin: https when set, http otherwise.
    bool tls;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;  // 200 passes
    std::string error;
  };
  const std::string hostErr = R"({"error":"host not allowed"})";
  const std::string originErr = R"({"error":"cross-origin request refused"})";
  const Case cases[] = {
      {"/api/search", false, {{"Host", "127.0.0.1:7717"}}, 200, ""},
      {"/api/search", false, {{"Host", "localhost:7717"}}, 200, ""},
      {"/api/search", false, {{"Host", "LocalHost"}}, 200, ""},
      {"/api/search", false, {{"Host", "[::1]:7717"}}, 200, ""},
      {"/api/search", false, {{"Host", "[::1]"}}, 200, ""},
      {"/api/search", false, {{"Host", "127.8.9.10"}}, 200, ""},
      {"/api/search", true, {{"Host", "192.168.1.5:7718"}}, 200, ""},
      {"/api/search", true, {{"Host", "mybox:7718"}}, 200, ""},
      {"/", false, {{"Host", "evil.example:7717"}}, 403, hostErr},
      {"/api/search", false, {{"Host", "evil.example"}}, 403, hostErr},
      {"/api/search", false, {}, 403, hostErr},
      {"/api/search", false, {{"Host", "127.0.0.1:77x"}}, 403, hostErr},
      {"/api/search", false, {{"Host", "localhost.evil.example"}}, 403, hostErr},
      {"/api/search", false, {{"Host", "127.0.0.1.evil.example"}}, 403, hostErr},
      // Origin: own origin passes, anything else is refused on /api/ only.
      {"/api/search", false, {{"Host", "127.0.0.1:7717"}, {"Origin", "http://127.0.0.1:7717"}}, 200, ""},
      {"/api/search", true, {{"Host", "mybox:7718"}, {"Origin", "https://mybox:7718"}}, 200, ""},
      {"/api/search", true, {{"Host", "mybox:7718"}, {"Origin", "http://mybox:7718"}}, 403, originErr},
      {"/api/search",
       false,
       {{"Host", "127.0.0.1:7717"}, {"Origin", "http://localhost:7717"}},
       403,
       originErr},
      {"/api/search",
       false,
       {{"Host", "127.0.0.1:7717"}, {"Origin", "https://evil.example"}},
       403,
       originErr},
      {"/api/search", false, {{"Host", "127.0.0.1:7717"}, {"Origin", "null"}}, 403, originErr},
      {"/", false, {{"Host", "127.0.0.1:7717"}, {"Origin", "https://evil.example"}}, 200, ""},
      // Fetch metadata.
      {"/api/shutdown",
       false,
       {{"Host", "127.0.0.1:7717"}, {"Sec-Fetch-Site", "cross-site"}},
       403,
       originErr},
      {"/api/shutdown", false, {{"Host", "127.0.0.1:7717"}, {"Sec-Fetch-Site", "same-site"}}, 403, originErr},
      {"/api/shutdown", false, {{"Host", "127.0.0.1:7717"}, {"Sec-Fetch-Site", "same-origin"}}, 200, ""},
      {"/api/shutdown", false, {{"Host", "127.0.0.1:7717"}, {"Sec-Fetch-Site", "none"}}, 200, ""},
  };
  for (const auto& c : cases) {
    // The peer stays the owner on loopback, so the account test passes and the headers alone
    // decide.
    Request r = makeRequest(c.path);
    r.tls = c.tls;
    r.headers = c.headers;
    Response w = run(h, r);
    std::string label = c.path + " " + (c.headers.empty() ? "" : c.headers[0].second) +
                        (c.headers.size() > 1 ? " " + c.headers[1].second : "");
    EXPECT_EQ(w.status, c.status) << label;
    if (c.status == 200) {
      EXPECT_EQ(w.body, "in") << label;
    } else {
      EXPECT_EQ(w.body, c.error) << label;
    }
    // Without such headers a browser doesn't let scripts from another origin read the reply, so
    // none may appear on passed or refused requests.
    for (const auto& [k, v] : w.headers) EXPECT_FALSE(k.starts_with("Access-Control-")) << k;
  }
  // Without an ownHost test only loopback names pass.
  Request lan = makeRequest("/");
  lan.headers = {{"Host", "192.168.1.5:7718"}};
  // The same Host value passes in the table above, where the ownHost function knows it.
  EXPECT_EQ(run(safetyWrap(tag("in"), nullptr), lan).status, 403);
}

}  // namespace
}  // namespace qb::http
