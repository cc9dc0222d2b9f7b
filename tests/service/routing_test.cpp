// Dispatch, methods, origins, hosts and static files over real sockets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "fakes.h"
#include "service_fixture.h"
#include "static_files.h"

namespace quillmere::testing {
namespace {

// The acting routes are reached for real here; nothing may be started on the
// machine running the tests (no Spotify launch, no desktop opener).
class Routing : public ServiceFixture {
 protected:
  void SetUp() override {
    // The replacement runner goes in before the base set-up, so it is already in place while that
    // runs.
    use_runner(&runner_);
    ServiceFixture::SetUp();
  }

 private:
  // Handed over by address, so it is a member and lives for the whole test, not just for SetUp.
  NoCommands runner_;
};

TEST_F(Routing, RootServesTheDocumentWithLengthAndDate) {
  auto reply = get("/");
  ASSERT_EQ(reply.status, 200) << reply.describe();
  EXPECT_EQ(reply.status_line.substr(0, 8), "HTTP/1.0");
  EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
  // The length is compared with the body as received, so it has to count the bytes really sent.
  EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
  EXPECT_FALSE(reply.header("Last-Modified").empty());
  EXPECT_NE(reply.body.find("<!DOCTYPE html>"), std::string::npos);
}

// The body "x" has no effect on a file path: the reply must carry the same bytes as the GET.
TEST_F(Routing, PostToAFileServesItAsGetDoes) {
  auto got = get("/index.html");
  auto posted = post("/index.html", "x");
  ASSERT_EQ(posted.status, 200) << posted.describe();
  EXPECT_EQ(posted.body, got.body);
}

// Shared by two table tests; in the framing test the expected status also decides whether a
// conditional header is sent.
struct StatusCase {
  const char* method;
  const char* target;
  int status;
};

TEST_F(Routing, MethodsAndExactPaths) {
  // A refused method gives 501 even where the path exists, as PUT does on a real route; 404 means
  // the method was acceptable but the path led nowhere.
  const StatusCase cases[] = {
      {"GET", "/api/state/", 404},  // trailing slash is no route
      {"HEAD", "/api/state", 404},  // HEAD reaches files only
      {"PUT", "/api/state", 501},   // other methods refused
      {"DELETE", "/", 501},
      {"GET", "/api/%73tate", 404},  // escapes are not decoded for routes
      {"GET", "/api/preferences/", 404},
      {"HEAD", "/", 200},
      {"GET", "/no-such-file.js", 404},
  };
  for (const auto& c : cases) {
    auto reply = http(port(), c.method, c.target);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << "\n"
                                      << reply.describe();
  }
}

TEST_F(Routing, HeadSendsHeadersWithoutBody) {
  auto reply = http(port(), "HEAD", "/");
  ASSERT_EQ(reply.status, 200) << reply.describe();
  EXPECT_TRUE(reply.body.empty());
  // The header gives the size of the document a GET would return, so it is not zero although no
  // body follows.
  EXPECT_NE(reply.header("Content-Length"), "0");
}

TEST_F(Routing, ActingRoutesAnswerPostFromOurOwnOriginOnly) {
  // The port is known only at run time, and it is part of the origin.
  std::string own = "http://127.0.0.1:" + std::to_string(port());
  for (const char* path : {"/api/control", "/api/seek", "/api/volume",
                           "/api/play-uri", "/api/open", "/api/open-search",
                           "/api/launch", "/api/fix-connection"}) {
    auto get_reply = json_of(get(path));
    EXPECT_EQ(get_reply["message"], "Use POST") << path;
    EXPECT_EQ(get_reply["ok"], false) << path;
    auto foreign = json_of(post(path, "", {{"Origin", "http://example.com"}}));
    EXPECT_EQ(foreign["message"], "Invalid origin") << path;
    auto own_origin = json_of(post(path, "", {{"Origin", own}}));
    // The body is empty, so a route may still refuse the request for its own reasons; only the
    // origin refusal is ruled out here.
    EXPECT_NE(own_origin["message"], "Invalid origin") << path;
    auto no_origin = json_of(post(path));
    EXPECT_NE(no_origin["message"], "Invalid origin") << path;
    EXPECT_NE(no_origin["message"], "Use POST") << path;
  }
}

TEST_F(Routing, SpotifyAppsIsAnApplicationRouteNotTheAccountRouter) {
  auto apps = get("/api/spotify-apps");
  auto account = get("/api/spotify/anything");
  ASSERT_EQ(apps.status, 200);
  ASSERT_EQ(account.status, 200);
  // Both paths begin with "/api/spotify" and both answer 200, so only differing bodies show that
  // two handlers replied.
  EXPECT_NE(apps.body, account.body);
}

TEST_F(Routing, ForeignHostIsRefusedBeforeDispatch) {
  std::string p = std::to_string(port());
  // The name is compared without regard to case, but the port must be present and be the one being
  // served: both a missing port and port 1 give 403.
  const std::pair<std::string, int> cases[] = {
      {"127.0.0.1:" + p, 200}, {"localhost:" + p, 200},
      {"LOCALHOST:" + p, 200}, {"attacker.example:" + p, 403},
      {"127.0.0.1", 403},      {"127.0.0.1:1", 403},
  };
  for (const auto& [host, status] : cases) {
    auto reply = http(port(), "GET", "/api/preferences", {{"Host", host}});
    EXPECT_EQ(reply.status, status) << host << "\n" << reply.describe();
  }
  // Without a Host header at all the request passes.
  auto bare = send_raw(port(), "GET /api/preferences HTTP/1.0\r\n\r\n");
  // HTTP/1.0 does not require a Host header, so its absence is no error.
  EXPECT_EQ(bare.status, 200) << bare.describe();
}

// Two Host lines may name two servers, and which one a server reads is its
// own choice; such a request is malformed (RFC 9112 section 3.2) and is
// answered as one before any route, file or check by host sees it.
TEST_F(Routing, TwoHostHeadersAreAMalformedRequest) {
  std::string own = "127.0.0.1:" + std::to_string(port());
  const std::pair<std::string, std::string> pairs[] = {
      {own, own}, {own, "attacker.example"}, {"attacker.example", own}};
  for (const auto& [first, second] : pairs) {
    for (const auto& [method, target] :
         {std::pair<std::string, std::string>{"GET", "/"},
          {"GET", "/api/state"},
          {"POST", "/api/control?cmd=playpause"}}) {
      auto reply =
          http(port(), method, target, {{"Host", first}, {"Host", second}});
      EXPECT_EQ(reply.status, 400)
          << method << " " << target << " " << first << " / " << second << "\n"
          << reply.describe();
    }
  }
  // One Host, in any case of its name, is no fault.
  auto one = http(port(), "GET", "/api/state", {{"host", own}});
  EXPECT_EQ(one.status, 200) << one.describe();
}

// Two Origin lines on a route that keeps other sites out: the page's own
// first must not let the second through, whatever route reads which.
TEST_F(Routing, MoreThanOneOriginIsRefusedOnGuardedAndActingRoutes) {
  std::string own = "http://127.0.0.1:" + std::to_string(port());
  const std::vector<std::pair<std::string, std::string>> origins[] = {
      {{"Origin", own}, {"Origin", "http://example.com"}},
      {{"Origin", "http://example.com"}, {"Origin", own}},
      {{"Origin", own}, {"origin", own}},
  };
  for (const char* path :
       {"/api/control?cmd=playpause", "/api/seek?seconds=1", "/api/open-search",
        "/api/launch", "/api/preferences", "/api/library",
        "/api/spotify/client", "/api/spotify/disconnect"}) {
    for (const auto& headers : origins) {
      auto reply = post(path, "{}", headers);
      EXPECT_EQ(reply.status, 200) << path << "\n" << reply.describe();
      auto body = json_of(reply);
      EXPECT_EQ(body["ok"], false) << path << " " << headers[0].second;
      EXPECT_EQ(body["message"], "Invalid origin")
          << path << " " << headers[0].second;
    }
  }
  // Nothing was stored, signed out or started.
  EXPECT_FALSE(std::filesystem::exists(paths().data_dir));
}

TEST_F(Routing, TraversalNeverLeavesTheWebFolder) {
  for (const char* target :
       {"/../../../../etc/passwd", "/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
        "/..%2f..%2f..%2fetc%2fpasswd", "/%2E%2E%2F%2E%2E%2Fetc/passwd",
        "/./../index.html/../../etc/passwd", "//etc/passwd",
        "/%00index.html"}) {
    auto reply = get(target);
    EXPECT_EQ(reply.status, 404) << target << "\n" << reply.describe();
    // Checked apart from the status, so that password file content in an error body would be
    // noticed too.
    EXPECT_EQ(reply.body.find("root:"), std::string::npos) << target;
  }
  // Dot segments are dropped, not followed.
  EXPECT_EQ(get("/../index.html").status, 200);
  // The escapes are decoded before dot segments are dropped: "%2e%2e" becomes "..", goes away, and
  // index.html is left.
  EXPECT_EQ(get("/./%2e%2e/index.html").status, 200);
  // Dropping only the ".." leaves x/index.html, which does not exist. Had it been followed, "x"
  // would cancel out and the reply would be 200.
  EXPECT_EQ(get("/x/../index.html").status, 404);
}

TEST_F(Routing, IfModifiedSinceGives304) {
  auto first = get("/index.html");
  ASSERT_EQ(first.status, 200);
  std::string stamp = first.header("Last-Modified");
  // Sending back the very stamp received tests the equal case: a file no newer than the date
  // counts as unchanged.
  auto again = get("/index.html", {{"If-Modified-Since", stamp}});
  EXPECT_EQ(again.status, 304) << again.describe();
  EXPECT_TRUE(again.body.empty());
  auto older = get("/index.html",
                   {{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}});
  EXPECT_EQ(older.status, 200);
  // A date that cannot be parsed is ignored, and the whole file is sent.
  auto junk = get("/index.html", {{"If-Modified-Since", "yesterday"}});
  EXPECT_EQ(junk.status, 200);
}

TEST_F(Routing, EveryReplyOfThePageFilesRefusesFraming) {
  const std::string stamp = get("/index.html").header("Last-Modified");
  const StatusCase cases[] = {
      {"GET", "/", 200},          {"GET", "/app.js", 200},
      {"GET", "/style.css", 200}, {"GET", "/icon.png", 200},
      {"POST", "/", 200},         {"HEAD", "/", 200},
      {"GET", "/nothing", 404},   {"GET", "/index.html?if-modified", 304},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    // The 304 row alone sends the stamp. Its target also carries a query string, which must not
    // keep the file from being found.
    if (c.status == 304) headers.emplace_back("If-Modified-Since", stamp);
    auto reply = http(port(), c.method, c.target, headers);
    ASSERT_EQ(reply.status, c.status) << c.method << " " << c.target << "\n"
                                      << reply.describe();
    EXPECT_EQ(reply.header("Content-Security-Policy"), "frame-ancestors 'none'")
        << c.method << " " << c.target;
    EXPECT_EQ(reply.header("X-Frame-Options"), "DENY")
        << c.method << " " << c.target;
  }
}

TEST_F(Routing, JsonRepliesEscapeNonAscii) {
  // A stored setting with non-ASCII text travels back as \u escapes.
  auto saved = post("/api/library", R"({"liked":[{"title":"Für Elise ♪"}]})");
  ASSERT_EQ(saved.status, 200) << saved.describe();
  EXPECT_NE(saved.body.find("F\\u00fcr Elise \\u266a"), std::string::npos)
      << saved.body;
  // The loop variable is unsigned because a signed char would hold bytes from 0x80 up as negative
  // numbers, and those would pass the comparison.
  for (unsigned char c : saved.body) EXPECT_LT(c, 0x80);
  // Escaping changes the size, since the two bytes of ü become six, so the length must be taken
  // after it.
  EXPECT_EQ(saved.header("Content-Length"), std::to_string(saved.body.size()));
}

}  // namespace
}  // namespace quillmere::testing
