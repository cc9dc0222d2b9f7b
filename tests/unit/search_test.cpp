// Track search with scripted stand-ins for the catalogues and Spotify: the
// order of sources, the merge, the ranking, the cap and every error text.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "fakes.h"
#include "service_fixture.h"
#include "track_search.h"

namespace quillmere::testing {
namespace {

// Runs the whole search against a scripted web and compares the replies, the requests sent and
// their order of preference: a signed-in account first, then developer credentials, then the two
// open catalogues. The fixture builds the search on first use from the environment, the data
// folder and the scripted answers, so a test sets those up and then asks. Tables that change the
// setup drop the old search before each row. Page requests may arrive in any order, so tests rely
// on offsets and sets of URLs, not on arrival.
const SearchAddresses kStandIns{"https://apple.test", "https://deezer.test",
                                "https://accounts.dev.test",
                                "https://api.dev.test/v1"};
// Hosts that differ from the developer search's own, so a recorded URL tells which of the two
// Spotify paths sent it.
const SpotifyAddresses kAccountStandIns{"https://accounts.account.test",
                                        "https://api.account.test/v1"};
constexpr std::string_view kUnavailableText =
    "Search is unavailable. Check your internet connection and try again.";

// Answers each request by the longest registered address prefix it starts
// with; records every request. Safe for the parallel workers.
class ScriptedWeb final : public HttpClient {
 public:
  using Answer = std::function<HttpResponse(const HttpRequest&)>;

  // Registering a prefix again replaces its answer, which is how the rows of a table change the
  // behaviour of one address while the request record goes on.
  void on(const std::string& prefix, Answer answer) {
    std::lock_guard guard(mutex_);
    answers_[prefix] = std::move(answer);
  }
  HttpResponse send(const HttpRequest& request) override {
    // Copied out of the map so that it can be called after the lock is released. Parallel pages
    // then do not wait for each other, and an answer that uses this object again does not deadlock
    // on the mutex.
    Answer answer;
    {
      std::lock_guard guard(mutex_);
      requests_.push_back(request);
      size_t best = 0;
      for (const auto& [prefix, candidate] : answers_) {
        // The longest match wins, so a test can script one path of a host apart from the rest of
        // it.
        if (request.url.starts_with(prefix) && prefix.size() >= best) {
          best = prefix.size();
          answer = candidate;
        }
      }
    }
    // Status 0 with an error text is how a request without any HTTP answer looks. An address
    // nobody scripted therefore behaves like a dead host, and the request has still been recorded
    // above.
    if (!answer) return {0, "", "Could not resolve host"};
    return answer(request);
  }
  // Returns copies in order of arrival, counted from the start of the test and not from the last
  // table row.
  std::vector<HttpRequest> requests_to(const std::string& prefix) const {
    std::lock_guard guard(mutex_);
    std::vector<HttpRequest> found;
    for (const auto& r : requests_) {
      if (r.url.starts_with(prefix)) found.push_back(r);
    }
    return found;
  }
  size_t request_count() const {
    std::lock_guard guard(mutex_);
    return requests_.size();
  }

