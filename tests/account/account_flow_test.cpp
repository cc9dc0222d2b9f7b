// The account link end to end: the real service and the real libcurl client
// against a local stand-in for Spotify's accounts service and Web API,
// reached through QUILLMERE_SPOTIFY_ACCOUNTS and QUILLMERE_SPOTIFY_API, and a
// stub xdg-open first on PATH in place of the person's browser.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake_spotify_web.h"
#include "service_fixture.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// The 26 letters and six digits make 32 characters, the length the service asks for in a Client
// ID. The fake service is built with the same value and compares it exactly, so both sides must
// use this constant.
constexpr const char* kClient = "abcdefghijklmnopqrstuvwxyz012345";

// A file that does not exist yet reads as an empty string rather than an error. opened_address
// relies on this while it waits for the stub to write its first line.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The target (path and query) of an absolute http address.
std::string target_of(const std::string& url) {
  size_t slash = url.find('/', url.find("//") + 2);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

// Builds a track in the nested form of the Web API. The three image widths let the tests see which
// one the service picks: they expect the 300 pixel address.
Json track(const std::string& title, const std::string& artist,
           const std::string& uri) {
  return {{"name", title},
          {"uri", uri},
          {"artists", {{{"name", artist}}}},
          {"album",
           {{"name", "Album"},
            {"images",
             {{{"url", "http://img/640"}, {"width", 640}},
              {{"url", "http://img/300"}, {"width", 300}},
              {{"url", "http://img/64"}, {"width", 64}}}}}}};
}

// Each test gets its own fake service, stub folder and running service. The environment variables
// belong to the whole process, so SetUp and TearDown must stay a matching pair.
class AccountFlow : public ServiceFixture {
 protected:
  // The base class comes last: the service it starts has to find the two base addresses and the
  // changed PATH already in the environment.
  void SetUp() override {
    web_ = std::make_unique<FakeSpotifyWeb>(kClient);
    stub_home_ = std::make_unique<TempHome>();
    stub_dir_ = stub_home_->root();
    opened_ = stub_dir_ / "opened";
    // The script appends its first argument and a newline to `opened_`. The stream is a temporary,
    // so the script is written out and closed at the end of this statement, before anything can
    // run it.
    std::ofstream(stub_dir_ / "xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_.string() << "'\n";
    // Without the execute permission a PATH search would pass over the stub and could start the
    // real browser opener.
    std::filesystem::permissions(stub_dir_ / "xdg-open",
                                 std::filesystem::perms::owner_all);

    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    ::setenv("PATH", (stub_dir_.string() + ":" + saved_path_).c_str(), 1);
    ::setenv("QUILLMERE_SPOTIFY_ACCOUNTS", web_->accounts_base().c_str(), 1);
    ::setenv("QUILLMERE_SPOTIFY_API", web_->api_base().c_str(), 1);
    ServiceFixture::SetUp();
  }

  void TearDown() override {
    // The service stops first, while the fake service it may still be talking to is alive. Only
    // then are the variables put back and the fake and its folder removed.
    ServiceFixture::TearDown();
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::unsetenv("QUILLMERE_SPOTIFY_ACCOUNTS");
    ::unsetenv("QUILLMERE_SPOTIFY_API");
    web_.reset();
    stub_home_.reset();
  }

  // Every reply of the service is kept, to show none of them holds a token.
  RawReply keep(RawReply reply) {
    // Only the body is kept, not the headers. The vector has no lock, so the test that polls from
    // several threads calls get directly instead of going through here.
    replies_.push_back(reply.body);
    return reply;
  }
  Json status() { return json_of(keep(get("/api/spotify/status"))); }

  // What the stub browser was asked to open, waiting for the detached start.
  std::string opened_address() {
    // 500 rounds of 10 ms give the detached process about five seconds to start and write.
    for (int i = 0; i < 500; ++i) {
      std::string text = read_text(opened_);
      // The newline is the last thing the stub prints, so a text ending in one is complete. If the
      // stub had run twice, both addresses would come back, separated by a newline.
      if (!text.empty() && text.back() == '\n')
        return text.substr(0, text.size() - 1);
      std::this_thread::sleep_for(10ms);
    }
    // ASSERT macros return without a value and so cannot be used in a function that returns a
    // string; this records the failure and lets the caller go on with an empty address.
    ADD_FAILURE() << "xdg-open was never started";
    return {};
  }

  // Connect, then follow the authorization address as a browser would: the
  // stand-in answers with its redirect, which lands on our /callback.
  RawReply sign_in() {
    // The Client ID has to be stored before connect can build an authorization address from it.
    // The final page is returned unjudged, because the tests also use this path for sign-ins that
    // are meant to fail.
    EXPECT_EQ(json_of(keep(post(
                  "/api/spotify/client",
                  std::string(R"({"clientId":")") + kClient + "\"}")))["ok"],
              true);
    Json connect = json_of(keep(post("/api/spotify/connect", "")));
    EXPECT_EQ(connect["ok"], true) << connect.dump();
    std::string url = connect.value("url", "");
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(url.rfind(web_->accounts_base() + "/authorize?", 0), 0u) << url;
    // The client must hand back the 302 itself instead of following it, so that the Location
    // header can be checked before the callback is requested.
    RawReply consent = http(web_->port(), "GET", target_of(url));
    EXPECT_EQ(consent.status, 302) << consent.describe();
    std::string location = consent.header("Location");
    EXPECT_EQ(
        location.rfind(
            "http://127.0.0.1:" + std::to_string(port()) + "/callback?", 0),
        0u)
        << location;
    // The query of the redirect carries the state and either the code or the error, and target_of
    // keeps it whole.
    return keep(get(target_of(location)));
  }

  void expect_no_token_in_any_reply() {
    auto tokens = web_->issued_tokens();
    // With an empty list the loops below would pass without checking anything. The list also holds
    // tokens that were replaced or revoked, so those may not appear in a reply either.
    ASSERT_FALSE(tokens.empty());
    for (const auto& body : replies_) {
      for (const auto& token : tokens) {
        EXPECT_EQ(body.find(token), std::string::npos)
            << "a reply holds a token:\n"
            << body;
      }
    }
  }

  // Held by pointer so that SetUp can build it before the service starts and TearDown can destroy
  // it after the service has stopped.
  std::unique_ptr<FakeSpotifyWeb> web_;
  std::unique_ptr<TempHome> stub_home_;
  std::filesystem::path stub_dir_;
  // Does not exist until the stub has run once.
  std::filesystem::path opened_;
  std::string saved_path_;
  std::vector<std::string> replies_;
};

TEST_F(AccountFlow, WholeSignInEndsConnectedWithTheDisplayName) {
  EXPECT_EQ(status()["connected"], false);
  RawReply page = sign_in();
  ASSERT_EQ(page.status, 200) << page.describe();
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  // Both sides count bytes, not characters, so text outside ASCII does not upset the comparison.
  EXPECT_EQ(page.header("Content-Length"), std::to_string(page.body.size()));
  EXPECT_NE(page.body.find("<h1>Connected to Spotify</h1>"), std::string::npos)
      << page.body;

  // The browser was asked to open exactly the address the page was given.
  std::string opened = opened_address();
  EXPECT_EQ(opened.rfind(
                web_->accounts_base() + "/authorize?client_id=" + kClient, 0),
            0u)
      << opened;
  // The stub only records the address and never follows it, so the single exchange comes from the
  // callback that sign_in requested.
  EXPECT_EQ(web_->token_exchanges(), 1);

  Json s = status();
  // Comparing the whole object also catches an extra field, which separate checks of known fields
  // would let through.
  EXPECT_EQ(
      s, Json({{"ok", true},
               {"clientId", kClient},
               {"connected", true},
               {"name", "Ann Example"},
               {"blocked", ""},
               {"redirectUri",
                "http://127.0.0.1:" + std::to_string(port()) + "/callback"}}));

  // The refresh token is stored, privately; the log holds no token.
  auto file = paths().data_dir / "spotify.json";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Json::parse(read_text(file))["refresh_token"],
            web_->current_refresh_token());
  std::string log = read_text(paths().log_file);
  for (const auto& token : web_->issued_tokens())
    EXPECT_EQ(log.find(token), std::string::npos);

  // The link at work: the next song and starting playback.
  web_->set_queue({track("Up Next", "Band", "spotify:track:next")});
  Json next = json_of(keep(get("/api/spotify/next")));
  EXPECT_EQ(next, Json({{"ok", true},
                        {"item",
                         {{"title", "Up Next"},
                          {"artist", "Band"},
                          {"album", "Album"},
                          {"art", "http://img/300"},
                          {"uri", "spotify:track:next"}}}}));
  // Playback is started on the account object directly, not through an HTTP request to the
  // service. The body check below shows that an album address is sent as `context_uri`.
  EXPECT_TRUE(service().account().play("spotify:album:1"));
  ASSERT_EQ(web_->play_bodies().size(), 1u);
  EXPECT_EQ(web_->play_bodies()[0], Json({{"context_uri", "spotify:album:1"}}));
  // The fake service answers 404 with its "No active device found" error, which play must report
  // as false.
  web_->set_play_status(404);
  EXPECT_FALSE(service().account().play("spotify:track:1"));

  keep(post("/api/spotify/disconnect", "{}"));
  EXPECT_EQ(status()["connected"], false);
  // Comes last so that the disconnect reply and the status after it are searched too.
  expect_no_token_in_any_reply();
}

TEST_F(AccountFlow, ConsentRefusedShowsSpotifysError) {
  // The redirect now carries `error=access_denied` and the state, but no code.
  web_->deny_consent(true);
  RawReply page = sign_in();
  EXPECT_NE(page.body.find(
                "<p>Spotify did not allow the sign-in (access_denied).</p>"),
            std::string::npos)
      << page.body;
  // The fake service counts an exchange before it checks anything, so zero means that no exchange
  // request was sent at all.
  EXPECT_EQ(web_->token_exchanges(), 0);
  EXPECT_EQ(status()["connected"], false);
}

TEST_F(AccountFlow,
       RefusedTokenExchangeNamesTheRedirectAddressWithTheBoundPort) {
  // Consent still succeeds and a code is issued; only trading it for tokens fails, with the 400
  // that the page must repeat.
  web_->fail_token_exchange(400);
  RawReply page = sign_in();
  EXPECT_NE(page.body.find("Spotify refused the sign-in (400). Check that the "
                           "Redirect URI in your "
                           "app is exactly http://127.0.0.1:" +
                           std::to_string(port()) + "/callback"),
            std::string::npos)
      << page.body;
  EXPECT_EQ(status()["connected"], false);
}

TEST_F(AccountFlow, CallbackLinksServeOnce) {
  ASSERT_NE(sign_in().body.find("Connected to Spotify"), std::string::npos);
  // The browser's history replays the same callback address.
  Json connect = json_of(post("/api/spotify/connect", "{}"));
  // Connecting again works while already connected and without sending the Client ID a second
  // time.
  RawReply consent = http(web_->port(), "GET", target_of(connect["url"]));
  std::string callback = target_of(consent.header("Location"));
  EXPECT_NE(get(callback).body.find("Connected to Spotify"), std::string::npos);
  RawReply replay = get(callback);
  EXPECT_NE(replay.body.find("This sign-in link has expired. Start again from "
                             "Quillmere Settings."),
            std::string::npos)
      << replay.body;
  // One exchange belongs to sign_in and one to the first use of the second link. The replay must
  // stop inside the service, since even a refused exchange would have raised the count to three.
  EXPECT_EQ(web_->token_exchanges(), 2);
}

TEST_F(AccountFlow, Expired401RefreshesAndRevokedRefreshSignsOut) {
  ASSERT_NE(sign_in().body.find("Connected"), std::string::npos);
  std::string first_refresh = web_->current_refresh_token();

  // Spotify stops taking the access token: that call fails, the next one
  // refreshes and succeeds.
  web_->set_queue({track("A", "B", "spotify:track:a")});
  // Only access tokens are dropped. The refresh token stays valid, which is what lets the service
  // recover below.
  web_->revoke_access_tokens();
  EXPECT_EQ(json_of(keep(get("/api/spotify/next")))["ok"], false);
  // The call that meets the 401 does not refresh or retry by itself; it fails and leaves the
  // refresh to the next call.
  EXPECT_EQ(web_->refreshes(), 0);
  EXPECT_EQ(json_of(keep(get("/api/spotify/next")))["ok"], true);
  EXPECT_EQ(web_->refreshes(), 1);
  // Spotify rotated the refresh token; the new one is what is stored.
  auto file = paths().data_dir / "spotify.json";
  EXPECT_NE(web_->current_refresh_token(), first_refresh);
  EXPECT_EQ(Json::parse(read_text(file))["refresh_token"],
            web_->current_refresh_token());

  // Without rotation the stored one stays.
  web_->rotate_refresh_tokens(false);
  // Without rotation the refresh reply has no `refresh_token` field, and the service must not take
  // that absence as a reason to clear the stored one.
  std::string kept = web_->current_refresh_token();
  web_->revoke_access_tokens();
  (void)get("/api/spotify/next");
  EXPECT_EQ(json_of(keep(get("/api/spotify/next")))["ok"], true);
  EXPECT_EQ(web_->refreshes(), 2);
  EXPECT_EQ(Json::parse(read_text(file))["refresh_token"], kept);

  // The refresh token is revoked: a clean sign-out.
  web_->fail_refresh(400);
  // The pattern is the same as before: the first call uses up the 401, and the second tries to
  // refresh and meets the 400.
  web_->revoke_access_tokens();
  (void)get("/api/spotify/next");
  EXPECT_EQ(json_of(keep(get("/api/spotify/next")))["ok"], false);
  Json s = status();
  // A refused refresh ends the connection and clears the name, but the Client ID stays, so the
  // person can sign in again without entering it.
  EXPECT_EQ(s["connected"], false);
  EXPECT_EQ(s["name"], "");
  EXPECT_EQ(s["clientId"], kClient);
  expect_no_token_in_any_reply();
}

// The access token is dropped before the threads start, so all six requests need a new one at
// about the same time.
TEST_F(AccountFlow, ConcurrentRequestsRefreshOnce) {
  ASSERT_NE(sign_in().body.find("Connected"), std::string::npos);
  web_->set_queue({track("A", "B", "spotify:track:a")});
  web_->revoke_access_tokens();
  (void)get("/api/spotify/next");  // the 401 drops the cached token
  std::vector<std::thread> pollers;
  std::atomic<int> found{0};
  for (int i = 0; i < 6; ++i) {
    // The threads only raise an atomic counter; the expectations run on the main thread after the
    // joins.
    pollers.emplace_back([&] {
      RawReply reply = get("/api/spotify/next");
      if (reply.body.find("\"ok\":true") != std::string::npos) ++found;
    });
  }
  for (auto& t : pollers) t.join();
  EXPECT_EQ(found, 6);
  // Sharing one refresh matters because rotation retires the old refresh token: a second refresh
  // sent with it would be refused.
  EXPECT_EQ(web_->refreshes(), 1);
}

TEST_F(AccountFlow, A403BlocksTheAccountUntilTheNextSignIn) {
  ASSERT_NE(sign_in().body.find("Connected"), std::string::npos);
  web_->forbid(
      R"({"error":{"status":403,"message":"Active PREMIUM subscription required"}})");
  // A 403 gives an ordinary reply with a null item, not an error message; the reason appears only
  // in the status.
  EXPECT_EQ(json_of(get("/api/spotify/next")),
            Json({{"ok", false}, {"item", nullptr}}));
  Json s = status();
  // Unlike a refused refresh, a 403 leaves the account connected and only marks it as blocked.
  EXPECT_EQ(s["connected"], true);
  EXPECT_EQ(s["blocked"],
            "Spotify only allows this for Premium accounts: the account that "
            "owns your developer "
            "app needs Premium.");
  // Blocked: no further Web API calls for the next song.
  int calls = web_->api_calls("GET /v1/me/player/queue");
  EXPECT_EQ(json_of(get("/api/spotify/next"))["ok"], false);
  // The count is compared with itself before and after, so an unchanged number shows that the
  // service answered without asking the fake service.
  EXPECT_EQ(web_->api_calls("GET /v1/me/player/queue"), calls);
  AccountSearch refused = service().account().search("x");
  EXPECT_EQ(refused.outcome, AccountSearchOutcome::kUseOtherSources);

  // A user-list refusal at sign-in shows right after the callback.
  web_->forbid("User not registered in the Developer Dashboard");
  // The sign-in still ends well because the 403 covers only paths under /v1/, not consent or the
  // token exchange. This body is plain text where the first one was JSON, so both forms are read.
  ASSERT_NE(sign_in().body.find("Connected"), std::string::npos);
  EXPECT_EQ(status()["blocked"],
            "Your Spotify account is not on the app's user list. Add it under "
            "User Management in "
            "the developer dashboard, then sign in again.");
  // The profile request gets the 403 as well, so no display name is available and the general
  // wording takes its place.
  EXPECT_EQ(status()["name"], "your account");
}

TEST_F(AccountFlow, SearchFetchesFivePagesAtOnceAndPutsExactMatchesFirst) {
  std::vector<Json> catalogue;
  for (int i = 0; i < 60; ++i) {
    catalogue.push_back(track("Song " + std::to_string(i), "Band",
                              "spotify:track:" + std::to_string(i)));
  }
  // The repeat sits on the second page and has a different title and artist, so only its address
  // can give it away as a copy of song 3.
  catalogue[12] = track("Other", "Someone", "spotify:track:3");  // a repeat
  // Sits on the third page, so it comes first only if results are reordered across pages. It
  // matches "FUSSWEG" only when ß is compared as "ss".
  catalogue[27] = track("Fußweg", "Band", "spotify:track:exact");
  web_->set_catalogue(catalogue);
  ASSERT_NE(sign_in().body.find("Connected"), std::string::npos);

  // Each search is held until five are in flight. A client that fetched the pages one after
  // another would wait out the time limit and never reach five.
  web_->gather_search_requests(5);
  AccountSearch found = service().account().search("band FUSSWEG");
  ASSERT_EQ(found.outcome, AccountSearchOutcome::kFound) << found.message;
  EXPECT_EQ(web_->max_search_in_flight(), 5);
  ASSERT_EQ(found.items.size(), 49u);  // 50 fetched, one repeat left out
  EXPECT_EQ(found.items[0]["uri"], "spotify:track:exact");
  EXPECT_EQ(found.items[1]["uri"], "spotify:track:0");
  // Index 12 is gone and index 27 moved to the front, so the 49 results end at index 48 with song
  // 49.
  EXPECT_EQ(found.items[48]["uri"], "spotify:track:49");
  EXPECT_EQ(found.items[1]["art"], "http://img/300");

  auto queries = web_->search_queries();
  // The five requests run in parallel and may arrive in any order.
  std::sort(queries.begin(), queries.end());
  EXPECT_EQ(
      queries,
      (std::vector<std::string>{
          "q=band+FUSSWEG&type=track&limit=10&offset=0&market=from_token",
          "q=band+FUSSWEG&type=track&limit=10&offset=10&market=from_token",
          "q=band+FUSSWEG&type=track&limit=10&offset=20&market=from_token",
          "q=band+FUSSWEG&type=track&limit=10&offset=30&market=from_token",
          "q=band+FUSSWEG&type=track&limit=10&offset=40&market=from_token"}));
}

// Only the page at offset 0 is made to fail while the other four succeed, so each outcome comes
// from the first page alone.
TEST_F(AccountFlow, SearchOutcomesFollowTheFirstPage) {
  web_->set_catalogue({track("A", "B", "spotify:track:a")});
  ASSERT_NE(sign_in().body.find("Connected"), std::string::npos);
  struct Case {
    int status;
    AccountSearchOutcome outcome;
    std::string message;
  } cases[] = {
      {429, AccountSearchOutcome::kFailed,
       "Spotify search rate limit reached. Try again in a minute."},
      {500, AccountSearchOutcome::kFailed,
       "Spotify search is unavailable right now."},
      {401, AccountSearchOutcome::kUseOtherSources, ""},
      {0, AccountSearchOutcome::kFound, ""},
  };
  for (const auto& c : cases) {
    // The setting stays until it is replaced. The last case sets 0, which turns it off, and shows
    // that search works again after the failures without a new sign-in.
    web_->fail_first_search_page(c.status);
    AccountSearch result = service().account().search("a");
    EXPECT_EQ(result.outcome, c.outcome) << c.status;
    // The 401 case has an empty message in the table, so its text is left unchecked.
    if (!c.message.empty()) EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.items.size(),
              c.outcome == AccountSearchOutcome::kFound ? 1u : 0u);
  }
}

