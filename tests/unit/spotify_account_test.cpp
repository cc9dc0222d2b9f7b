// The account link against a scripted web client and a clock the test moves:
// the file rules, the sign-in, tokens, Web API errors, search, playback and
// the routes.
#include "spotify_account.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "account_fakes.h"
#include "dispatch.h"
#include "pkce.h"
#include "spotify_track_items.h"
#include "temp_home.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// Both IDs are exactly 32 letters and digits, so they pass the ID check: this one is 10 + 6 + 6 +
// 10 characters, the next 26 + 6. A sample of any other length would make every test that sets it
// through the account fail at the first step.
constexpr const char* kClient = "0123456789abcdefABCDEF0123456789";
constexpr const char* kOtherClient = "ZYXWVUTSRQPONMLKJIHGFEDCBA987654";
constexpr const char* kAccounts = "http://accounts.test";
constexpr const char* kApi = "http://api.test/v1";

// The third member of the response stays empty here. It carries the connection error when the
// status is 0, as in the "Connection refused" and "timed out" cases further down.
HttpResponse answer(int status, const Json& body) {
  return {status, body.dump(), ""};
}
// Takes the body as raw text, for answers that are not JSON, are cut short or are empty.
HttpResponse answer_text(int status, std::string body) {
  return {status, std::move(body), ""};
}

// The decoded fields of a form body or query string, in order.
std::vector<std::pair<std::string, std::string>> fields_of(
    const std::string& form) {
  std::string path;
  std::vector<std::pair<std::string, std::string>> fields;
  // The leading "?" makes the form look like a request target with an empty path, so the server's
  // own target parser does the decoding. The path it yields is thrown away.
  split_target("?" + form, path, fields);
  return fields;
}

// An address without "?" gives an empty query instead of failing.
std::string query_of(const std::string& url) {
  size_t q = url.find('?');
  return q == std::string::npos ? "" : url.substr(q + 1);
}

// Compares the whole address, so a Web API call can't be taken for a token request. Scripted
// handlers branch on this to play both services from one fake client.
bool is_token_request(const HttpRequest& r) {
  return r.url == std::string(kAccounts) + "/api/token";
}

// Each test gets its own temporary folder, fake client, fake clock, fake runner and account
// object. Tests steer the account from two sides: by writing the account file directly, as another
// copy of the application could, and by scripting what the web client answers. They then look at
// replies, recorded requests and the file. The access token is the one thing the account keeps in
// memory that the file does not show, so rewriting the file alone does not reset it.
class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log must exist before the account, which is constructed from it. The data folder is not
    // created here, so tests that start without a file also start without the folder.
    log_ = std::make_unique<Log>(root_ / "log" / "native-window.log");
    account_ = std::make_unique<SpotifyAccount>(
        http_, clock_, data_dir(), *log_, SpotifyAddresses{kAccounts, kApi});
  }
  // The account goes first, while the client, clock and log it was built from are still there.
  void TearDown() override { account_.reset(); }

  std::filesystem::path data_dir() const { return root_ / "quillmere"; }
  std::filesystem::path file_path() const {
    return data_dir() / "spotify.json";
  }
  // Reads the raw bytes, so tests can check escapes and indentation. A missing file gives an empty
  // string.
  std::string file_text() const {
    std::ifstream in(file_path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Missing and empty files both read as an empty object, which lets tests compare without
  // checking for existence first. Damaged content would throw from the parser.
  Json file() const {
    auto text = file_text();
    return text.empty() ? Json::object() : Json::parse(text);
  }
  // Goes round the account object and replaces the whole file. Tests rely on the account reading
  // the file again on later calls, so a change made here shows at once.
  void write_file(const Json& content) const {
    std::filesystem::create_directories(data_dir());
    std::ofstream(file_path(), std::ios::binary) << content.dump(2);
  }
  // Members in extra replace the defaults of the same name, so passing a name overrides "Ann". An
  // access token the account has already cached survives this call; use fresh_sign_in when the
  // next call must refresh.
  void signed_in(Json extra = Json::object()) const {
    Json content = {
        {"client_id", kClient}, {"refresh_token", "R1"}, {"name", "Ann"}};
    content.update(extra);
    write_file(content);
  }

  // Signed in, with no access token cached yet.
  void fresh_sign_in() {
    // Disconnecting is what drops the cached token. It has to come before the file is written,
    // because it also removes the refresh token from the file.
    ASSERT_TRUE(account().disconnect());
    signed_in();
  }

  // Spotify's answer to a refresh: a fresh access token each time.
  void refresh_gives_tokens(
      std::function<HttpResponse(const HttpRequest&)> api) {
    // The handler is stored in a std::function, which must be copyable, and an atomic is not; the
    // shared pointer lets all copies count together. It is atomic because some tests call from
    // several threads. Each call of this helper starts a new count, so the first refresh after it
    // gives "AT1".
    auto counter = std::make_shared<std::atomic<int>>(0);
    http_.on_request([counter, api](const HttpRequest& r) {
      if (is_token_request(r)) {
        int n = ++*counter;
        // There is no refresh token in this answer, so the one in the file stays as it was. The
        // api callback sees everything except token requests.
        return answer(200, {{"access_token", "AT" + std::to_string(n)},
                            {"expires_in", 3600}});
      }
      return api(r);
    });
  }

  // Builds a new dispatcher for each request, so nothing can carry over between two calls except
  // through the account and the runner. A sign-in begun in one call and finished in another
  // therefore proves that the account itself holds the pending state.
  Reply route(const std::string& method, const std::string& target,
              const std::string& body = "",
              std::vector<std::pair<std::string, std::string>> headers = {}) {
    // The account's own rows of the route table, walked as the service does.
    Dispatcher routes(account_route_rows(account(), runner_),
                      StaticFiles(root_ / "no-page"));
    return routes.handle(
        make_request(method, target, body, std::move(headers)));
  }
  // Checks the content type on the way, so each test that reads a JSON reply covers it too. A body
  // that is not JSON throws and fails the test.
  static Json json(const Reply& reply) {
    EXPECT_EQ(reply.content_type, "application/json");
    return Json::parse(reply.body);
  }

  SpotifyAccount& account() { return *account_; }

  FakeHttp http_;
  FakeRunner runner_;
  FakeClock clock_;
  TempHome home_;
  // Initialised from home_, so it must stay declared after it: members are built in the order of
  // declaration.
  const std::filesystem::path root_ = home_.root();
  // Declared before account_, so it is also destroyed after it.
  std::unique_ptr<Log> log_;
  std::unique_ptr<SpotifyAccount> account_;
};

// --- Client ID and the account file
// --------------------------------------------------

TEST_F(AccountTest, ClientIdRules) {
  const std::string bad =
      "That does not look like a Spotify Client ID (32 letters and numbers).";
  // Wrong lengths, wrong characters, missing members and wrong JSON kinds all get the same
  // message. The last two rows are accepted because whitespace around the ID is trimmed before the
  // check, the no-break space U+00A0 included, and the trimmed form is what gets stored.
  struct Case {
    std::string body;
    std::string stored;  // empty: refused with `bad`
  } cases[] = {
      {R"({"clientId":"0123456789abcdefABCDEF012345678"})", ""},    // 31
      {R"({"clientId":"0123456789abcdefABCDEF01234567890"})", ""},  // 33
      {R"({"clientId":"0123456789abcdef-BCDEF0123456789"})", ""},   // hyphen
      {R"({"clientId":"ééééééééééééééééééééééééééééééé"})", ""},
      {R"({"clientId":""})", ""},
      {R"({})", ""},
      {R"({"clientId":12345678901234567890123456789012})", ""},
      {R"({"clientId":null})", ""},
      {R"({"clientId":["0123456789abcdefABCDEF0123456789"]})", ""},
      {R"({"clientId":" 0123456789abcdefABCDEF0123456789\n"})", kClient},
      {R"({"clientId":"\u00a00123456789abcdefABCDEF0123456789"})", kClient},
  };
  for (const auto& c : cases) {
    // Starting each case without a file makes the later checks mean something: a refused ID must
    // not create one, and an accepted ID must leave a file holding that single member.
    std::filesystem::remove(file_path());
    Json reply = json(route("POST", "/api/spotify/client", c.body));
    if (c.stored.empty()) {
      EXPECT_EQ(reply, Json({{"ok", false}, {"message", bad}})) << c.body;
      EXPECT_FALSE(std::filesystem::exists(file_path())) << c.body;
      continue;
    }
    EXPECT_EQ(reply["ok"], true) << c.body;
    EXPECT_EQ(reply["clientId"], c.stored) << c.body;
    EXPECT_EQ(file(), Json({{"client_id", c.stored}})) << c.body;
  }
}

TEST_F(AccountTest, SameClientIdKeepsTheSignInAnotherOneSignsOut) {
  // The block reason is there to show that saving the same ID again leaves the whole sign-in
  // alone, the stored refusal included.
  signed_in({{"blocked", "old reason"}});
  ASSERT_TRUE(account().set_client_id(kClient));
  EXPECT_EQ(file()["refresh_token"], "R1");
  EXPECT_EQ(file()["name"], "Ann");
  EXPECT_EQ(file()["blocked"], "old reason");

  refresh_gives_tokens([](const HttpRequest&) {
    return answer(200, {{"id", "x"}});
  });
  // Caches a token on purpose. Without this step the last check would pass even if changing the ID
  // forgot to drop the token from memory.
  ASSERT_EQ(account().access_token(), "AT1");
  ASSERT_TRUE(account().set_client_id(kOtherClient));
  // Comparing the whole file shows that the refresh token, the name and the block are all gone,
  // not merely emptied.
  EXPECT_EQ(file(), Json({{"client_id", kOtherClient}}));
  // The file no longer has these members, yet the status still names them, as empty strings.
  Json status = account().status(38471);
  EXPECT_EQ(status["name"], "");
  EXPECT_EQ(status["blocked"], "");
  EXPECT_EQ(status["connected"], false);
  // The cached token belonged to the other app: no call is made with it.
  http_.clear();
  // Status 0 together with an empty request list means the call stopped before the network: there
  // was neither a cached token nor a refresh token to get one with.
  EXPECT_EQ(account().api("GET", "/me").status, 0);
  EXPECT_TRUE(http_.requests().empty());
}

TEST_F(AccountTest, DisconnectKeepsOnlyTheClientIdAndForgetsTheToken) {
  signed_in({{"blocked", "why"}});
  refresh_gives_tokens(
      [](const HttpRequest&) { return answer(200, Json::object()); });
  // Fills the cache, so the call after the disconnect would go out with this token if it were
  // still kept.
  ASSERT_FALSE(account().access_token().empty());
  Json reply = json(route("POST", "/api/spotify/disconnect"));
  // The disconnect reply has the full status in it, so the caller can update without a second
  // request. The whole object is compared, so an added member would fail here.
  EXPECT_EQ(reply, Json({{"ok", true},
                         {"clientId", kClient},
                         {"connected", false},
                         {"name", ""},
                         {"blocked", ""},
                         {"redirectUri", "http://127.0.0.1:38471/callback"}}));
  // The block goes along with the sign-in; only the client ID outlives a disconnect.
  EXPECT_EQ(file(), Json({{"client_id", kClient}}));
  http_.clear();
  EXPECT_EQ(account().api("GET", "/me").status, 0);
  EXPECT_TRUE(http_.requests().empty());
}

TEST_F(AccountTest, FileIsWrittenWithEscapesIndentationAndMode0600) {
  signed_in({{"name", "Zoë 😀"}});
  // Saving the same ID makes the account write the file again. The helper wrote the name as plain
  // UTF-8, so the escapes checked below can only come from the account's own writer.
  ASSERT_TRUE(account().set_client_id(kClient));
  std::string text = file_text();
  // Text outside ASCII is escaped. The emoji is U+1F600, above the 16-bit range, so it needs the
  // surrogate pair d83d de00, while "ë" fits in the single escape 00eb.
  EXPECT_NE(text.find("\"name\": \"Zo\\u00eb \\ud83d\\ude00\""),
            std::string::npos)
      << text;
  // rfind with position 0 matches only at the start of the text. This fixes the two-space
  // indentation and the client ID as the first member.
  EXPECT_EQ(text.rfind("{\n  \"client_id\": ", 0), 0u) << text;
  EXPECT_NE(text.back(), '\n');
  struct stat st {};
  ASSERT_EQ(::stat(file_path().c_str(), &st), 0);
  // The helper created the file with the default mode, so the account has to set the owner-only
  // mode itself when it saves.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The temporary file used for saving must not stay behind.
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "spotify.tmp"));
}