 private:
  // Mutable so that the const readers can lock it too.
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<HttpRequest> requests_;
};

HttpResponse answer_json(const Json& body, int status = 200) {
  return {status, body.dump(), ""};
}
HttpResponse answer_text(std::string body, int status = 200) {
  return {status, std::move(body), ""};
}
HttpResponse no_answer(const HttpRequest&) {
  return {0, "", "Connection refused"};
}

// Gives the first value under that name, or an empty text when the parameter is missing, so a
// missing parameter and an empty one look the same to the caller.
std::string param_of(const HttpRequest& request, std::string_view name) {
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
  split_target(request.url, path, query);
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return {};
}

// Compares names exactly, including case, although HTTP itself does not care about it; tests have
// to use the spelling the code sends.
std::string header_of(const HttpRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (key == name) return value;
  }
  return {};
}

// What a catalogue knows about a song, before it is put into the shape of one service or another.
// The defaults let most tests give just a title and an artist.
struct Song {
  std::string title;
  std::string artist;
  std::string album = "";
  std::string art = "";
};

// Apple's shape is flat: title, artist, album and artwork are members of the result itself.
Json apple_reply(const std::vector<Song>& songs) {
  Json results = Json::array();
  for (const auto& s : songs) {
    results.push_back({{"trackName", s.title},
                       {"artistName", s.artist},
                       {"collectionName", s.album},
                       {"artworkUrl100", s.art}});
  }
  return {{"resultCount", songs.size()}, {"results", results}};
}

// Deezer nests the artist and the album in objects of their own. With next set, the reply also
// carries a link, whose presence announces a further page.
Json deezer_reply(const std::vector<Song>& songs, bool next = false) {
  Json data = Json::array();
  for (const auto& s : songs) {
    data.push_back({{"title", s.title},
                    {"artist", {{"name", s.artist}}},
                    {"album", {{"title", s.album}, {"cover_medium", s.art}}}});
  }
  Json reply = {{"data", data}, {"total", songs.size()}};
  if (next) reply["next"] = "https://deezer.test/search?index=100";
  return reply;
}

// Songs named "<prefix> <n>" by "<prefix> Artist".
std::vector<Song> numbered(const std::string& prefix, int count) {
  std::vector<Song> songs;
  for (int i = 1; i <= count; ++i) {
    songs.push_back({prefix + " " + std::to_string(i), prefix + " Artist"});
  }
  return songs;
}

// A Web API search page whose tracks have the URI "spotify:track:<title>".
Json spotify_page(const std::vector<Song>& songs) {
  Json items = Json::array();
  for (const auto& s : songs) {
    // The extra braces make artists a list holding one object, as the Web API sends it, and not a
    // single object as in the Deezer reply.
    items.push_back(
        {{"name", s.title},
         {"uri", "spotify:track:" + s.title},
         {"artists", {{{"name", s.artist}}}},
         {"album", {{"name", s.album}, {"images", Json::array()}}}});
  }
  return {{"tracks", {{"items", items}}}};
}

std::vector<std::string> titles(const Json& reply) {
  std::vector<std::string> out;
  for (const auto& item : reply.at("results")) {
    out.push_back(item.at("title").get<std::string>());
  }
  return out;
}

// Order matters here: the environment, the account file and the credentials have to be in place
// before the first call of search(), because the object built then is kept. A test that changes
// them later resets search_ first.
class Search : public ::testing::Test {
 protected:
  // Fixes the locale to a known country and the process locale to "C", so that results do not
  // depend on the machine the tests run on.
  void SetUp() override {
    environment_.locale_variables = {"", "", "en_GB.UTF-8"};
    environment_.ctype_locale = [] { return std::string("C"); };
  }

  // The search as the service builds it, from the environment set so far.
  TrackSearch& search() {
    // Builds both objects when there is no search. Tests reset search_ alone; the old account is
    // replaced here, when no search refers to it any more.
    if (!search_) {
      account_ = std::make_unique<SpotifyAccount>(web_, clock_, data_dir(),
                                                  log_, kAccountStandIns);
      search_ = std::make_unique<TrackSearch>(web_, clock_, *account_,
                                              environment_, kStandIns);
    }
    return *search_;
  }

  std::filesystem::path data_dir() const { return home_.root() / "data"; }

  // A signed-in account whose refresh gives a token.
  void sign_in() {
    // The folder must exist before the stream opens, or the account file would silently not be
    // written and the test would run signed out.
    std::filesystem::create_directories(data_dir());
    std::ofstream(data_dir() / "spotify.json")
        << R"({"client_id": "0123456789abcdef0123456789abcdef",)"
        << R"( "refresh_token": "refresh", "name": "Ada"})";
    // The account holds just a refresh token, so it has to fetch an access token here before it
    // can search.
    web_.on("https://accounts.account.test/api/token", [](const auto&) {
      return answer_json(
          {{"access_token", "account-token"}, {"expires_in", 3600}});
    });
  }

  // Answers the account's search pages: the first with `status`.
  void account_first_page(int status) {
    web_.on("https://api.account.test/v1/search", [status](const auto& r) {
      // Just the page at offset 0 gets the status and the later pages succeed, so a test sees
      // whether the first page decides for the whole search.
      if (param_of(r, "offset") == "0" && status != 200) {
        return answer_json({{"error", {{"status", status}}}}, status);
      }
      // The offset becomes part of the title, so the titles in a reply show which pages were used
      // and in what order.
      return answer_json(spotify_page(
          {{"Account " + param_of(r, "offset"), "Account Artist"}}));
    });
  }

  // Both lists are captured by value: callers pass temporaries, and the answers are called long
  // after this method has returned.
  void catalogues(const std::vector<Song>& apple,
                  const std::vector<Song>& deezer) {
    web_.on("https://apple.test/",
            [apple](const auto&) { return answer_json(apple_reply(apple)); });
    web_.on("https://deezer.test/", [deezer](const auto&) {
      return answer_json(deezer_reply(deezer));
    });
  }

  void developer_credentials() {
    environment_.spotify_client_id = "dev-id";
    environment_.spotify_client_secret = "dev-secret";
  }

