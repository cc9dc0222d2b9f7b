// Every route that reads a JSON body, at both edges of its size bounds, over
// a real socket: the bounds are inclusive, and a byte past either edge gets
// "Invalid request size". The numbers are written out here on purpose, so a
// bound moved by one byte fails this test.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes.h"
#include "lyric_fixes.h"
#include "lyrics_cache.h"
#include "service_fixture.h"

namespace quillmere::testing {
namespace {

constexpr const char* kClient = "0123456789abcdefABCDEF0123456789";
constexpr const char* kSizeRefusal = "Invalid request size";

// `json` followed by spaces up to exactly `length` bytes, so it still parses.
std::string padded(std::string json, size_t length) {
  EXPECT_LE(json.size(), length) << json;
  json.resize(length, ' ');
  return json;
}

struct BoundsCase {
  const char* target;
  size_t min;
  size_t max;
  // What a body of `min` bytes gets once its size is accepted: the route's
  // own answer (ok with nothing set, or its next refusal).
  std::optional<std::string> message_at_min;
  // A valid object, padded up to `max` bytes; the route answers ok.
  std::string object_at_max;
};

class BodyBounds : public ServiceFixture {
 protected:
  void SetUp() override {
    // Connect hands its address to the browser: nothing may really start.
    use_runner(&no_commands_);
    ServiceFixture::SetUp();
  }

  // The body's own text at the given length: the shortest bodies are spaces,
  // which pass the size check and then fail to parse.
  static std::string body_of(const BoundsCase& c, size_t length) {
    if (length >= c.object_at_max.size())
      return padded(c.object_at_max, length);
    return std::string(length, ' ');
  }

 private:
  NoCommands no_commands_;
};

TEST_F(BodyBounds, EveryJsonRouteTakesBothEdgesAndRefusesOneByteBeyond) {
  // Connect needs a Client ID to answer ok.
  ASSERT_EQ(
      json_of(post("/api/spotify/client",
                   std::string(R"({"clientId":")") + kClient + "\"}"))["ok"],
      true);

  const std::string bad_client_id =
      "That does not look like a Spotify Client ID (32 letters and numbers).";
  const BoundsCase cases[] = {
      {"/api/preferences", 1, 32767, "Invalid body",
       R"({"settings":{"theme":"ocean"}})"},
      {"/api/library", 1, 3999999, "Invalid body",
       R"({"liked":[{"title":"edge"}]})"},
      {"/api/spotify/client", 0, 8191, bad_client_id,
       std::string(R"({"clientId":")") + kClient + "\"}"},
      {"/api/spotify/connect", 0, 8191, std::nullopt, "{}"},
      {"/api/spotify/disconnect", 0, 8191, std::nullopt, "{}"},
      {"/api/lyrics/offset", 1, 16383, "Invalid body",
       R"({"song":{"title":"Edge","artist":"A","album":"","duration":60},"offset":-2.5})"},
      {"/api/lyrics/choose", 1, 16383, "Invalid body",
       R"({"song":{"title":"Edge","artist":"A","album":"","duration":60},"choice":"none"})"},
      // An empty query asks nobody.
      {"/api/lyrics/search", 1, 16383, "Invalid body", R"({"q":" "})"},
  };

  for (const BoundsCase& c : cases) {
    SCOPED_TRACE(c.target);

    // The lower edge: the size passes, the route answers for itself.
    RawReply lowest = post(c.target, body_of(c, c.min));
    Json at_min = json_of(lowest);
    EXPECT_NE(at_min.value("message", ""), kSizeRefusal) << lowest.describe();
    if (c.message_at_min) {
      EXPECT_EQ(at_min["ok"], false) << lowest.describe();
      EXPECT_EQ(at_min.value("message", ""), *c.message_at_min)
          << lowest.describe();
    } else {
      EXPECT_EQ(at_min["ok"], true) << lowest.describe();
    }

    // The upper edge: a valid object of exactly `max` bytes is taken.
    RawReply largest = post(c.target, body_of(c, c.max));
    Json at_max = json_of(largest);
    EXPECT_EQ(at_max["ok"], true) << largest.describe();
    EXPECT_NE(at_max.value("message", ""), kSizeRefusal) << largest.describe();

    // One byte past each edge (a lower bound of 0 has nothing below it).
    std::vector<size_t> outside = {c.max + 1};
    if (c.min > 0) outside.push_back(c.min - 1);
    for (size_t length : outside) {
      RawReply refused = post(c.target, body_of(c, length));
      Json answer = json_of(refused);
      EXPECT_EQ(answer["ok"], false)
          << length << " bytes: " << refused.describe();
      EXPECT_EQ(answer.value("message", ""), kSizeRefusal)
          << length << " bytes: " << refused.describe();
    }
  }

  // What the accepted bodies at the upper edge asked for took effect.
  Json settings = json_of(get("/api/preferences"));
  EXPECT_EQ(settings["settings"]["theme"], "ocean");
  Json library = json_of(get("/api/library"));
  EXPECT_EQ(library["liked"][0]["title"], "edge");
  Json account = json_of(get("/api/spotify/status"));
  EXPECT_EQ(account["clientId"], kClient);
  EXPECT_EQ(account["connected"], false);
  const LyricFixes fixes(paths().data_dir);
  const SongFixes edge = fixes.find(lyrics_song_key({"Edge", "A", "", 60}));
  EXPECT_EQ(edge.offset_ms, -2500);
  EXPECT_EQ(edge.choice.kind, LyricsChoice::Kind::kNone);
}

}  // namespace
}  // namespace quillmere::testing