TEST_F(AccountTest, DamagedOrWrongKindFilesReadAsEmpty) {
  // The samples fail in different ways: valid JSON that is not an object, broken JSON, and bytes
  // that are not UTF-8. In each case the account must answer as if the file were empty, without
  // throwing.
  for (const char* content : {"[1,2]", "{not json", "\"text\"", "\xff\xfe"}) {
    std::filesystem::create_directories(data_dir());
    std::ofstream(file_path(), std::ios::binary) << content;
    EXPECT_EQ(account().client_id(), "") << content;
    EXPECT_FALSE(account().connected()) << content;
    Json status = account().status(1);
    EXPECT_EQ(status["clientId"], "") << content;
  }
  // Members of the wrong kind count as missing.
  write_file({{"client_id", kClient}, {"refresh_token", 7}});
  // A refresh token stored as a number counts as no token, so the account is not connected
  // although the member exists.
  EXPECT_FALSE(account().connected());
  ASSERT_TRUE(account().set_client_id(kClient));
}

TEST_F(AccountTest, ConnectedAndUsableFollowTheStoredMembers) {
  // Connected needs a client ID and a non-empty refresh token. Usable needs the same and no block,
  // so a blocked account is still connected. The last row shows that a refresh token without a
  // client ID is not enough.
  struct Case {
    Json content;
    bool connected;
    bool usable;
  } cases[] = {
      {Json::object(), false, false},
      {{{"client_id", kClient}}, false, false},
      {{{"client_id", kClient}, {"refresh_token", ""}}, false, false},
      {{{"client_id", kClient}, {"refresh_token", "R"}}, true, true},
      {{{"client_id", kClient}, {"refresh_token", "R"}, {"blocked", "x"}},
       true,
       false},
      {{{"refresh_token", "R"}}, false, false},
  };
  // One account object goes through all the rows while the file changes under it, so the answers
  // must follow the file and not an earlier reading.
  for (const auto& c : cases) {
    write_file(c.content);
    EXPECT_EQ(account().connected(), c.connected) << c.content.dump();
    EXPECT_EQ(account().usable(), c.usable) << c.content.dump();
  }
}

// --- Sign-in
// ---------------------------------------------------------------------------

struct AuthorizeAddress {
  std::string base;
  std::vector<std::pair<std::string, std::string>> fields;
  // Kept beside the decoded fields because decoding hides how spaces were written.
  std::string raw_query;
  // Gives the first field of that name, or an empty string if there is none. The size and equality
  // checks on the result then fail instead of crashing.
  std::string field(const std::string& name) const {
    for (const auto& [k, v] : fields)
      if (k == name) return v;
    return {};
  }
};

// An address without a query gives the whole address as base, because substr up to npos takes
// everything.
AuthorizeAddress parse_authorize(const std::string& url) {
  AuthorizeAddress a;
  a.base = url.substr(0, url.find('?'));
  a.raw_query = query_of(url);
  a.fields = fields_of(a.raw_query);
  return a;
}