  // Developer token with the given lifetime, and pages of one track each.
  void developer_web(Json expires_in = 3600) {
    web_.on("https://accounts.dev.test/api/token",
            [this, expires_in](const auto&) {
              // Every token gets the next number, so a test can tell a token that was kept from
              // one that was fetched again.
              Json reply = {{"access_token",
                             "dev-token-" + std::to_string(++tokens_issued_)}};
              if (!expires_in.is_null()) reply["expires_in"] = expires_in;
              return answer_json(reply);
            });
    web_.on("https://api.dev.test/v1/search", [](const auto& r) {
      return answer_json(
          spotify_page({{"Dev " + param_of(r, "offset"), "Dev Artist"}}));
    });
  }

  TempHome home_;
  ScriptedWeb web_;
  FakeClock clock_;
  // Its path comes from home_, so it must be declared after it; members are initialized in the
  // order of their declaration.
  Log log_{home_.root() / "log" / "native-window.log"};
  SearchEnvironment environment_;
  // Atomic because the answer that raises it runs on whichever thread sends the request.
  std::atomic<int> tokens_issued_{0};
  std::unique_ptr<SpotifyAccount> account_;
  // Declared last and so destroyed first, before the account, clock and web it was built with.
  std::unique_ptr<TrackSearch> search_;
};

TEST_F(Search, BlankQueryAsksNobody) {
  struct Case {
    bool signed_in;
    const char* query;
    const char* source;
  };
  const Case cases[] = {
      {false, "   ", "Music catalogue"},
      {false, "", "Music catalogue"},
      {false, "\t\xe3\x80\x80\n", "Music catalogue"},  // ideographic space
      {true, "   ", "Spotify"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    search_.reset();
    // Removes the account file of an earlier row, so that each row is signed in or out by its own
    // flag alone.
    std::filesystem::remove_all(data_dir());
    if (c.signed_in) sign_in();
    Json reply = search().search_response(c.query);
    // The source is still named for an empty query, and it follows the sign-in. Comparing the
    // whole object also rules out an error member.
    EXPECT_EQ(reply, Json::parse(std::string(R"({"results": [], "source": ")") +
                                 c.source + "\"}"));
    // The web is shared by all rows, so zero here means that no row so far sent anything, not even
    // a request for a token.
    EXPECT_EQ(web_.request_count(), 0u);
  }
}

TEST_F(Search, SignedInAccountAnswersAlone) {
  sign_in();
  account_first_page(200);
  catalogues({{"Apple Song", "X"}}, {{"Deezer Song", "X"}});

  Json reply = search().search_response("anything");
  EXPECT_EQ(reply["source"], "Spotify");
  EXPECT_FALSE(reply.contains("error"));
  // Five pages, ten apart, joined by offset and not by the order in which they came back.
  EXPECT_EQ(titles(reply),
            (std::vector<std::string>{"Account 0", "Account 10", "Account 20",
                                      "Account 30", "Account 40"}));
  EXPECT_EQ(reply["results"][0]["uri"], "spotify:track:Account 0");
  // The catalogues would have answered, so an empty record shows they were not asked, rather than
  // that they failed.
  EXPECT_TRUE(web_.requests_to("https://apple.test").empty());
  EXPECT_TRUE(web_.requests_to("https://deezer.test").empty());
}

// A 403 on the first page means Spotify refuses this account, so the search goes on to the next
// source: the developer credentials if there are any, otherwise the catalogues. The user sees that
// source's results and no error.
TEST_F(Search, AccountRefusedByFirstPageFallsBack) {
  struct Case {
    bool credentials;
    const char* source;
    const char* first_title;
  };
  const Case cases[] = {
      {false, "Apple + Deezer catalogues", "Deezer Song"},
      {true, "Spotify", "Dev 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    search_.reset();
    // Clears the credentials along with the rest of the environment, so a row has them only when
    // its flag says so.
    environment_ = {};
    if (c.credentials) developer_credentials();
    sign_in();
    account_first_page(403);
    catalogues({{"Apple Song", "X"}}, {{"Deezer Song", "Y"}});
    // Scripted in both rows. In the first it would work as well, so going to the catalogues there
    // shows that the missing credentials decide.
    developer_web();

    Json reply = search().search_response("song");
    EXPECT_EQ(reply["source"], c.source);
    EXPECT_FALSE(reply.contains("error")) << reply.dump();
    ASSERT_FALSE(reply["results"].empty());
    // The query "song" matches none of the titles exactly, so the first result is simply the first
    // one merged, and Deezer goes before Apple.
    EXPECT_EQ(reply["results"][0]["title"], c.first_title);
    EXPECT_FALSE(account_->usable());  // Spotify's block is remembered
  }
}

// A rate limit or a server error is temporary and says nothing against the account. It is reported
// as it is, since falling back would quietly swap the user's Spotify results for those of another
// source.
TEST_F(Search, AccountFailureOtherThanRefusalIsTheAnswer) {
  struct Case {
    int status;
    const char* error;
  };
  const Case cases[] = {
      {429, "Spotify search rate limit reached. Try again in a minute."},
      {500, "Spotify search is unavailable right now."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    search_.reset();
    sign_in();
    account_first_page(c.status);
    catalogues({{"Apple Song", "X"}}, {{"Deezer Song", "Y"}});

    Json reply = search().search_response("song");
    EXPECT_EQ(reply, Json({{"results", Json::array()},
                           {"source", "Spotify"},
                           {"error", c.error}}));
    EXPECT_TRUE(web_.requests_to("https://apple.test").empty());
    EXPECT_TRUE(web_.requests_to("https://deezer.test").empty());
  }
}

// An ID without a secret, or the reverse, counts as no credentials at all and leads to the
// catalogues without an error.
TEST_F(Search, DeveloperCredentialsNeedBothVariables) {
  const std::pair<const char*, const char*> cases[] = {{"dev-id", ""},
                                                       {"", "dev-secret"}};
  for (const auto& [id, secret] : cases) {
    SCOPED_TRACE(std::string(id) + "/" + secret);
    search_.reset();
    environment_.spotify_client_id = id;
    environment_.spotify_client_secret = secret;
    developer_web();
    // Deezer answers with an empty list here and is still named in the source: an answer without
    // songs is an answer.
    catalogues({{"Apple Song", "X"}}, {});

    Json reply = search().search_response("song");
    EXPECT_EQ(reply["source"], "Apple + Deezer catalogues");
    EXPECT_TRUE(web_.requests_to("https://accounts.dev.test").empty());
    EXPECT_TRUE(web_.requests_to("https://api.dev.test").empty());
  }
}

// Follows one developer search from the token request to the merged pages, and checks every part
// of what is sent: method, body, headers, time limit and URLs.
TEST_F(Search, DeveloperSearchAsksSpotifyForFivePagesWithTheToken) {
  developer_credentials();
  environment_.locale_variables = {"", "", "sl_SI.UTF-8"};
  developer_web();
  // Pages overlap and carry an item without a URI: each song comes once, in
  // offset order.
  web_.on("https://api.dev.test/v1/search", [](const HttpRequest& r) {
    // Offset 0 gives Dev 0 and Dev 10, offset 10 gives Dev 10 and Dev 20, and so on up to Dev 50.
    // Ten songs arrive, four of them repeats, so six are left.
    int offset = std::stoi(param_of(r, "offset"));
    Json page = spotify_page({{"Dev " + std::to_string(offset), "A"},
                              {"Dev " + std::to_string(offset + 10), "A"}});
    // Has no URI, so there is nothing to play and it must not appear among the results.
    page["tracks"]["items"].push_back({{"name", "Local file"}});
    return answer_json(page);
  });

  Json reply = search().search_response("blue moon");
  EXPECT_EQ(reply["source"], "Spotify");
  EXPECT_EQ(titles(reply),
            (std::vector<std::string>{"Dev 0", "Dev 10", "Dev 20", "Dev 30",
                                      "Dev 40", "Dev 50"}));

  auto tokens = web_.requests_to("https://accounts.dev.test/api/token");
  // One token for five pages: it is fetched before the pages start and shared, not requested by
  // each of them.
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].method, "POST");
  EXPECT_EQ(tokens[0].body, "grant_type=client_credentials");
  // base64("dev-id:dev-secret")
  EXPECT_EQ(header_of(tokens[0], "Authorization"),
            "Basic ZGV2LWlkOmRldi1zZWNyZXQ=");
  EXPECT_EQ(header_of(tokens[0], "Content-Type"),
            "application/x-www-form-urlencoded");
  EXPECT_EQ(tokens[0].limit, std::chrono::seconds(8));

  auto pages = web_.requests_to("https://api.dev.test/v1/search?");
  ASSERT_EQ(pages.size(), 5u);
  // The pages are sent in parallel and may be recorded in any order, so the URLs are looked up in
  // a set.
  std::set<std::string> urls;
  for (const auto& page : pages) {
    urls.insert(page.url);
    EXPECT_EQ(header_of(page, "Authorization"), "Bearer dev-token-1");
    EXPECT_EQ(page.limit, std::chrono::seconds(8));
  }
  // The market is SI because LANG was set to sl_SI, and the space in the query is sent as %20.
  for (int offset : {0, 10, 20, 30, 40}) {
    EXPECT_TRUE(urls.contains(
        "https://api.dev.test/v1/search?q=blue%20moon&type=track&market=SI&"
        "limit=10&offset=" +
        std::to_string(offset)))
        << offset;
  }
  // The account link's addresses are never used by this search.
  EXPECT_TRUE(web_.requests_to("https://accounts.account.test").empty());
  EXPECT_TRUE(web_.requests_to("https://api.account.test").empty());
}

// A token serves for its lifetime minus 60 seconds, so that it does not run out during a search:
// 120 gives 60, and a missing lifetime counts as 3600 and gives 3540. With 30 the difference would
// be negative and is held at zero, so the next call fetches a new token.
TEST_F(Search, DeveloperTokenIsKeptUntilAMinuteBeforeItExpires) {
  struct Case {
    Json expires_in;
    std::chrono::seconds kept;  // how long the first token serves
  };
  const Case cases[] = {
      {120, std::chrono::seconds(60)},
      {Json(), std::chrono::seconds(3540)},  // absent: an hour
      {30, std::chrono::seconds(0)},         // never less than now
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires_in.dump());
    search_.reset();
    // Starts the numbering again, so that each row expects the same two token names. The clock is
    // not set back, which does no harm because the new search holds no token yet.
    tokens_issued_ = 0;
    developer_credentials();
    developer_web(c.expires_in);

    auto first = search().spotify_token();
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value(), "dev-token-1");
    if (c.kept.count() > 0) {
      // One second before the end the first token must still be in use; one second later, exactly
      // at the limit, it must be replaced.
      clock_.advance(c.kept - std::chrono::seconds(1));
      EXPECT_EQ(search().spotify_token().value(), "dev-token-1");
      clock_.advance(std::chrono::seconds(1));
    }
    EXPECT_EQ(search().spotify_token().value(), "dev-token-2");
  }
}

