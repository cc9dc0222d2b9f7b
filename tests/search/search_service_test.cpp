// /api/search through real sockets and libcurl, against stand-in catalogues
// and a stand-in Spotify on loopback ports.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "service_fixture.h"
#include "stand_in_web.h"

namespace quillmere::testing {
namespace {

// One row per pair, in the order given. The artwork address ends in "100x100bb.jpg", which the
// first test expects back as "400x400bb.jpg".
Json apple_songs(
    const std::vector<std::pair<std::string, std::string>>& songs) {
  Json results = Json::array();
  for (const auto& [title, artist] : songs) {
    results.push_back(
        {{"trackName", title},
         {"artistName", artist},
         {"collectionName", "Apple album"},
         {"artworkUrl100", "http://img.test/" + title + "/100x100bb.jpg"}});
  }
  return {{"results", results}};
}

// Unlike the Apple rows, the artist and album are nested objects here. The cover address is
// expected back unchanged.
Json deezer_songs(
    const std::vector<std::pair<std::string, std::string>>& songs) {
  Json data = Json::array();
  for (const auto& [title, artist] : songs) {
    data.push_back({{"title", title},
                    {"artist", {{"name", artist}}},
                    {"album",
                     {{"title", "Deezer album"},
                      {"cover_medium", "http://img.test/" + title}}}});
  }
  return {{"data", data}};
}

// The extra pair of braces makes "items" and "artists" arrays of one object; with one pair fewer
// they would turn into plain objects.
Json spotify_page(const std::string& title) {
  return {{"tracks",
           {{"items",
             {{{"name", title},
               {"uri", "spotify:track:" + title},
               {"artists", {{{"name", "Spotify Artist"}}}},
               {"album", {{"name", "Spotify album"}}}}}}}}};
}

class SearchService : public ::testing::Test {
 protected:
  // The locale variables are the one source of a country here, since the "C" locale names none:
  // "sl_SI.UTF-8" has to come out as "SI" in the requests. account_ and developer_ get no answers
  // here, so until a test sets some they reply 404.
  void SetUp() override {
    environment_.locale_variables = {"", "", "sl_SI.UTF-8"};
    environment_.ctype_locale = [] { return std::string("C"); };
    apple_.on("/search", [](const StandInRequest&) {
      return StandInAnswer{
          200, apple_songs({{"Under Pressure", "Queen"}, {"Apple Only", "A"}})
                   .dump()};
    });
    // The first song is Apple's "Under Pressure" again, with other case, a double space and one
    // more artist. The service must take the two as one song, so the four rows give three results.
    deezer_.on("/search", [](const StandInRequest&) {
      return StandInAnswer{
          200, deezer_songs({{"under  pressure", "Queen, David Bowie"},
                             {"Deezer Only", "D"}})
                   .dump()};
    });
  }

  // running_ is still empty when start() failed or was not reached.
  void TearDown() override {
    if (running_) running_->server_close();
  }

  // Tests change environment_ and write account files before calling this, because the service is
  // built from them here.
  void start() {
    SearchAddresses addresses{apple_.base(), deezer_.base(), developer_.base(),
                              developer_.base() + "/v1"};
    ServiceSurroundings surroundings{
        .spotify = {account_.base(), account_.base() + "/v1"},
        .search_environment = environment_,
        .search_addresses = addresses};
    ServiceDeps deps{runner_, http_, clock_,
                     home_.paths(ServiceFixture::built_web_dir()),
                     std::make_shared<ServiceSurroundings>(surroundings)};
    auto started = start_server(std::move(deps), 0);
    ASSERT_TRUE(started) << started.error();
    running_ = std::move(started).value();
  }

  // Even a failed search is expected to answer 200 with JSON, the failure being told in the body,
  // so the status is checked for each call.
  Json search(const std::string& method, const std::string& target) {
    auto reply = http(running_->server->port(), method, target);
    EXPECT_EQ(reply.status, 200) << reply.describe();
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    try {
      return Json::parse(reply.body);
    } catch (const std::exception& e) {
      // The failure is recorded without ending the test, and the caller goes on with a null Json.
      ADD_FAILURE() << e.what() << "\n" << reply.describe();
      return Json();
    }
  }