TEST_F(AccountTest, SignInExchangesTheCodeWithTheVerifierAndNamesTheAccount) {
  ASSERT_TRUE(account().set_client_id(kClient));
  // The port becomes part of the redirect address, which must be the same here and in the later
  // token exchange.
  auto url = account().begin_login(38471);
  ASSERT_TRUE(url) << url.error();
  AuthorizeAddress a = parse_authorize(*url);
  EXPECT_EQ(a.base, std::string(kAccounts) + "/authorize");
  std::vector<std::string> names;
  for (const auto& [k, v] : a.fields) names.push_back(k);
  // The order of the fields is part of the check, not only their presence.
  EXPECT_EQ(names,
            (std::vector<std::string>{"client_id", "response_type",
                                      "redirect_uri", "code_challenge_method",
                                      "code_challenge", "scope", "state"}));
  EXPECT_EQ(a.field("client_id"), kClient);
  EXPECT_EQ(a.field("response_type"), "code");
  EXPECT_EQ(a.field("redirect_uri"), "http://127.0.0.1:38471/callback");
  EXPECT_EQ(a.field("code_challenge_method"), "S256");
  // The challenge is a SHA-256 hash in base64url without padding: 256 bits at 6 bits a character
  // need 43 characters.
  EXPECT_EQ(a.field("code_challenge").size(), 43u);
  EXPECT_EQ(a.field("state").size(), 32u);
  // Looks at the undecoded query, since the point is that the scopes are joined by "+" and stand
  // between two other fields.
  EXPECT_NE(a.raw_query.find(
                "&scope=user-read-playback-state+user-read-currently-playing+"
                "user-modify-playback-state&"),
            std::string::npos)
      << a.raw_query;

  std::string challenge = a.field("code_challenge");
  // Plays the accounts service's side of the exchange. It captures local variables by reference,
  // which holds because the requests all happen before the test ends.
  http_.on_request([&](const HttpRequest& r) {
    if (is_token_request(r)) {
      auto f = fields_of(r.body);
      // Hashing the verifier must give the challenge from the authorize address, the check that
      // ties the exchange to the sign-in that began it. Any wrong field gets a 400, so the page
      // below would show a failure instead of "Connected to Spotify".
      if (f.size() != 5 ||
          f[0] != std::pair<std::string, std::string>{"grant_type",
                                                      "authorization_code"} ||
          f[1].second != "CODE" ||
          f[2].second != "http://127.0.0.1:38471/callback" ||
          f[3].second != kClient || f[4].first != "code_verifier" ||
          f[4].second.size() != 86 ||
          code_challenge(f[4].second) != challenge) {
        return answer(400, {{"error", "invalid_grant"}});
      }
      // Both tokens contain the word "secret", which the loop at the end of the test searches for
      // in everything sent to the browser.
      return answer(200, {{"access_token", "at-secret-7f3a"},
                          {"refresh_token", "rt-secret-91bc"},
                          {"expires_in", 3600}});
    }
    if (r.url == std::string(kApi) + "/me")
      return answer(200, {{"display_name", "Ann"}, {"id", "ann1"}});
    return answer(404, Json::object());
  });
  Reply page = route("GET", "/callback?code=CODE&state=" + a.field("state"));
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("Connected to Spotify"), std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("Quillmere can now search Spotify exactly and show "
                           "the next song. You "
                           "can close this tab."),
            std::string::npos);
  EXPECT_NE(page.body.find("#9cff73"), std::string::npos);
  // The access token does not appear in the file; it is kept in memory only.
  EXPECT_EQ(file(), Json({{"client_id", kClient},
                          {"refresh_token", "rt-secret-91bc"},
                          {"name", "Ann"}}));

  // The whole sign-in costs one token request and one profile request. Their time limits differ:
  // 10 seconds for the token, 8 for the profile.
  auto token_requests = http_.requests_to("/api/token");
  ASSERT_EQ(token_requests.size(), 1u);
  EXPECT_EQ(token_requests[0].method, "POST");
  EXPECT_EQ(token_requests[0].limit, 10s);
  EXPECT_EQ(token_requests[0].headers,
            (std::vector<std::pair<std::string, std::string>>{
                {"Content-Type", "application/x-www-form-urlencoded"}}));
  auto me = http_.requests_to("/me");
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].headers[0], (std::pair<std::string, std::string>{
                                  "Authorization", "Bearer at-secret-7f3a"}));
  EXPECT_EQ(me[0].limit, 8s);

  // The same state a second time: it served once already.
  Reply again = route("GET", "/callback?code=CODE&state=" + a.field("state"));
  EXPECT_NE(again.body.find("This sign-in link has expired. Start again from "
                            "Quillmere Settings."),
            std::string::npos);
  // Still one request: a state that was already used is refused before any code is sent on.
  EXPECT_EQ(http_.requests_to("/api/token").size(), 1u);

  // Nothing the page can read holds a token.
  for (const Reply& reply :
       {route("GET", "/api/spotify/status"), page, again}) {
    EXPECT_EQ(reply.body.find("secret"), std::string::npos) << reply.body;
  }
}

TEST_F(AccountTest, MeFallsBackToIdThenYourAccount) {
  // An empty display name falls back to the ID, and with neither a fixed text is used. In the last
  // row the name is ignored because the status is 500. The sign-in succeeds in all three, since
  // the tokens had already arrived.
  struct Case {
    int status;
    Json me;
    const char* name;
  } cases[] = {
      {200, {{"display_name", ""}, {"id", "ann1"}}, "ann1"},
      {200, {{"display_name", nullptr}}, "your account"},
      {500, {{"display_name", "Ann"}}, "your account"},
  };
  for (const auto& c : cases) {
    // Resets the file, so the name found afterwards must come from this round.
    write_file({{"client_id", kClient}});
    http_.on_request([&](const HttpRequest& r) {
      if (is_token_request(r))
        return answer(200, {{"access_token", "A"}, {"refresh_token", "R"}});
      return answer(c.status, c.me);
    });
    auto url = account().begin_login(1);
    ASSERT_TRUE(url);
    auto done = account().finish_login(
        {{"state", parse_authorize(*url).field("state")}, {"code", "C"}});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(file()["name"], c.name);
  }
}

TEST_F(AccountTest, CallbackFailuresShowTheirTextEscaped) {
  ASSERT_TRUE(account().set_client_id(kClient));
  auto url = account().begin_login(38471);
  ASSERT_TRUE(url);
  std::string state = parse_authorize(*url).field("state");
  const std::string expired =
      "This sign-in link has expired. Start again from Quillmere Settings.";
  // The rows share one state and must stay in this order. The fifth uses it up without a code,
  // which is why the sixth fails although it brings both. An error given by Spotify is shown even
  // without a state, as in the second row, where the decoded text has to be escaped for HTML.
  struct Case {
    std::string target;
    std::string shown;
  } cases[] = {
      {"/callback?error=access_denied&state=" + state,
       "Spotify did not allow the sign-in (access_denied)."},
      {"/callback?error=%3Cb%3E%22x%27%26",
       "Spotify did not allow the sign-in (&lt;b&gt;&quot;x&#x27;&amp;)."},
      {"/callback?code=C&state=never-issued", expired},
      {"/callback?code=C", expired},
      // A known state without a code is used up all the same.
      {"/callback?state=" + state, expired},
      {"/callback?code=C&state=" + state, expired},
  };
  for (const auto& c : cases) {
    Reply page = route("GET", c.target);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<h1>Sign-in did not finish</h1>"),
              std::string::npos)
        << page.body;
    EXPECT_NE(page.body.find("<p>" + c.shown + "</p>"), std::string::npos)
        << c.target << "\n"
        << page.body;
    EXPECT_NE(page.body.find("#ff7a9a"), std::string::npos);
  }
  // None of these callbacks may reach the network, and none may change the file.
  EXPECT_TRUE(http_.requests().empty());
  EXPECT_EQ(file(), Json({{"client_id", kClient}}));
}

TEST_F(AccountTest, ResultPageHasItsLayout) {
  // A callback without any query needs no sign-in set up first and still gives the full page. It
  // also shows that the route answers to POST.
  Reply page = route("POST", "/callback");
  for (const char* part : {"<title>Quillmere</title>",
                           "margin:0",
                           "height:100vh",
                           "display:grid",
                           "place-items:center",
                           "background:#07070b",
                           "color:#f4f4f8",
                           "font-family:system-ui,sans-serif",
                           "text-align:center",
                           "max-width:460px",
                           "padding:24px",
                           ">QUILLMERE<",
                           "font-size:13px",
                           "font-weight:800",
                           "letter-spacing:.3em",
                           "color:#a99bff",
                           "font-size:26px",
                           "margin:18px 0 10px",
                           "color:#b8b8c6",
                           "line-height:1.6",
                           "<meta charset=\"utf-8\">"}) {
    // Each part is searched for by itself, so the test fixes the values but not their order on the
    // page.
    EXPECT_NE(page.body.find(part), std::string::npos) << part;
  }
}

// Age is checked when another sign-in begins, not when one finishes. The test walks along both
// sides of the 600-second limit.
TEST_F(AccountTest, PendingSignInsExpireOnlyWhenANewOneBegins) {
  ASSERT_TRUE(account().set_client_id(kClient));
  http_.on_request([](const HttpRequest& r) {
    if (is_token_request(r))
      return answer(200, {{"access_token", "A"}, {"refresh_token", "R"}});
    return answer(200, {{"display_name", "Ann"}});
  });
  auto state_of = [&](uint16_t port) {
    auto url = account().begin_login(port);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to return
    // a string. After a failure the empty state makes the later steps fail too.
    EXPECT_TRUE(url);
    return url ? parse_authorize(*url).field("state") : "";
  };

  // Twenty minutes old, nothing begun since: it still finishes.
  std::string old_state = state_of(1);
  // 1200 seconds is twice the limit, yet the sign-in finishes, because no other one began in
  // between to clear it out.
  clock_.advance(20min);
  EXPECT_TRUE(account().finish_login({{"state", old_state}, {"code", "C"}}));

  // Exactly 600 seconds old is not "more than": kept when another begins.
  std::string a = state_of(1);
  clock_.advance(600s);
  // Beginning this one triggers the clearing, at the moment when the first is exactly 600 seconds
  // old.
  std::string b = state_of(1);
  EXPECT_TRUE(account().finish_login({{"state", a}, {"code", "C"}}));

  // 601 seconds old when another begins: dropped; the new one finishes.
  clock_.advance(601s);
  // The second sign-in is now 601 seconds old and is dropped by this call. Its finish then gives
  // the same text as an unknown state.
  std::string c = state_of(1);
  auto finished_b = account().finish_login({{"state", b}, {"code", "C"}});
  ASSERT_FALSE(finished_b);
  EXPECT_EQ(
      finished_b.error(),
      "This sign-in link has expired. Start again from Quillmere Settings.");
  EXPECT_TRUE(account().finish_login({{"state", c}, {"code", "C"}}));
}