// A failure at any step fails the whole search. Even when four pages brought songs, the reply
// holds an empty list and the error, not a partial result.
TEST_F(Search, DeveloperSearchFailuresCarryNoResults) {
  struct Case {
    const char* name;
    ScriptedWeb::Answer token;
    ScriptedWeb::Answer page;  // offset 20 answers this way
    std::string error;
  };
  auto good_token = [](const auto&) {
    return answer_json({{"access_token", "t"}, {"expires_in", 3600}});
  };
  auto good_page = [](const auto&) { return answer_json(spotify_page({})); };
  // The messages differ by cause: no answer at all gives the text about the connection, 429 the
  // one about the rate limit, and another status its number. For a page that is not JSON the
  // expected text is taken from the parser itself, so its wording is not fixed here.
  const Case cases[] = {
      {"token rejected",
       [](const auto&) {
         return answer_json({{"error", "invalid_client"}}, 401);
       },
       good_page, "Spotify search was rejected (401)."},
      {"token rate limited", [](const auto&) { return answer_text("", 429); },
       good_page, "Search rate limit reached. Try again later."},
      {"token unreachable", no_answer, good_page,
       std::string(kUnavailableText)},
      {"token without access_token",
       [](const auto&) {
         return answer_json({{"token_type", "Bearer"}});
       },
       good_page, std::string(kUnavailableText)},
      {"page rate limited", good_token,
       [](const auto&) { return answer_text("", 429); },
       "Search rate limit reached. Try again later."},
      {"page rejected", good_token,
       [](const auto&) { return answer_text("Bad gateway", 502); },
       "Spotify search was rejected (502)."},
      {"page not JSON", good_token,
       [](const auto&) { return answer_text("<html>busy</html>"); },
       parse_json("<html>busy</html>").error()},
      {"page unreachable", good_token, no_answer,
       std::string(kUnavailableText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    search_.reset();
    developer_credentials();
    web_.on("https://accounts.dev.test/api/token", c.token);
    // Holds a reference to the table row, which works because the answer is replaced in the next
    // round and is not called after the loop.
    web_.on("https://api.dev.test/v1/search", [&c](const HttpRequest& r) {
      // The middle page fails and not the first, so a check of the first page alone would not be
      // enough to pass.
      if (param_of(r, "offset") == "20") return c.page(r);
      return answer_json(
          spotify_page({{"Found " + param_of(r, "offset"), "A"}}));
    });

    Json reply = search().search_response("song");
    EXPECT_EQ(reply, Json({{"results", Json::array()},
                           {"source", "Spotify"},
                           {"error", c.error}}));
  }
}

// The lists are taken in turn, Deezer first at each position, and when the shorter one ends the
// rest of the other follows. The query matches no title, so ranking leaves the merged order
// visible.
TEST_F(Search, CataloguesMergeDeezerThenAppleAtEachPosition) {
  catalogues({{"A1", "x"}, {"A2", "x"}},
             {{"D1", "x"}, {"D2", "x"}, {"D3", "x"}, {"D4", "x"}});
  Json reply = search().search_response("zzz");
  EXPECT_EQ(reply["source"], "Apple + Deezer catalogues");
  EXPECT_EQ(titles(reply),
            (std::vector<std::string>{"D1", "A1", "D2", "A2", "D3", "D4"}));
  // Catalogue songs have no Spotify URI, and the member must be absent rather than empty.
  for (const auto& item : reply["results"]) {
    EXPECT_FALSE(item.contains("uri")) << item.dump();
  }
}

// Case and extra spaces in the title do not count, and "Queen" is taken as the same artist as
// "queen, David Bowie". "David Bowie" alone is not, so a shared name further along the list is not
// enough.
TEST_F(Search, TheSameSongFromBothCataloguesIsKeptOnceAsDeezers) {
  catalogues(
      {{"Under  pressure ", "Queen", "Apple album"}, {"Other", "Someone"}},
      {{"UNDER Pressure", "queen, David Bowie", "Deezer album"},
       {"Under Pressure", "David Bowie"}});  // another artist: not the same
  Json reply = search().search_response("zzz");
  // Four songs go in and one is dropped. The Deezer copy stays because it comes first in the
  // merge, as its album shows.
  ASSERT_EQ(reply["results"].size(), 3u) << reply.dump();
  EXPECT_EQ(reply["results"][0]["album"], "Deezer album");
  EXPECT_EQ(reply["results"][1]["artist"], "David Bowie");
  EXPECT_EQ(reply["results"][2]["title"], "Other");
}

// One catalogue is enough for a reply without an error, and the source names just those that
// answered.
TEST_F(Search, OneCatalogueDownLeavesTheOther) {
  struct Case {
    const char* name;
    ScriptedWeb::Answer apple;
    ScriptedWeb::Answer deezer;
    const char* source;
    std::vector<std::string> titles;
  };
  auto apple_ok = [](const auto&) {
    return answer_json(apple_reply({{"Apple Song", "A"}}));
  };
  auto deezer_ok = [](const auto&) {
    return answer_json(deezer_reply({{"Deezer Song", "D"}}));
  };
  // What counts as down is wider than a lost connection: a bad status, a body that is not JSON, a
  // list in place of an object, or an error member with content. An empty error object does not
  // count, and neither does an empty result list, which still names its catalogue.
  const Case cases[] = {
      {"deezer unreachable",
       apple_ok,
       no_answer,
       "Apple catalogue",
       {"Apple Song"}},
      {"deezer error member",
       apple_ok,
       [](const auto&) {
         return answer_json(
             {{"error", {{"type", "Exception"}, {"message", "Quota limit"}}}});
       },
       "Apple catalogue",
       {"Apple Song"}},
      {"deezer answers a list",
       apple_ok,
       [](const auto&) { return answer_json(Json::array()); },
       "Apple catalogue",
       {"Apple Song"}},
      {"apple rejected",
       [](const auto&) { return answer_text("", 503); },
       deezer_ok,
       "Deezer catalogue",
       {"Deezer Song"}},
      {"apple not JSON",
       [](const auto&) { return answer_text("<html>"); },
       deezer_ok,
       "Deezer catalogue",
       {"Deezer Song"}},
      {"apple empty, deezer down",
       [](const auto&) { return answer_json(apple_reply({})); },
       no_answer,
       "Apple catalogue",
       {}},
      {"empty deezer error member",
       apple_ok,
       [](const auto&) {
         Json reply = deezer_reply({{"Deezer Song", "D"}});
         reply["error"] = Json::object();
         return answer_json(reply);
       },
       "Apple + Deezer catalogues",
       {"Deezer Song", "Apple Song"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    search_.reset();
    web_.on("https://apple.test/", c.apple);
    web_.on("https://deezer.test/", c.deezer);
    Json reply = search().search_response("zzz");
    EXPECT_EQ(reply["source"], c.source);
    EXPECT_FALSE(reply.contains("error")) << reply.dump();
    EXPECT_EQ(titles(reply), c.titles);
  }
}

TEST_F(Search, BothCataloguesDownIsUnavailable) {
  web_.on("https://apple.test/",
          [](const auto&) { return answer_text("", 500); });
  web_.on("https://deezer.test/", no_answer);
  Json reply = search().search_response("song");
  // With no catalogue to name, the source falls back to the general text, and the error is the one
  // for a missing connection even though Apple did answer with a 500.
  EXPECT_EQ(reply, Json({{"results", Json::array()},
                         {"source", "Music catalogue"},
                         {"error", kUnavailableText}}));
}

TEST_F(Search, AppleRequestAndItems) {
  environment_.locale_variables = {"", "", "sl_SI.UTF-8"};
  web_.on("https://apple.test/", [](const auto&) {
    // The size occurs twice in the artwork address, and both places have to change from 100x100 to
    // 400x400.
    Json reply =
        apple_reply({{"Song", "Band", "Album",
                      "https://img.test/a/100x100bb.jpg?b=100x100bb"}});
    // Results with an empty or missing title are skipped, while one that has just a title is kept,
    // with empty texts for the other members.
    reply["results"].push_back({{"trackName", ""}, {"artistName", "Skipped"}});
    reply["results"].push_back({{"artistName", "No title either"}});
    reply["results"].push_back({{"trackName", "Bare"}});
    return answer_json(reply);
  });
  // With Deezer down the reply holds Apple's items alone, so the comparison below is not mixed
  // with a merge.
  web_.on("https://deezer.test/", no_answer);

  Json reply = search().search_response("a&b c");
  EXPECT_EQ(reply["results"], Json::parse(R"([
              {"title": "Song", "artist": "Band", "album": "Album",
               "art": "https://img.test/a/400x400bb.jpg?b=400x400bb"},
              {"title": "Bare", "artist": "", "album": "", "art": ""}])"));
  auto asked = web_.requests_to("https://apple.test/");
  ASSERT_EQ(asked.size(), 1u);
  // The query is encoded so that its & cannot start a new parameter, and the country comes from
  // the locale set above.
  EXPECT_EQ(asked[0].url,
            "https://apple.test/search?entity=song&limit=200&term=a%26b%20c&"
            "country=SI");
  EXPECT_EQ(header_of(asked[0], "User-Agent"), "Quillmere/1.0");
  EXPECT_EQ(asked[0].limit, std::chrono::seconds(8));
}

// A second request needs both signs of more: a page of 100 songs and a next link. With 99 songs,
// or without the link, one page is the end of it.
TEST_F(Search, DeezerFetchesASecondPageOnlyWhenTheFirstIsFull) {
  struct Case {
    const char* name;
    int first_page;
    bool next;
    Json second;  // the reply at index 100
    std::vector<std::string> indexes;
    size_t items;
  };
  // In the last row the first page brought 100 songs, but the failed second page discards them and
  // the whole call reports an error; items is 0 for that.
  const Case cases[] = {
      {"full with next",
       100,
       true,
       deezer_reply(numbered("Second", 30)),
       {"0", "100"},
       130},
      {"full without next", 100, false, Json(), {"0"}, 100},
      {"short with next", 99, true, Json(), {"0"}, 99},
      {"second page fails all",
       100,
       true,
       Json({{"error", {{"message", "Quota"}}}}),
       {"0", "100"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    search_.reset();
    web_.on("https://deezer.test/", [&c](const HttpRequest& r) {
      if (param_of(r, "index") == "0") {
        return answer_json(
            deezer_reply(numbered("First", c.first_page), c.next));
      }
      return answer_json(c.second);
    });
    // The web keeps the requests of earlier rows, so the count taken here marks where this row's
    // own begin.
    size_t before = web_.requests_to("https://deezer.test/").size();
    auto found = search().deezer("song");
    auto asked = web_.requests_to("https://deezer.test/");
    std::vector<std::string> indexes;
    for (size_t i = before; i < asked.size(); ++i) {
      indexes.push_back(param_of(asked[i], "index"));
      EXPECT_EQ(asked[i].url,
                "https://deezer.test/search?q=song&limit=100&index=" +
                    indexes.back());
      EXPECT_EQ(header_of(asked[i], "User-Agent"), "Quillmere/1.0");
    }
    EXPECT_EQ(indexes, c.indexes);
    // Zero items in the table stands for a failed call, not for an empty list.
    EXPECT_EQ(found.ok(), c.items > 0);
    if (found.ok()) EXPECT_EQ(found.value().size(), c.items);
  }
}

TEST_F(Search, DeezerItemsTakeArtistAndAlbumFromTheirObjects) {
  // Has two cover sizes to show that the medium one is used, and an artist that is a plain text,
  // which must give an empty name instead of an error.
  web_.on("https://deezer.test/", [](const auto&) {
    return answer_json(Json::parse(R"({"data": [
      {"title": "Song", "artist": {"name": "Band"},
       "album": {"title": "Album", "cover_medium": "https://img.test/m.jpg",
                 "cover_big": "https://img.test/b.jpg"}},
      {"title": "", "artist": {"name": "Skipped"}},
      {"title": "Bare", "artist": "not an object"}]})"));
  });
  auto found = search().deezer("song");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(Json(found.value()), Json::parse(R"([
    {"title": "Song", "artist": "Band", "album": "Album",
     "art": "https://img.test/m.jpg"},
    {"title": "Bare", "artist": "", "album": "", "art": ""}])"));
}

// Ranking moves exact matches to the front of the merged list and leaves everything else in its
// place.
TEST_F(Search, ExactMatchesComeFirstWithFullCaseFolding) {
  catalogues({{"Strasse", "Other"}, {"Straße", "Die Ärzte"}},
             {{"Intro", "Die Ärzte"}, {"Zeit", "Die Ärzte"}});
  // Merged: Intro, Strasse, Zeit, Straße.
  struct Case {
    const char* query;
    std::vector<std::string> titles;
  };
  // ß folds to ss, so a query with "STRASSE" finds "Straße". In the third row both titles fold to
  // "strasse" and keep their merged order, second before fourth. The last row names just an
  // artist, which is no exact match, so nothing moves.
  const Case cases[] = {
      {"DIE ÄRZTE   STRASSE", {"Straße", "Intro", "Strasse", "Zeit"}},
      {"straße die ärzte", {"Straße", "Intro", "Strasse", "Zeit"}},
      // "strasse" is the title of two songs once folded.
      {"  STRASSE ", {"Strasse", "Straße", "Intro", "Zeit"}},
      {"die ärzte", {"Intro", "Strasse", "Zeit", "Straße"}},
  };
  // The setup does not change between rows, so one search object serves them all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(titles(search().search_response(c.query)), c.titles);
  }
}

TEST_F(Search, ThreeHundredResultsAreCutToTwoHundredAfterRanking) {
  // With the first page this makes 200 songs from Deezer against 100 from Apple. The first 200
  // places of the merge alternate between the two, and the rest of Deezer's follow, which puts the
  // wanted song at the very end.
  auto page_two = numbered("Deezer page two", 99);
  page_two.push_back({"Wanted", "Somebody"});  // merged last, at 300
  web_.on("https://apple.test/", [](const auto&) {
    return answer_json(apple_reply(numbered("Apple", 100)));
  });
  web_.on("https://deezer.test/", [page_two](const HttpRequest& r) {
    if (param_of(r, "index") == "0") {
      return answer_json(deezer_reply(numbered("Deezer", 100), true));
    }
    return answer_json(deezer_reply(page_two));
  });

  Json reply = search().search_response("somebody wanted");
  // A cut to 200 made before the ranking would have removed the wanted song, so its place at the
  // front proves the order of the two steps.
  ASSERT_EQ(reply["results"].size(), 200u);
  EXPECT_EQ(reply["results"][0]["title"], "Wanted");
  EXPECT_EQ(reply["results"][1]["title"], "Deezer 1");
  EXPECT_EQ(reply["results"][2]["title"], "Apple 1");
  EXPECT_EQ(reply["source"], "Apple + Deezer catalogues");
}

// The variables are tried in the order LC_ALL, LC_MESSAGES, LANG, then the process locale, and US
// is the last resort. A country is two letters at the end of the name, once the parts after a dot
// or @ are gone; zh_Hant_TW gives TW, and small letters are raised.
TEST_F(Search, CountryComesFromTheLocale) {
  struct Case {
    std::vector<std::string> variables;  // LC_ALL, LC_MESSAGES, LANG
    std::string ctype;
    std::string country;
  };
  const Case cases[] = {
      {{"", "", "sl_SI.UTF-8"}, "C", "SI"},
      {{"C.UTF-8", "C.UTF-8", "C.UTF-8"}, "C.UTF-8", "US"},
      {{"", "", ""}, "", "US"},
      {{"de_AT.UTF-8", "fr_FR.UTF-8", "sl_SI.UTF-8"}, "C", "AT"},
      {{"", "pt_br.UTF-8", "sl_SI.UTF-8"}, "C", "BR"},
      {{"", "", "sr_RS@latin"}, "C", "RS"},
      {{"", "", "en-ie"}, "C", "IE"},
      {{"", "", "en_USA.UTF-8"}, "C", "US"},  // three letters: no country
      {{"", "", "C"}, "nb_NO.UTF-8", "NO"},   // the process's own locale
      {{"", "", "zh_Hant_TW.UTF-8"}, "C", "TW"},
      {{"", "", "en_1A.UTF-8"}, "ja_JP.eucJP", "JP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variables[0] + "|" + c.variables[1] + "|" + c.variables[2] +
                 "|" + c.ctype);
    search_.reset();
    environment_.locale_variables = c.variables;
    // Keeps its own copy of the text, so the function stays valid for as long as the environment
    // is in use.
    environment_.ctype_locale = [ctype = c.ctype] { return ctype; };
    EXPECT_EQ(search().system_country(), c.country);
  }
}

}  // namespace
}  // namespace quillmere::testing