TEST_F(AccountFlow, BadInputGetsClearRefusals) {
  const std::string bad_id =
      "That does not look like a Spotify Client ID (32 letters and numbers).";
  // The long body is 8192 spaces and must be refused for its size, not as bad JSON. The last bad
  // Client ID has a hyphen and is 33 characters long; the one before it is a number instead of a
  // string.
  struct Case {
    const char* method;
    const char* target;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string message;
  } cases[] = {
      {"POST",
       "/api/spotify/client",
       std::string(8192, ' '),
       {},
       "Invalid request size"},
      {"POST", "/api/spotify/client", "[1]", {}, "Invalid body"},
      {"POST", "/api/spotify/client", "{\"clientId\":", {}, "Invalid body"},
      {"POST", "/api/spotify/client", R"({"clientId":42})", {}, bad_id},
      {"POST",
       "/api/spotify/client",
       R"({"clientId":"abc-defghijklmnopqrstuvwxyz012345"})",
       {},
       bad_id},
      {"POST",
       "/api/spotify/connect",
       "{}",
       {{"Origin", "http://example.com"}},
       "Invalid origin"},
      {"GET", "/api/spotify/client", "", {}, "Use POST"},
      {"POST", "/api/spotify/nothing", "{}", {}, "Unknown request"},
  };
  for (const auto& c : cases) {
    RawReply reply = std::string(c.method) == "POST"
                         ? post(c.target, c.body, c.headers)
                         : get(c.target, c.headers);
    // Only the first 40 characters of the body go into the failure text, since one of the bodies
    // is thousands of spaces.
    EXPECT_EQ(json_of(reply), Json({{"ok", false}, {"message", c.message}}))
        << c.method << " " << c.target << " " << c.body.substr(0, 40);
  }
  // None of the refused requests may have stored anything.
  EXPECT_FALSE(std::filesystem::exists(paths().data_dir / "spotify.json"));

  // No sign-in was started, so a callback with no parameters, only a code or only a state must all
  // end on the same page.
  for (const char* target :
       {"/callback", "/callback?code=x", "/callback?state=y"}) {
    RawReply page = get(target);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("This sign-in link has expired. Start again from "
                             "Quillmere Settings."),
              std::string::npos)
        << target;
  }
  EXPECT_EQ(web_->token_exchanges(), 0);
}

}  // namespace
}  // namespace quillmere::testing