// Starts with no file at all, and asks both the account and the route.
TEST_F(AccountTest, BeginLoginNeedsAClientId) {
  auto url = account().begin_login(1);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), "Paste your Spotify Client ID first.");
  Json reply = json(route("POST", "/api/spotify/connect", "{}"));
  EXPECT_EQ(reply, Json({{"ok", false},
                         {"message", "Paste your Spotify Client ID first."}}));
  // The browser must not be opened when there is no address to open.
  EXPECT_TRUE(runner_.started.empty());
}

TEST_F(AccountTest,
       RefusedTokenExchangeNamesTheRedirectAddressWithTheBoundPort) {
  // The older block is there to show that a refused sign-in leaves the file untouched, while a
  // successful one would clear the block.
  write_file({{"client_id", kClient}, {"blocked", "earlier"}});
  Json before = file();
  http_.on_request([](const HttpRequest&) {
    return answer(400, {{"error", "invalid_grant"}});
  });
  auto url = account().begin_login(38471);
  ASSERT_TRUE(url);
  Reply page = route(
      "GET", "/callback?code=C&state=" + parse_authorize(*url).field("state"));
  // The port in the message is the one handed to begin_login, so the user sees the exact address
  // to compare with the settings of the app.
  EXPECT_NE(
      page.body.find(
          "Spotify refused the sign-in (400). Check that the Redirect URI in "
          "your app is exactly http://127.0.0.1:38471/callback"),
      std::string::npos)
      << page.body;
  EXPECT_EQ(file(), before);
}

TEST_F(AccountTest, ARefusedTokenExchangeCarriesSpotifysReason) {
  write_file({{"client_id", kClient}});
  const std::string redirect = "http://127.0.0.1:38471/callback";
  const std::string refused =
      "Spotify refused the sign-in (400). Check that the Redirect URI in your "
      "app is exactly " +
      redirect;
  // The letter takes two bytes in UTF-8. The cut must count characters: 300 of them shrink to 200,
  // which is 400 bytes. A cut at 200 bytes would leave only 100 letters.
  std::string long_reason;
  for (int i = 0; i < 300; ++i) long_reason += "\xc3\xa9";  // é
  std::string reason_200;
  for (int i = 0; i < 200; ++i) reason_200 += "\xc3\xa9";
  struct Case {
    const char* name;
    HttpResponse response;
    std::string message;  // the whole failure text, before HTML escaping
  };
  // Spotify's reason is added only for status 400 and only when it is text. Line breaks in it
  // become spaces, so the message stays on one line. In every other row the message ends after the
  // redirect address.
  const Case cases[] = {
      {"expired code",
       answer(400, {{"error", "invalid_grant"},
                    {"error_description", "Invalid authorization code"}}),
       refused + " (Spotify says: Invalid authorization code)"},
      {"long reason is cut",
       answer(400,
              {{"error", "invalid_grant"}, {"error_description", long_reason}}),
       refused + " (Spotify says: " + reason_200 + ")"},
      {"reason on several lines",
       answer(400, {{"error_description", "Invalid\nredirect URI"}}),
       refused + " (Spotify says: Invalid redirect URI)"},
      {"no reason", answer(400, {{"error", "invalid_grant"}}), refused},
      {"reason not text", answer(400, {{"error_description", 5}}), refused},
      {"not JSON", answer_text(400, "Bad request"), refused},
      {"other status keeps its text",
       answer(401, {{"error_description", "Invalid client"}}),
       "Spotify refused the sign-in (401). Check that the Redirect URI in "
       "your app is exactly " +
           redirect},
  };
  for (const Case& c : cases) {
    http_.on_request([&c](const HttpRequest&) { return c.response; });
    // A state serves once, so each case needs a sign-in of its own.
    auto url = account().begin_login(38471);
    ASSERT_TRUE(url);
    auto finished = account().finish_login(
        {{"code", "C"}, {"state", parse_authorize(*url).field("state")}});
    ASSERT_FALSE(finished.ok()) << c.name;
    EXPECT_EQ(finished.error(), c.message) << c.name;
  }
  // The page shows Spotify's words as text, never as markup.
  http_.on_request([](const HttpRequest&) {
    // The cases above check the raw message; this one goes through the route, because the escaping
    // happens when the page is made and not in the message itself.
    return answer(400, {{"error_description", "<b>code</b> & more"}});
  });
  auto url = account().begin_login(38471);
  ASSERT_TRUE(url);
  Reply page = route(
      "GET", "/callback?code=C&state=" + parse_authorize(*url).field("state"));
  EXPECT_NE(
      page.body.find("(Spotify says: &lt;b&gt;code&lt;/b&gt; &amp; more)"),
      std::string::npos)
      << page.body;
}

TEST_F(AccountTest, TokenExchangeWithoutAnAnswerOrTokensFails) {
  // Three ways to get no tokens: no connection, a success that is not JSON, and valid JSON without
  // the expected members. Each has its own message.
  struct Case {
    HttpResponse response;
    std::string error_start;
  } cases[] = {
      {{0, "", "Connection refused"},
       "Could not reach Spotify: Connection refused"},
      {answer_text(200, "<html>"), "Spotify's answer could not be read: "},
      {answer(200, {{"token_type", "Bearer"}}),
       "Spotify did not send the sign-in tokens."},
  };
  for (const auto& c : cases) {
    write_file({{"client_id", kClient}});
    http_.on_request([&](const HttpRequest&) { return c.response; });
    auto url = account().begin_login(1);
    ASSERT_TRUE(url);
    auto done = account().finish_login(
        {{"state", parse_authorize(*url).field("state")}, {"code", "C"}});
    ASSERT_FALSE(done);
    // Only the start is compared, since the text after it for unreadable JSON is detail that this
    // test does not fix.
    EXPECT_EQ(done.error().rfind(c.error_start, 0), 0u) << done.error();
    // A failed exchange stores nothing, not even part of a sign-in.
    EXPECT_EQ(file(), Json({{"client_id", kClient}}));
  }
}

TEST_F(AccountTest, ANewSignInClearsTheBlockAndA403OnMeSetsIt) {
  write_file({{"client_id", kClient}, {"blocked", "earlier"}});
  http_.on_request([](const HttpRequest& r) {
    if (is_token_request(r))
      return answer(200, {{"access_token", "A"}, {"refresh_token", "R"}});
    return answer(200, {{"display_name", "Ann"}});
  });
  auto url = account().begin_login(1);
  // The block is cleared by a successful sign-in because the new account, or its plan, may no
  // longer be refused.
  ASSERT_TRUE(account().finish_login(
      {{"state", parse_authorize(*url).field("state")}, {"code", "C"}}));
  EXPECT_FALSE(file().contains("blocked"));
  EXPECT_TRUE(account().usable());

  // The second sign-in gets its tokens, but the profile request is refused.
  http_.on_request([](const HttpRequest& r) {
    if (is_token_request(r))
      return answer(200, {{"access_token", "A"}, {"refresh_token", "R"}});
    return answer(
        403, {{"error", {{"status", 403}, {"message", "Premium required"}}}});
  });
  url = account().begin_login(1);
  // The sign-in itself still counts as done. The 403 shows up afterwards as a stored block, so the
  // account is connected but not usable, and its name falls back to the fixed text.
  ASSERT_TRUE(account().finish_login(
      {{"state", parse_authorize(*url).field("state")}, {"code", "C"}}));
  Json status = account().status(1);
  EXPECT_EQ(status["connected"], true);
  EXPECT_EQ(status["name"], "your account");
  EXPECT_EQ(status["blocked"],
            "Spotify only allows this for Premium accounts: the account that "
            "owns your developer "
            "app needs Premium.");
  EXPECT_FALSE(account().usable());
}

// --- Tokens
// -----------------------------------------------------------------------------