  TempHome home_;
  PosixCommandRunner runner_;
  CurlHttpClient http_;
  SteadyClock clock_;
  SearchEnvironment environment_;
  StandInWeb apple_;
  StandInWeb deezer_;
  StandInWeb account_;
  StandInWeb developer_;
  std::optional<RunningService> running_;
};

// The query writes one space as "+" and the other as "%20"; both must reach the catalogues as
// plain spaces. Deezer's rows come first, and of the shared song its version is kept.
TEST_F(SearchService, CataloguesAnswerGetAndPostAlike) {
  start();
  Json got = search("GET", "/api/search?q=queen+under%20pressure");
  EXPECT_EQ(got, Json::parse(R"({
    "results": [
      {"title": "under  pressure", "artist": "Queen, David Bowie",
       "album": "Deezer album", "art": "http://img.test/under  pressure"},
      {"title": "Deezer Only", "artist": "D", "album": "Deezer album",
       "art": "http://img.test/Deezer Only"},
      {"title": "Apple Only", "artist": "A", "album": "Apple album",
       "art": "http://img.test/Apple Only/400x400bb.jpg"}],
    "source": "Apple + Deezer catalogues"})"));
  EXPECT_EQ(search("POST", "/api/search?q=queen+under%20pressure"), got);

  auto asked_apple = apple_.asked("/search");
  // Index 0 is the request made for the GET, since requests are recorded in order of arrival. The
  // emptiness check must end the test before that index is read.
  ASSERT_FALSE(asked_apple.empty());
  EXPECT_EQ(asked_apple[0].query,
            (std::vector<std::pair<std::string, std::string>>{
                {"entity", "song"},
                {"limit", "200"},
                {"term", "queen under pressure"},
                {"country", "SI"}}));
  EXPECT_EQ(asked_apple[0].header("User-Agent"), "Quillmere/1.0");
  auto asked_deezer = deezer_.asked("/search");
  ASSERT_FALSE(asked_deezer.empty());
  EXPECT_EQ(
      asked_deezer[0].query,
      (std::vector<std::pair<std::string, std::string>>{
          {"q", "queen under pressure"}, {"limit", "100"}, {"index", "0"}}));
  EXPECT_EQ(asked_deezer[0].header("User-Agent"), "Quillmere/1.0");
}

// Both outages happen under one running service, so each search has to notice the state of the
// catalogues at that moment. With Deezer gone nothing is merged, and both Apple songs remain.
TEST_F(SearchService, ACatalogueThatIsDownIsLeftOut) {
  deezer_.stop();
  start();
  Json reply = search("GET", "/api/search?q=pressure");
  EXPECT_EQ(reply["source"], "Apple catalogue");
  EXPECT_FALSE(reply.contains("error")) << reply.dump();
  EXPECT_EQ(reply["results"].size(), 2u);

  apple_.stop();
  reply = search("GET", "/api/search?q=pressure");
  EXPECT_EQ(reply, Json({{"results", Json::array()},
                         {"source", "Music catalogue"},
                         {"error",
                          "Search is unavailable. Check your internet "
                          "connection and try again."}}));
}

TEST_F(SearchService, BlockedAccountFallsBackAndStaysBlocked) {
  std::filesystem::create_directories(home_.root() / "config" / "quillmere");
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before start() runs.
  std::ofstream(home_.root() / "config" / "quillmere" / "spotify.json")
      << R"({"client_id": "0123456789abcdef0123456789abcdef",)"
      << R"( "refresh_token": "refresh", "name": "Ada"})";
  // The token request succeeds, so the refusal comes from the search itself and not from signing
  // in.
  account_.on("/api/token", [](const StandInRequest&) {
    return StandInAnswer{200, R"({"access_token": "a", "expires_in": 3600})"};
  });
  account_.on("/v1/search", [](const StandInRequest&) {
    return StandInAnswer{
        403, R"({"error": {"status": 403, "message": "Check settings"}})"};
  });
  start();

  Json reply = search("GET", "/api/search?q=pressure");
  EXPECT_EQ(reply["source"], "Apple + Deezer catalogues");
  EXPECT_EQ(reply["results"].size(), 3u);
  Json status = search("GET", "/api/spotify/status");
  // Blocked is not the same as signed out: the account still counts as connected, and the reason
  // is given beside it.
  EXPECT_EQ(status["connected"], true);
  EXPECT_FALSE(status["blocked"].get<std::string>().empty());

  // Blocked: the account is not asked again.
  size_t asked = account_.asked("/v1/search").size();
  search("GET", "/api/search?q=pressure");
  EXPECT_EQ(account_.asked("/v1/search").size(), asked);
}

TEST_F(SearchService, DeveloperCredentialsSearchSpotify) {
  environment_.spotify_client_id = "dev id";
  environment_.spotify_client_secret = "dev:secret";
  // The answer carries no "expires_in", yet the token must still be reused by the second search
  // below.
  developer_.on("/api/token", [](const StandInRequest&) {
    return StandInAnswer{200, R"({"access_token": "dev-token"})"};
  });
  // Each page holds one track named after its offset, so the titles in the reply show which pages
  // were fetched and how they were ordered.
  developer_.on("/v1/search", [](const StandInRequest& r) {
    return StandInAnswer{200, spotify_page("Page " + r.param("offset")).dump()};
  });
  start();

  Json reply = search("GET", "/api/search?q=page+20");
  EXPECT_EQ(reply["source"], "Spotify");
  // Five pages of one track each. "Page 20" equals the search text and moves to the front; the
  // others follow from "Page 0".
  ASSERT_EQ(reply["results"].size(), 5u) << reply.dump();
  EXPECT_EQ(reply["results"][0]["title"], "Page 20");  // the exact match
  EXPECT_EQ(reply["results"][0]["uri"], "spotify:track:Page 20");
  EXPECT_EQ(reply["results"][1]["title"], "Page 0");

  auto token = developer_.asked("/api/token");
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(token[0].method, "POST");
  EXPECT_EQ(token[0].body, "grant_type=client_credentials");
  EXPECT_EQ(token[0].header("Authorization"),
            "Basic ZGV2IGlkOmRldjpzZWNyZXQ=");  // "dev id:dev:secret"
  for (const auto& page : developer_.asked("/v1/search")) {
    EXPECT_EQ(page.header("Authorization"), "Bearer dev-token");
    EXPECT_EQ(page.param("market"), "SI");
  }
  // A search that Spotify answers does not go to the Apple catalogue as well.
  EXPECT_TRUE(apple_.asked("/search").empty());

  // The token is kept: a second search asks only for pages.
  search("GET", "/api/search?q=again");
  EXPECT_EQ(developer_.asked("/api/token").size(), 1u);
  // Two searches of five pages each make ten page requests, against a single token request.
  EXPECT_EQ(developer_.asked("/v1/search").size(), 10u);
}

}  // namespace
}  // namespace quillmere::testing
