/*
 * Checks how a raw request target becomes a path and parameters, how a JSON body is admitted and
 * how a reply is written. The query tests go through split_target and then param, where decoding
 * and defaults meet. The body tests need no socket: a closure in the request supplies the bytes,
 * and read_json_body applies its size, origin and syntax rules to them. Failures are compared by
 * message, so a case must fail for the intended reason.
 */
#include "http_types.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

Request request_for(const std::string& target) {
  Request r;
  r.method = "GET";
  r.target = target;
  split_target(target, r.path, r.query);
  return r;
}

TEST(Query, PathStaysRawAndQueryIsFormDecoded) {
  // Decoding differs by part: %73 stays in the path, while in the query both + and %20 become
  // blanks and %E2%99%AA becomes three UTF-8 bytes. The nameless "=v" must not disturb the others.
  auto r = request_for("/api/%73tate?q=a+b%20c&x=%E2%99%AA&flag&=v");
  EXPECT_EQ(r.path, "/api/%73tate");
  EXPECT_EQ(r.param("q"), "a b c");
  EXPECT_EQ(r.param("x"), "\xE2\x99\xAA");
  EXPECT_EQ(r.param("flag"), "");
  EXPECT_EQ(r.param("missing", "0"), "0");
}

TEST(Query, FirstValueWinsAndEmptyMeansDefault) {
  auto r = request_for("/api/control?cmd=next&cmd=previous");
  EXPECT_EQ(r.param("cmd"), "next");
  // The first value is chosen before the default applies: it is empty, so the result is "0" and
  // not the later 5.
  auto empty = request_for("/api/seek?seconds=&seconds=5");
  EXPECT_EQ(empty.param("seconds", "0"), "0");
  auto blank = request_for("/api/search?q=");
  EXPECT_EQ(blank.param("q"), "");
}

TEST(Query, BrokenEscapesStayAsTheyAre) {
  auto r = request_for("/x?a=%zz&b=%4&c=100%");
  EXPECT_EQ(r.param("a"), "%zz");
  EXPECT_EQ(r.param("b"), "%4");
  EXPECT_EQ(r.param("c"), "100%");
}

TEST(Headers, LookupIgnoresCase) {
  Request r;
  r.headers = {{"content-LENGTH", "3"}, {"Origin", "http://a"}};
  EXPECT_EQ(r.header("Content-Length"), "3");
  EXPECT_EQ(r.header("origin"), "http://a");
  EXPECT_FALSE(r.header("Host").has_value());
}

Request body_request(std::string body,
                     std::vector<std::pair<std::string, std::string>> headers) {
  Request r;
  r.method = "POST";
  r.headers = std::move(headers);
  // The closure owns the body, so the request can outlive the argument. Asking for more bytes than
  // there are fails instead of returning a short text.
  r.read_body = [body = std::move(body)](size_t n) -> Result<std::string> {
    if (n > body.size()) return failure("The request body ended early");
    return body.substr(0, n);
  };
  return r;
}

TEST(BodyGuard, Cases) {
  struct Case {
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    BodyBounds bounds;
    const char* message;  // empty: accepted
  };
  const Case cases[] = {
      {"{}", {{"Content-Length", "2"}}, {1, 10}, ""},
      {"", {}, {0, 10}, ""},  // empty counts as an empty object
      {"", {}, {1, 10}, "Invalid request size"},
      {"{}", {{"Content-Length", "2"}}, {3, 10}, "Invalid request size"},
      {"{}", {{"Content-Length", "11"}}, {0, 10}, "Invalid request size"},
      {"{}", {{"Content-Length", "x"}}, {0, 10}, "Invalid request size"},
      {"[]", {{"Content-Length", "2"}}, {0, 10}, "Invalid body"},
      {"nul", {{"Content-Length", "3"}}, {0, 10}, "Invalid body"},
      // Bytes after the value, hidden behind a NUL or not, are no JSON body.
      {std::string("{}\0garbage", 10),
       {{"Content-Length", "10"}},
       {0, 20},
       "Invalid body"},
      {std::string("{}\0", 3),
       {{"Content-Length", "3"}},
       {0, 20},
       "Invalid body"},
      {std::string("{\"a\":\"\0\"}", 9),
       {{"Content-Length", "9"}},
       {0, 20},
       "Invalid body"},
      {"{} x", {{"Content-Length", "4"}}, {0, 20}, "Invalid body"},
      {"{}{}", {{"Content-Length", "4"}}, {0, 20}, "Invalid body"},
      {"{} \r\n", {{"Content-Length", "5"}}, {0, 20}, ""},
      {"{}",
       {{"Content-Length", "2"}, {"Origin", "http://h:1"}, {"Host", "h:1"}},
       {0, 10},
       ""},
      {"{}",
       {{"Content-Length", "2"}, {"Origin", "http://h:1"}},
       {0, 10},
       "Invalid origin"},
      {"{}",
       {{"Content-Length", "2"}, {"Origin", "https://h:1"}, {"Host", "h:1"}},
       {0, 10},
       "Invalid origin"},
  };
  for (const auto& c : cases) {
    auto result = read_json_body(body_request(c.body, c.headers), c.bounds);
    if (*c.message == '\0') {
      EXPECT_TRUE(result.ok())
          << c.body << ": " << (result ? "" : result.error());
      if (result) EXPECT_TRUE(result->is_object());
      continue;
    }
    ASSERT_FALSE(result.ok()) << c.body;
    EXPECT_EQ(result.error(), c.message) << c.body;
  }
}

TEST(Json, RepliesEscapeNonAsciiAndSurviveBrokenText) {
  // The note U+1F3B5 lies beyond 16 bits and needs the surrogate pair d83c dfb5. In "bad", C3
  // announces a second byte that 28 is not, and the reply must still be built.
  auto reply = json_reply(
      {{"t", "Beyonc\xC3\xA9 \xF0\x9F\x8E\xB5"}, {"bad", "\xC3\x28"}});
  EXPECT_EQ(reply.content_type, "application/json");
  EXPECT_NE(reply.body.find("Beyonc\\u00e9 \\ud83c\\udfb5"), std::string::npos)
      << reply.body;
  for (unsigned char c : reply.body) EXPECT_LT(c, 0x80);
}

TEST(Json, DeepNestingIsRefusedWithoutCrashing) {
  std::string deep(100000, '[');
  auto parsed = parse_json(deep);
  ASSERT_FALSE(parsed.ok());
  // The brackets are also unclosed, so the message is checked to prove that depth was the reason.
  // 200 levels must still parse.
  EXPECT_NE(parsed.error().find("nested"), std::string::npos);
  std::string fine = std::string(200, '[') + std::string(200, ']');
  EXPECT_TRUE(parse_json(fine).ok());
}

}  // namespace
}  // namespace quillmere