TEST_F(AccountTest, RefreshSendsItsFieldsAndCachesTheToken) {
  signed_in();
  refresh_gives_tokens(
      [](const HttpRequest&) { return answer(200, Json::object()); });
  EXPECT_EQ(account().access_token(), "AT1");
  // The second call must come from memory; the single token request counted below proves it.
  EXPECT_EQ(account().access_token(), "AT1");
  auto requests = http_.requests_to("/api/token");
  ASSERT_EQ(requests.size(), 1u);
  // The body is compared as a whole, so names, order and encoding are all fixed. The client ID is
  // sent in the form, and no client secret is.
  EXPECT_EQ(
      requests[0].body,
      std::string("grant_type=refresh_token&refresh_token=R1&client_id=") +
          kClient);
  EXPECT_EQ(requests[0].limit, 10s);
  // Without a rotated refresh token the old one stays.
  EXPECT_EQ(file()["refresh_token"], "R1");
}

TEST_F(AccountTest, RefreshStoresARotatedRefreshToken) {
  signed_in();
  http_.on_request([](const HttpRequest&) {
    return answer(200, {{"access_token", "A"}, {"refresh_token", "R2"}});
  });
  EXPECT_EQ(account().access_token(), "A");
  // Storing the new token matters because a service that rotates tokens refuses the old one, and a
  // refused refresh signs the user out.
  EXPECT_EQ(file()["refresh_token"], "R2");
}

// Follow the tokens: one copy spends R1 and stores R2, and the other must wait, read the file
// again and spend R2 to get R3. If both sent R1, the second would be answered with 400, which the
// account treats as a sign-out.
TEST_F(AccountTest, TwoCopiesOnOneDataFolderNeverSpendARefreshTokenTwice) {
  signed_in();
  // Like Spotify: each refresh hands out the next refresh token and refuses
  // a spent one. The slow answer makes the two refreshes overlap.
  std::mutex mutex;
  std::string current = "R1";
  int issued = 1;
  std::vector<std::string> used;
  http_.on_request([&](const HttpRequest& r) {
    std::string token;
    for (const auto& [k, v] : fields_of(r.body))
      if (k == "refresh_token") token = v;
    // Sleeps before taking the mutex. Inside the lock, the fake service would put the two
    // refreshes in line by itself and hide a missing lock in the account.
    std::this_thread::sleep_for(200ms);
    std::lock_guard guard(mutex);
    used.push_back(token);
    if (token != current) return answer(400, {{"error", "invalid_grant"}});
    current = "R" + std::to_string(++issued);
    return answer(200, {{"access_token", "AT" + std::to_string(issued)},
                        {"refresh_token", current},
                        {"expires_in", 3600}});
  });
  // The second copy: its own account object and locks, the same folder.
  Log other_log(root_ / "log" / "other.log");
  SpotifyAccount other(http_, clock_, data_dir(), other_log,
                       SpotifyAddresses{kAccounts, kApi});
  std::string first_token;
  std::string second_token;
  // Each thread writes to its own string, and both are read only after the joins.
  std::thread first([&] { first_token = account().access_token(); });
  std::thread second([&] { second_token = other.access_token(); });
  first.join();
  second.join();

  EXPECT_FALSE(first_token.empty());
  EXPECT_FALSE(second_token.empty());
  // Two requests are expected, not one: the copies share the folder but not the access token,
  // which each keeps in its own memory.
  EXPECT_EQ(used.size(), 2u);
  std::set<std::string> distinct(used.begin(), used.end());
  EXPECT_EQ(distinct.size(), used.size()) << "a refresh token was used twice";
  // R3 is left in the file only if both refreshes succeeded one after the other.
  EXPECT_EQ(file()["refresh_token"], "R3");
  EXPECT_EQ(account().status(1)["connected"], true);
  // The lock file stays beside the account file, the owner's only.
  struct stat st {};
  ASSERT_EQ(::stat((data_dir() / "spotify.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AccountTest, RefreshRefusedWith400Or401SignsOutAndKeepsTheBlock) {
  // These two statuses mean that the refresh token itself is refused, so it is dropped with the
  // name. The client ID and the block stay. No token is ever cached here, so rewriting the file is
  // enough between rounds.
  for (int status : {400, 401}) {
    signed_in({{"blocked", "reason"}});
    http_.on_request([status](const HttpRequest&) {
      return answer(status, {{"error", "invalid_grant"}});
    });
    EXPECT_EQ(account().access_token(), "") << status;
    EXPECT_EQ(file(), Json({{"client_id", kClient}, {"blocked", "reason"}}))
        << status;
    EXPECT_EQ(account().status(1)["connected"], false);
  }
}

TEST_F(AccountTest, OtherRefreshFailuresChangeNothing) {
  // A server error, a rate limit, a lost connection, unreadable text and JSON of the wrong kind
  // say nothing about the refresh token. The user must stay signed in and can try again later.
  HttpResponse failures[] = {answer(500, Json::object()),
                             answer(429, Json::object()),
                             {0, "", "timed out"},
                             answer_text(200, "not json"),
                             answer(200, Json::array())};
  for (const auto& failure_reply : failures) {
    signed_in();
    Json before = file();
    http_.on_request([&](const HttpRequest&) { return failure_reply; });
    EXPECT_EQ(account().access_token(), "") << failure_reply.status;
    EXPECT_EQ(file(), before);
  }
}

TEST_F(AccountTest, TokensExpireSixtySecondsEarly) {
  // A token counts as expired 60 seconds before its stated end. With 120 seconds it is still
  // cached at 59 and refreshed at 60. A missing lifetime, or one that is not a number, counts as
  // 3600, so it lasts through second 3539. With 30 seconds nothing is left after the margin.
  struct Case {
    Json lifetime;  // expires_in, or null when absent
    std::chrono::seconds still_cached;
  } cases[] = {{120, 59s}, {nullptr, 3539s}, {30, 0s}, {"soon", 3539s}};
  for (const auto& c : cases) {
    // The token of the case before would still be valid here and would hide the first refresh.
    fresh_sign_in();
    int refreshes = 0;
    http_.on_request([&](const HttpRequest&) {
      ++refreshes;
      Json body = {{"access_token", "A"}};
      if (!c.lifetime.is_null()) body["expires_in"] = c.lifetime;
      return answer(200, body);
    });
    ASSERT_EQ(account().access_token(), "A");
    // With no lifetime left after the margin, every call refreshes.
    int expected = c.still_cached > 0s ? 1 : 2;
    clock_.advance(c.still_cached);
    ASSERT_EQ(account().access_token(), "A");
    EXPECT_EQ(refreshes, expected) << c.lifetime.dump();
    clock_.advance(1s);
    ASSERT_EQ(account().access_token(), "A");
    EXPECT_EQ(refreshes, expected + 1) << c.lifetime.dump();
  }
}

TEST_F(AccountTest, A401DropsTheCachedTokenSoTheNextCallRefreshes) {
  signed_in();
  std::atomic<bool> first{true};
  refresh_gives_tokens([&](const HttpRequest&) {
    // exchange gives back the old value, so this branch runs for the first API request only.
    if (first.exchange(false))
      return answer(401,
                    {{"error", {{"status", 401}, {"message", "expired"}}}});
    return answer(200, {{"id", "ann"}});
  });
  ApiReply failed = account().api("GET", "/me");
  // The failed call is handed to the caller as it is, without a silent retry. Only the next call
  // fetches a new token.
  EXPECT_EQ(failed.status, 401);
  EXPECT_EQ(failed.body["error"]["message"], "expired");
  ApiReply ok = account().api("GET", "/me");
  EXPECT_EQ(ok.status, 200);
  auto me = http_.requests_to("/me");
  ASSERT_EQ(me.size(), 2u);
  // The different tokens prove that the cache was emptied by the 401, and not that the same token
  // was sent again.
  EXPECT_EQ(me[0].headers[0].second, "Bearer AT1");
  EXPECT_EQ(me[1].headers[0].second, "Bearer AT2");
  // A 401 from the Web API costs only the access token. It is the same status from the token
  // service that signs the user out.
  EXPECT_TRUE(account().connected());
}

TEST_F(AccountTest, ConcurrentCallsRefreshOnce) {
  // No token is cached, so all eight threads find that they need one at about the same time. One
  // refreshes; the others must wait for its result instead of sending the same refresh token
  // again.
  signed_in();
  std::atomic<int> refreshes{0};
  http_.on_request([&](const HttpRequest& r) {
    if (is_token_request(r)) {
      ++refreshes;
      std::this_thread::sleep_for(150ms);  // a slow accounts service
      return answer(200, {{"access_token", "A"}});
    }
    return answer(200, {{"ok", 1}});
  });
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      if (account().api("GET", "/me").status == 200) ++answered;
    });
  }
  // All threads must be joined before the counters are compared.
  for (auto& t : callers) t.join();
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(answered, 8);
}

// --- Web API errors
// ---------------------------------------------------------------

