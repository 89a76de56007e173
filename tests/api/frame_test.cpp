/*
 * Checks how the server treats requests apart from the vault data: the page and its headers, JSON
 * 404s, path clean-up, the Host and cross-origin checks, and the legal documents. Each test starts
 * its own Harness. Tests about headers call Send directly with raw header lines, since the Harness
 * helpers don't take any.
 */
#include <gtest/gtest.h>

#include "api/harness.hpp"

namespace qb::testing {
namespace {

TEST(Frame, PageAndNotFound) {
  Harness h;
  h.Start();
  for (const char* method : {"GET", "POST", "HEAD"}) {
    for (const char* path : {"/", "/index.html"}) {
      Reply r = h.Do(method, path);
      EXPECT_EQ(r.status, 200) << method << path;
      EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
      EXPECT_EQ(r.header("cache-control"), "no-store");
      EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
      // A HEAD reply has the same status and headers but no body to search.
      if (std::string(method) != "HEAD") {
        EXPECT_NE(r.body.find("<title>quillbox</title>"), std::string::npos);
      }
    }
  }
  // Paths match exactly: a different case, a shorter name or a trailing slash is not found, and
  // the 404 is JSON even outside /api.
  for (const char* path : {"/index.htm", "/INDEX.HTML", "/favicon.ico", "/api/nothing", "/api/export/"}) {
    Reply r = h.Get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, R"({"error":"not found"})");
    EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
  }
  // A doubled slash is answered with a redirect to the cleaned path, and the query string is kept.
  Reply moved = h.Get("/api//ping?x=1");
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.header("location"), "/api/ping?x=1");
}

TEST(Frame, HostAndOriginChecks) {
  Harness h;
  h.Start();
  // The last name begins with the loopback address, so comparing only the start of the host would
  // let it in.
  for (const char* host : {"evil.example", "evil.example:80", "127.0.0.1.evil.example"}) {
    Reply evil = Send(h.port, "GET", "/api/ping", "", std::string("Host: ") + host + "\r\n");
    EXPECT_EQ(evil.status, 403) << host;
    EXPECT_EQ(evil.body, R"({"error":"host not allowed"})");
  }
  // Loopback names pass in any case and with any port or none; the port need not be the one the
  // server listens on.
  for (const char* host : {"localhost", "127.0.0.1", "[::1]:7717", "LOCALHOST:1"})
    EXPECT_EQ(Send(h.port, "GET", "/api/ping", "", std::string("Host: ") + host + "\r\n").status, 200)
        << host;
  // Send adds its normal Host line here, so a 403 can only come from the header passed in.
  auto raw = [&](const std::string& headers) { return Send(h.port, "GET", "/api/legal", "", headers); };
  Reply cross = raw("Origin: http://evil.example\r\n");
  EXPECT_EQ(cross.status, 403);
  EXPECT_EQ(cross.body, R"({"error":"cross-origin request refused"})");
  // This header is enough for a refusal, even with no Origin.
  Reply site = raw("Sec-Fetch-Site: cross-site\r\n");
  EXPECT_EQ(site.status, 403);
  Reply same =
      raw("Origin: http://127.0.0.1:" + std::to_string(h.port) + "\r\nSec-Fetch-Site: same-origin\r\n");
  EXPECT_EQ(same.status, 200);
}

TEST(Frame, LegalEndpoints) {
  Harness h;
  h.Start();
  Reply sum = h.Get("/api/legal");
  EXPECT_EQ(sum.status, 200);
  EXPECT_EQ(sum.body.rfind("{\"appVersion\":\"0.1.0-dev\",\"docs\":[{\"id\":\"about\"", 0), 0u)
      << sum.body.substr(0, 200);
  // The path is put into the expected JSON unescaped, which works as long as the temporary path
  // has no characters JSON must escape.
  EXPECT_NE(sum.body.find("\"vaultPath\":\"" + h.vault + "\""), std::string::npos);
  Reply js = h.Get("/api/legal/about");
  EXPECT_EQ(js.status, 200);
  Reply txt = h.Get("/api/legal/about.txt");
  EXPECT_EQ(txt.status, 200);
  EXPECT_EQ(txt.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_NE(txt.body.find("\nFingerprint "), std::string::npos);
  // Document ids and the .txt suffix are case-sensitive, and this route has its own 404 message.
  for (const char* bad : {"/api/legal/About", "/api/legal/about.TXT", "/api/legal/about/", "/api/legal/"}) {
    Reply r = h.Get(bad);
    EXPECT_EQ(r.status, 404) << bad;
    EXPECT_EQ(r.body, R"({"error":"no such document"})");
  }
}

}  // namespace
}  // namespace qb::testing