// Any page can ask for the next song again and again; with an account file
// that cannot be written, each refused request would fail to note the block.
TEST_F(AccountTest, AnAccountFileThatCannotBeWrittenReachesTheLogOnceASecond) {
  fresh_sign_in();
  refresh_gives_tokens(
      [](const HttpRequest&) { return answer_text(403, "Premium required"); });
  // A folder in the way of the temporary file defeats even root.
  std::filesystem::create_directory(data_dir() / "spotify.tmp");
  // Counts the matching lines by reading the log file itself, so it sees what really reached the
  // disk.
  auto failures = [&] {
    std::ifstream in(log_->file());
    size_t count = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.find("Spotify account: Cannot write") != std::string::npos) {
        ++count;
      }
    }
    return count;
  };
  // The fake clock stands still during the loop, so all 30 failures fall into the same second.
  // Each request still returns its 403: failing to save the block does not change the reply.
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(account().api("GET", "/me/player/queue").status, 403);
  }
  EXPECT_EQ(failures(), 1u);
  // One full second is enough for the next failure to be logged again.
  clock_.advance(std::chrono::seconds(1));
  EXPECT_EQ(account().api("GET", "/me/player/queue").status, 403);
  EXPECT_EQ(failures(), 2u);
  // Takes the obstacle away again; remove works because the folder is empty.
  std::filesystem::remove(data_dir() / "spotify.tmp");
}

TEST_F(AccountTest, A403NotesTheBlockReasonFromItsText) {
  const std::string premium =
      "Spotify only allows this for Premium accounts: the account that owns "
      "your developer app "
      "needs Premium.";
  const std::string user_list =
      "Your Spotify account is not on the app's user list. Add it under User "
      "Management in the "
      "developer dashboard, then sign in again.";
  const std::string other =
      "Spotify refused access (403). Usually this means the account that owns "
      "the developer app "
      "has no Premium, or your account is not on the app's user list. "
      "Quillmere keeps working "
      "without it.";
  // The reason is picked by looking for words in the body as text, without regard to case and
  // whether or not it is JSON. A body that matches neither case, or is empty, gets the general
  // text naming both usual causes.
  struct Case {
    std::string body;
    std::string reason;
  } cases[] = {
      {R"({"error":{"status":403,"message":"Premium required"}})", premium},
      {"THIS NEEDS PREMIUM", premium},
      {R"({"error":{"status":403,"message":"User not registered in the Developer Dashboard"}})",
       user_list},
      {"the user may not be registered", user_list},
      {R"({"error":{"status":403,"message":"Forbidden."}})", other},
      {"", other},
  };
  for (const auto& c : cases) {
    // Writes the file without a block, so the reason found below belongs to this case.
    fresh_sign_in();
    refresh_gives_tokens(
        [&](const HttpRequest&) { return answer_text(403, c.body); });
    ApiReply reply = account().api("GET", "/me/player/queue");
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(file()["blocked"], c.reason) << c.body;
    EXPECT_FALSE(account().usable());
  }
}

TEST_F(AccountTest, A403WithoutARefreshTokenStoresNoBlock) {
  signed_in();
  refresh_gives_tokens(
      [](const HttpRequest&) { return answer_text(403, "Premium required"); });
  // Puts a token in memory. The request below then still goes out, although the file no longer has
  // a sign-in.
  ASSERT_EQ(account().access_token(), "AT1");
  // Signed out elsewhere (another copy of the application) after the token
  // came.
  write_file({{"client_id", kClient}});
  EXPECT_EQ(account().api("GET", "/me").status, 403);
  // Noting a block means saving the file. Here that must not happen, or the file would gain a
  // refusal for a sign-in that no longer exists.
  EXPECT_EQ(file(), Json({{"client_id", kClient}}));
}

TEST_F(AccountTest, ErrorBodiesComeBackAsJsonOrAsAShortMessage) {
  // 400 two-byte letters are cut to 300 letters, so the limit counts characters and not bytes.
  std::string long_text;
  for (int i = 0; i < 400; ++i) long_text += "é";
  std::string first_300;
  for (int i = 0; i < 300; ++i) first_300 += "é";
  // An error body that is not JSON is wrapped in the same shape that Spotify uses, so callers read
  // error.message either way. Bytes that are not UTF-8 become U+FFFD, since JSON text can't hold
  // them. An empty body gives null, for errors and successes alike.
  struct Case {
    HttpResponse response;
    Json body;
  } cases[] = {
      {answer_text(502, long_text), {{"error", {{"message", first_300}}}}},
      {answer_text(500, "bad \xff gateway"),
       {{"error", {{"message", "bad \xEF\xBF\xBD gateway"}}}}},
      {answer_text(404, ""), nullptr},
      {answer_text(404,
                   R"({"error":{"status":404,"message":"No active device"}})"),
       {{"error", {{"status", 404}, {"message", "No active device"}}}}},
      {answer_text(204, ""), nullptr},
      {answer_text(200, R"({"a":1})"), {{"a", 1}}},
  };
  for (const auto& c : cases) {
    signed_in();
    refresh_gives_tokens([&](const HttpRequest&) { return c.response; });
    ApiReply reply = account().api("GET", "/x");
    EXPECT_EQ(reply.status, c.response.status);
    EXPECT_EQ(reply.body, c.body) << c.response.body;
  }
}

TEST_F(AccountTest, NoAnswerOrNoTokenIsStatusZero) {
  // Not signed in: no call at all.
  EXPECT_EQ(account().api("GET", "/me").status, 0);
  EXPECT_TRUE(http_.requests().empty());

  signed_in();
  refresh_gives_tokens([](const HttpRequest&) {
    return HttpResponse{0, "", "timed out"};
  });
  // The token was refreshed without trouble; it is the API call itself that got no answer.
  ApiReply lost = account().api("GET", "/me");
  EXPECT_EQ(lost.status, 0);
  EXPECT_TRUE(lost.body.is_null());
  // A success whose body cannot be read is no answer either.
  refresh_gives_tokens(
      [](const HttpRequest&) { return answer_text(200, "{"); });
  // This differs from an error with an unreadable body, which keeps its status. A caller that sees
  // a success status can therefore count on a readable body or an empty one.
  EXPECT_EQ(account().api("GET", "/me").status, 0);
}

TEST_F(AccountTest, ApiBuildsItsAddressHeadersAndBody) {
  signed_in();
  refresh_gives_tokens([](const HttpRequest&) { return answer_text(204, ""); });
  (void)account().api("PUT", "/me/player/play",
                      {{"q", "a b&c"}, {"device", "é"}},
                      Json{{"uris", {"spotify:track:1"}}, {"name", "Zoë"}}, 3s);
  // Filtering by the API address leaves out the token request that came before.
  auto calls = http_.requests_to(kApi);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "PUT");
  // In the query a space becomes "+", "&" becomes %26, and "é" is encoded as its two UTF-8 bytes.
  EXPECT_EQ(calls[0].url,
            std::string(kApi) + "/me/player/play?q=a+b%26c&device=%C3%A9");
  EXPECT_EQ(calls[0].headers, (std::vector<std::pair<std::string, std::string>>{
                                  {"Authorization", "Bearer AT1"},
                                  {"Content-Type", "application/json"}}));
  // The body keeps the members in the order they were given and escapes text outside ASCII.
  EXPECT_EQ(calls[0].body, R"({"uris":["spotify:track:1"],"name":"Zo\u00eb"})");
  EXPECT_EQ(calls[0].limit, 3s);
}

// --- Track items
// ------------------------------------------------------------------

TEST_F(AccountTest, DescribeTurnsTracksAndEpisodesIntoItems) {
  // The artist list has an empty name and an entry that is not an object. Both are skipped without
  // leaving a stray separator, which gives "A, B".
  Json track = {
      {"name", "Song"},
      {"uri", "spotify:track:1"},
      {"artists", {{{"name", "A"}}, {{"name", ""}}, "junk", {{"name", "B"}}}},
      {"album",
       {{"name", "Album"},
        {"images",
         {{{"url", "big"}, {"width", 640}},
          {{"url", "small"}, {"width", 64}},
          {{"url", "mid"}, {"width", 300}}}}}}};
  // The image chosen is 300 wide: 640 is larger than needed and 64 is too small.
  EXPECT_EQ(*spotify_track_item(track), Json({{"title", "Song"},
                                              {"artist", "A, B"},
                                              {"album", "Album"},
                                              {"art", "mid"},
                                              {"uri", "spotify:track:1"}}));
  // An episode has no artists or album, so the name of its show fills both. Its own image list is
  // empty, so the show's image is used, even though that has no width.
  Json episode = {{"name", "Ep"},
                  {"uri", "spotify:episode:2"},
                  {"images", Json::array()},
                  {"show", {{"name", "Show"}, {"images", {{{"url", "s"}}}}}}};
  EXPECT_EQ(*spotify_track_item(episode), Json({{"title", "Ep"},
                                                {"artist", "Show"},
                                                {"album", "Show"},
                                                {"art", "s"},
                                                {"uri", "spotify:episode:2"}}));
  // An object without any known member still gives a complete item with empty strings, so readers
  // need not test for missing members.
  EXPECT_EQ(*spotify_track_item(Json::object()), Json({{"title", ""},
                                                       {"artist", ""},
                                                       {"album", ""},
                                                       {"art", ""},
                                                       {"uri", ""}}));
  // Only objects can be items; for other JSON kinds there is no result at all.
  for (const Json& odd : {Json(nullptr), Json("x"), Json::array(), Json(3)}) {
    EXPECT_FALSE(spotify_track_item(odd)) << odd.dump();
  }
}

TEST_F(AccountTest, ArtPicksTheSmallestWideEnoughElseTheLargest) {
  // The limit is 300: among 1000, 300 and 299, the image with exactly 300 wins. If none is that
  // wide, the widest is taken. Entries without an address are skipped, and one without a width
  // loses to a width of 10. For equal widths the first wins at 300 or more and the last below it.
  struct Case {
    Json images;
    const char* url;
  } cases[] = {
      {Json::array(), ""},
      {{{{"url", ""}, {"width", 640}}, "x", {{"width", 500}}}, ""},
      {{{{"url", "a"}, {"width", 100}}, {{"url", "b"}, {"width", 200}}}, "b"},
      {{{{"url", "a"}, {"width", 1000}},
        {{"url", "b"}, {"width", 300}},
        {{"url", "c"}, {"width", 299}}},
       "b"},
      {{{{"url", "nowidth"}}, {{"url", "w"}, {"width", 10}}}, "w"},
      {{{{"url", "first"}, {"width", 10}}, {{"url", "second"}, {"width", 10}}},
       "second"},
      {{{{"url", "first"}, {"width", 400}},
        {{"url", "second"}, {"width", 400}}},
       "first"},
      {Json("not a list"), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(spotify_art(c.images), c.url) << c.images.dump();
}

// --- Next song, search, playback
// --------------------------------------------------

TEST_F(AccountTest, NextUpIsTheQueuesFirstItem) {
  // A title of nullopt means that no item is expected. An empty queue, a body of the wrong kind,
  // an empty 204 and an error all count as no next song.
  struct Case {
    HttpResponse response;
    std::optional<std::string> title;
  } cases[] = {
      {answer(200, {{"queue",
                     {{{"name", "Next"}, {"uri", "spotify:track:n"}},
                      {{"name", "Later"}}}}}),
       "Next"},
      {answer(200, {{"queue", Json::array()}}), std::nullopt},
      {answer(200, Json::array()), std::nullopt},
      {answer_text(204, ""), std::nullopt},
      {answer(401, Json::object()), std::nullopt},
  };
  for (const auto& c : cases) {
    signed_in();
    refresh_gives_tokens([&](const HttpRequest&) { return c.response; });
    auto item = account().next_up();
    EXPECT_EQ(item.has_value(), c.title.has_value()) << c.response.body;
    if (item && c.title) EXPECT_EQ((*item)["title"], *c.title);
  }
  EXPECT_EQ(http_.requests_to(kApi).back().url,
            std::string(kApi) + "/me/player/queue");
}

TEST_F(AccountTest, NextRouteAsksNothingWithoutAUsableAccount) {
  for (const Json& content : {Json::object(), Json{{"client_id", kClient},
                                                   {"refresh_token", "R"},
                                                   {"blocked", "b"}}}) {
    // One file has no sign-in, the other is signed in but blocked. Neither may lead to a request,
    // not even for a token.
    write_file(content);
    http_.on_request([](const HttpRequest&) {
      return answer(200, {{"queue", {{{"name", "x"}}}}});
    });
    EXPECT_EQ(json(route("GET", "/api/spotify/next")),
              Json({{"ok", false}, {"item", nullptr}}));
    EXPECT_TRUE(http_.requests().empty());
  }
  // Overwrites the blocked file, so the account is usable again. The route is then asked by POST,
  // which it accepts as well as GET.
  signed_in();
  refresh_gives_tokens([](const HttpRequest&) {
    return answer(200, {{"queue",
                         {{{"name", "x"},
                           {"uri", "spotify:track:x"},
                           {"artists", {{{"name", "Y"}}}}}}}});
  });
  EXPECT_EQ(json(route("POST", "/api/spotify/next")),
            Json({{"ok", true},
                  {"item",
                   {{"title", "x"},
                    {"artist", "Y"},
                    {"album", ""},
                    {"art", ""},
                    {"uri", "spotify:track:x"}}}}));
}

// Wraps the items in the shape of a search answer.
Json page_of(std::vector<Json> items) {
  return {{"tracks", {{"items", std::move(items)}}}};
}
Json track(const std::string& title, const std::string& uri,
           const std::string& artist = "Artist") {
  // The inner braces build a list holding one artist object.
  return {{"name", title}, {"uri", uri}, {"artists", {{{"name", artist}}}}};
}

TEST_F(AccountTest, SearchFetchesFivePagesAndRanksTheMerge) {
  signed_in();
  // Each page has its own trouble: the second repeats an address, has an item without one and an
  // entry that is no object; the third fails although its body holds a track; the fourth is an
  // array. The handler decides by the request alone and keeps no count, so the order in which the
  // pages are asked for does not matter.
  refresh_gives_tokens([](const HttpRequest& r) {
    auto fields = fields_of(query_of(r.url));
    // The offset is the fourth field, after q, type and limit.
    std::string offset = fields.size() > 3 ? fields[3].second : "";
    if (offset == "0")
      return answer(200, page_of({track("Intro", "spotify:track:1"),
                                  track("Straße", "spotify:track:2", "Band")}));
    if (offset == "10")
      return answer(200, page_of({track("Dupe", "spotify:track:1"),
                                  track("No uri", ""), Json("odd")}));
    if (offset == "20") {
      return answer(500, page_of({track("Failed page", "spotify:track:5")}));
    }
    if (offset == "30") return answer(200, Json::array());
    return answer(200, page_of({track("Last", "spotify:episode:9")}));
  });
  AccountSearch found = account().search("band STRASSE");
  ASSERT_EQ(found.outcome, AccountSearchOutcome::kFound) << found.message;
  std::vector<std::string> uris;
  for (const auto& item : found.items) uris.push_back(item["uri"]);
  // "Straße" comes first although it was second on its page: the artist matches "band", and
  // "STRASSE" matches the title once case is folded and "ß" read as "ss". The repeated address
  // appears once, and a failed later page does not spoil the search.
  EXPECT_EQ(uris,
            (std::vector<std::string>{"spotify:track:2", "spotify:track:1",
                                      "spotify:episode:9"}));

  auto calls = http_.requests_to("/search");
  ASSERT_EQ(calls.size(), 5u);
  // A set, because the test does not fix the order of the five calls.
  std::set<std::string> urls;
  for (const auto& c : calls) {
    urls.insert(c.url);
    EXPECT_EQ(c.limit, 8s);
  }
  for (int offset : {0, 10, 20, 30, 40}) {
    EXPECT_TRUE(
        urls.count(std::string(kApi) +
                   "/search?q=band+STRASSE&type=track&limit=10&offset=" +
                   std::to_string(offset) + "&market=from_token"))
        << offset;
  }
}

TEST_F(AccountTest, SearchIsJudgedByItsFirstPage) {
  // The other pages always succeed with a track, so the result depends on the first page alone.
  // 401 and 403 tell the caller to use other sources without a message; the rest are failures with
  // a text to show.
  struct Case {
    HttpResponse first;
    AccountSearchOutcome outcome;
    std::string message;
  } cases[] = {
      {answer(429, Json::object()), AccountSearchOutcome::kFailed,
       "Spotify search rate limit reached. Try again in a minute."},
      {answer(401, Json::object()), AccountSearchOutcome::kUseOtherSources, ""},
      {answer(403, Json::object()), AccountSearchOutcome::kUseOtherSources, ""},
      {answer(500, Json::object()), AccountSearchOutcome::kFailed,
       "Spotify search is unavailable right now."},
      {answer(404, Json::object()), AccountSearchOutcome::kFailed,
       "Spotify search is unavailable right now."},
      {{0, "", "timed out"},
       AccountSearchOutcome::kFailed,
       "Spotify search is unavailable right now."},
  };
  for (const auto& c : cases) {
    // Needed between cases because a 401 empties the token cache and a 403 stores a block.
    fresh_sign_in();
    refresh_gives_tokens([&](const HttpRequest& r) {
      // Matches the first page alone: "offset=10&" does not contain "offset=0&".
      if (r.url.find("offset=0&") != std::string::npos) return c.first;
      return answer(200, page_of({track("Other", "spotify:track:o")}));
    });
    AccountSearch result = account().search("q");
    EXPECT_EQ(result.outcome, c.outcome) << c.first.status;
    // The tracks from the other pages must not be handed out when the first page failed.
    EXPECT_TRUE(result.items.empty());
    if (!c.message.empty()) EXPECT_EQ(result.message, c.message);
  }
}

TEST_F(AccountTest, PlaySendsEachKindOfLinkItsWay) {
  // Tracks and episodes are sent as a list of addresses; albums, playlists, artists and shows are
  // sent as a context. Other kinds, web links and an empty string are refused before any request.
  struct Case {
    const char* uri;
    std::optional<Json> body;  // nothing: no call and false
  } cases[] = {
      {"spotify:track:1", Json{{"uris", {"spotify:track:1"}}}},
      {"spotify:episode:2", Json{{"uris", {"spotify:episode:2"}}}},
      {"spotify:album:3", Json{{"context_uri", "spotify:album:3"}}},
      {"spotify:playlist:4", Json{{"context_uri", "spotify:playlist:4"}}},
      {"spotify:artist:5", Json{{"context_uri", "spotify:artist:5"}}},
      {"spotify:show:6", Json{{"context_uri", "spotify:show:6"}}},
      {"spotify:user:7", std::nullopt},
      {"https://open.spotify.com/track/1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    signed_in();
    // Removes the requests of the case before, so the counts below belong to this one.
    http_.clear();
    refresh_gives_tokens(
        [](const HttpRequest&) { return answer_text(204, ""); });
    EXPECT_EQ(account().play(c.uri), c.body.has_value()) << c.uri;
    auto calls = http_.requests_to(kApi);
    if (!c.body) {
      // Looks at all requests, token requests included, so a refused link does not even cause a
      // refresh.
      EXPECT_TRUE(http_.requests().empty()) << c.uri;
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "PUT");
    EXPECT_EQ(calls[0].url, std::string(kApi) + "/me/player/play");
    EXPECT_EQ(Json::parse(calls[0].body), *c.body);
  }
}

TEST_F(AccountTest, PlayIsTrueOnlyForAcceptedStatuses) {
  for (int status : {200, 202, 204, 404, 403, 500, 0}) {
    // The 403 round stores a block; writing the file again keeps it from deciding the next round.
    signed_in();
    refresh_gives_tokens([status](const HttpRequest&) {
      return status == 0 ? HttpResponse{0, "", "down"}
                         : answer_text(status, "");
    });
    EXPECT_EQ(account().play("spotify:track:1"),
              status == 200 || status == 202 || status == 204)
        << status;
  }
  // A blocked account gets false without any request, even for a link that could be played.
  write_file(
      {{"client_id", kClient}, {"refresh_token", "R"}, {"blocked", "b"}});
  http_.clear();
  EXPECT_FALSE(account().play("spotify:track:1"));
  EXPECT_TRUE(http_.requests().empty());
}

// --- Routes
// -----------------------------------------------------------------------

TEST_F(AccountTest, RouteMethodsAndUnknownPaths) {
  // The method is judged before the path, so GET on an unknown path still says "Use POST". A slash
  // at the end makes a different path, which is why "status/" is unknown although "status" is not.
  struct Case {
    const char* method;
    const char* path;
    const char* message;
  } cases[] = {
      {"GET", "/api/spotify/client", "Use POST"},
      {"GET", "/api/spotify/connect", "Use POST"},
      {"GET", "/api/spotify/disconnect", "Use POST"},
      {"GET", "/api/spotify/other", "Use POST"},
      {"GET", "/api/spotify/", "Use POST"},
      {"POST", "/api/spotify/other", "Unknown request"},
      {"POST", "/api/spotify/status/", "Unknown request"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json(route(c.method, c.path)),
              Json({{"ok", false}, {"message", c.message}}))
        << c.method << " " << c.path;
  }
  // None of the refused requests may have created the account file.
  EXPECT_FALSE(std::filesystem::exists(file_path()));
  for (const char* method : {"GET", "POST"}) {
    EXPECT_EQ(json(route(method, "/api/spotify/status"))["ok"], true);
  }
}

TEST_F(AccountTest, BodyGuardOnTheAccountRoutes) {
  std::string at_limit = R"({"clientId":")" + std::string(kClient) + "\"}";
  // Spaces after the object keep the JSON valid while the size grows to 8191 bytes, the largest
  // accepted. One more space makes 8192, which is refused.
  at_limit += std::string(8191 - at_limit.size(), ' ');
  std::string over_limit = at_limit + " ";
  // An empty body counts as no fields and is accepted, but valid JSON that is not an object is
  // not. An Origin must agree with the Host header, and a Content-Length that is not a number is
  // refused even though the body itself is fine.
  struct Case {
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string message;  // empty: accepted
  } cases[] = {
      {at_limit, {}, ""},
      {over_limit, {}, "Invalid request size"},
      {"", {}, ""},
      {"[]", {}, "Invalid body"},
      {"\"text\"", {}, "Invalid body"},
      {"{bad", {}, "Invalid body"},
      {"{}",
       {{"Origin", "http://evil.test"}, {"Host", "127.0.0.1:38471"}},
       "Invalid origin"},
      {"{}",
       {{"Origin", "http://127.0.0.1:38471"}, {"Host", "127.0.0.1:38471"}},
       ""},
      {"{}", {{"Content-Length", "abc"}}, "Invalid request size"},
  };
  // Connect fails without a client ID, which would hide the body checks. Disconnect keeps the ID,
  // so one call serves both loops.
  ASSERT_TRUE(account().set_client_id(kClient));
  for (const char* path : {"/api/spotify/connect", "/api/spotify/disconnect"}) {
    for (const auto& c : cases) {
      Json reply = json(route("POST", path, c.body, c.headers));
      if (c.message.empty()) {
        EXPECT_EQ(reply["ok"], true) << path << " " << c.body.size();
      } else {
        EXPECT_EQ(reply, Json({{"ok", false}, {"message", c.message}}))
            << path << " " << c.body.size();
      }
    }
  }
  // The largest body still has its ID read and stored, not merely let through.
  Json saved = json(route("POST", "/api/spotify/client", at_limit));
  EXPECT_EQ(saved["clientId"], kClient);
  EXPECT_EQ(json(route("POST", "/api/spotify/client", over_limit))["message"],
            "Invalid request size");
}

TEST_F(AccountTest, ConnectOpensTheBrowserAndIgnoresAFailureToOpenIt) {
  ASSERT_TRUE(account().set_client_id(kClient));
  for (bool fail : {false, true}) {
    // The second round lets the browser fail to start. The reply must still be ok and hold the
    // address, so the sign-in can go on from there.
    runner_.fail_starts = fail;
    runner_.started.clear();
    Json reply = json(route("POST", "/api/spotify/connect"));
    ASSERT_EQ(reply["ok"], true);
    std::string url = reply["url"];
    EXPECT_EQ(url.rfind(std::string(kAccounts) +
                            "/authorize?client_id=" + kClient + "&",
                        0),
              0u)
        << url;
    // The runner records the attempt in both rounds, the failed one included.
    ASSERT_EQ(runner_.started.size(), 1u);
    // The address is one argument of its own, so no shell gets to read its "&" signs.
    EXPECT_EQ(runner_.started[0], (std::vector<std::string>{"xdg-open", url}));
  }
}

TEST(SpotifyAddresses, EnvironmentReplacesTheStandardAddresses) {
  ::unsetenv("QUILLMERE_SPOTIFY_ACCOUNTS");
  ::unsetenv("QUILLMERE_SPOTIFY_API");
  // Both variables were removed just before, so values set in the surrounding environment can't
  // change this result.
  SpotifyAddresses standard = spotify_addresses_from_environment();
  EXPECT_EQ(standard.accounts, "https://accounts.spotify.com");
  EXPECT_EQ(standard.api, "https://api.spotify.com/v1");
  ::setenv("QUILLMERE_SPOTIFY_ACCOUNTS", "http://127.0.0.1:9/", 1);
  ::setenv("QUILLMERE_SPOTIFY_API", "http://127.0.0.1:9/v1", 1);
  SpotifyAddresses local = spotify_addresses_from_environment();
  // The slash at the end is dropped, because the paths added to the address begin with one. The
  // API address had none and stays as it was.
  EXPECT_EQ(local.accounts, "http://127.0.0.1:9");
  EXPECT_EQ(local.api, "http://127.0.0.1:9/v1");
  ::unsetenv("QUILLMERE_SPOTIFY_ACCOUNTS");
  ::unsetenv("QUILLMERE_SPOTIFY_API");
}

}  // namespace
}  // namespace quillmere::testing
