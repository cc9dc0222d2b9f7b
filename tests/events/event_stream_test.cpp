// The change stream end to end: the real server on a free port reading the
// player over its own bus connection, fake-spotify on a private session bus
// (see on_private_bus.sh), real playerctl for the page's orders, and raw
// sockets as the stream's clients.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_spotify_process.h"
#include "patience.h"
#include "service_fixture.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Registered before main runs and owned by GoogleTest from then on.
const auto* const kPrivateBus =
    ::testing::AddGlobalTestEnvironment(new PrivateBus);

// Long enough for a loaded two-core machine; every wait ends as soon as
// what it waits for has happened.
constexpr auto kPatience = patience(10s);

// True for a change event with `word` as a whole word in its data. "event: change" with "data:
// track position" names "position" but not "pos". The two lines may come in either order, and an
// event of another type never counts.
bool names_word(const std::string& event, const std::string& word) {
  std::istringstream lines(event);
  std::string line;
  bool change = false;
  bool named = false;
  while (std::getline(lines, line)) {
    if (line == "event: change") change = true;
    if (!line.starts_with("data: ")) continue;
    // Six is the length of "data: ", so the words start right after the space.
    std::istringstream words(line.substr(6));
    std::string w;
    while (words >> w) named = named || w == word;
  }
  return change && named;
}

// One client of /api/events over its own socket.
class StreamClient {
 public:
  // A failed connect leaves fd_ at -1. read_more() then returns false at once, so later waits fail
  // quickly instead of running to their deadline.
  explicit StreamClient(uint16_t port, Headers headers = {})
      : fd_(connect_loopback(port)) {
    if (fd_ < 0) {
      ADD_FAILURE() << "cannot connect to port " << port;
      return;
    }
    std::string request = "GET /api/events HTTP/1.1\r\n";
    // A test may bring its own Host to pose as another site. The usual one is added only when it
    // has not, so the request never carries two.
    bool has_host = false;
    for (const auto& [name, value] : headers) {
      has_host = has_host || name == "Host";
      request += name + ": " + value + "\r\n";
    }
    if (!has_host)
      request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    request += "Accept: text/event-stream\r\n\r\n";
    // MSG_NOSIGNAL turns a connection already closed by the server into an error here; without it
    // SIGPIPE would end the whole test program. A short send is also a failure, since the rest is
    // not sent.
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      ADD_FAILURE() << "cannot send the request";
    }
  }
  ~StreamClient() { close(); }
  // Not copyable, because two copies would close the same descriptor.
  StreamClient(const StreamClient&) = delete;
  StreamClient& operator=(const StreamClient&) = delete;

  // The reply head, once it has arrived.
  RawReply head() {
    auto deadline = SteadyTime::now() + kPatience;
    while (buffer_.find("\r\n\r\n") == std::string::npos) {
      if (!read_more(deadline)) break;
    }
    // Parsed even when the wait ran out, so that the caller can still describe what did arrive.
    RawReply reply = parse_reply(buffer_);
    size_t end = buffer_.find("\r\n\r\n");
    // Moves past the blank line that ends the head. Events that came in the same read stay in
    // buffer_ for the next wait.
    if (end != std::string::npos) seen_ = end + 4;
    return reply;
  }

  // Waits for a change event whose data names `word`; events before it are
  // passed over.
  ::testing::AssertionResult notice_naming(const std::string& word) {
    auto deadline = SteadyTime::now() + kPatience;
    for (;;) {
      // A blank line ends an event, so one that has half arrived stays in the buffer until the
      // rest comes. The buffer is searched before the socket is read, because one read may bring
      // several events.
      size_t end = buffer_.find("\n\n", seen_);
      if (end != std::string::npos) {
        std::string event = buffer_.substr(seen_, end - seen_);
        // Moved on even if the event turns out not to match, so each event is examined once and a
        // later call looks for a newer one.
        seen_ = end + 2;
        if (names_word(event, word)) return ::testing::AssertionSuccess();
        continue;
      }
      if (!read_more(deadline)) {
        return ::testing::AssertionFailure()
               << "no change event naming \"" << word << "\"; the stream "
               << (eof_ ? "ended" : "stayed silent")
               << " after: " << buffer_.substr(0, 2000);
      }
    }
  }

  // Waits for `text` to arrive after everything seen so far.
  ::testing::AssertionResult text(const std::string& text) {
    auto deadline = SteadyTime::now() + kPatience;
    for (;;) {
      size_t at = buffer_.find(text, seen_);
      if (at != std::string::npos) {
        // The match is used up: a second call with the same text needs it to arrive again.
        seen_ = at + text.size();
        return ::testing::AssertionSuccess();
      }
      if (!read_more(deadline)) {
        return ::testing::AssertionFailure()
               << "no \"" << text << "\" in: " << buffer_.substr(0, 2000);
      }
    }
  }

  // Waits until the server ends the stream.
  ::testing::AssertionResult closed_by_server() {
    auto deadline = SteadyTime::now() + kPatience;
    while (!eof_) {
      // read_more() returns false both when time runs out and when the stream ends; eof_ tells the
      // two apart. At the end of the stream the loop finishes and the wait succeeds.
      if (!read_more(deadline) && !eof_) {
        return ::testing::AssertionFailure()
               << "the stream is still open after: " << buffer_.substr(0, 2000);
      }
    }
    return ::testing::AssertionSuccess();
  }

  // A second call does nothing, which lets a test close early and the destructor close again.
  // Without the -1, that second close could hit a descriptor reused by another client.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  // Reads what arrives before `deadline`; false at its end, or the stream's.
  bool read_more(SteadyTime::time_point deadline) {
    if (fd_ < 0 || eof_) return false;
    for (;;) {
      // Worked out again in each round, so interrupted polls do not stretch the deadline. The
      // check below also keeps a negative timeout from poll, which would wait without limit.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - SteadyTime::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      // Zero is an orderly close; an error such as a reset is taken as the end of the stream as
      // well.
      if (n <= 0) {
        eof_ = true;
        return false;
      }
      buffer_.append(buf, static_cast<size_t>(n));
      return true;
    }
  }

  int fd_ = -1;
  std::string buffer_;
  // Index in buffer_ of the first byte no wait has passed over. It only grows, and the buffer is
  // never trimmed, so failure messages can show the stream from its start.
  size_t seen_ = 0;
  bool eof_ = false;
};

class EventStream : public ServiceFixture {
 protected:
  void SetUp() override {
    // The choice has to be made before the base SetUp; a test that changes it later needs
    // restart_service(), as UnavailableWithoutABusOrWhenTurnedOff does.
    use_player_bus(PlayerBusUse::kSession);
    ServiceFixture::SetUp();
  }

  // Waits for the head, so a change made after the return happens with the stream already
  // answered. It uses EXPECT because ASSERT cannot be used in a function that returns a value.
  std::unique_ptr<StreamClient> open_stream(Headers headers = {}) {
    auto client = std::make_unique<StreamClient>(port(), std::move(headers));
    RawReply head = client->head();
    EXPECT_EQ(head.status, 200) << head.describe();
    return client;
  }

  // Waits until the service reads the fake player: from then on it knows
  // the player's name and announces its changes.
  ::testing::AssertionResult player_seen() {
    auto deadline = SteadyTime::now() + kPatience;
    std::string last;
    while (SteadyTime::now() < deadline) {
      // Asks through the page's own route, so success means that the service itself has read the
      // player, not merely that the player has started.
      RawReply reply = get("/api/state");
      if (reply.body.find("\"running\":true") != std::string::npos) {
        return ::testing::AssertionSuccess();
      }
      last = reply.describe();
      std::this_thread::sleep_for(50ms);
    }
    return ::testing::AssertionFailure() << "the player never showed: " << last;
  }

  // Waits until the server holds `count` streams.
  ::testing::AssertionResult streams_open(size_t count) {
    auto deadline = SteadyTime::now() + kPatience;
    // The server notices arrivals and departures in its own time, so the count is polled rather
    // than read once.
    while (open_streams() != count && SteadyTime::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    if (open_streams() == count) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << open_streams() << " streams open, not " << count;
  }
};

// A jump made in Spotify itself (its own slider), which it announces with
// Seeked.
void jump_in_spotify(FakeSpotifyProcess& fake, const std::string& us) {
  // "x" is the D-Bus type for a signed 64-bit integer, and the value is in microseconds:
  // "60000000" is 60 seconds.
  RunOutput out = fake.call("Jump", "x", {us});
  ASSERT_TRUE(out.ok) << out.output;
}

TEST_F(EventStream, HeadSaysEventStreamAndNoCaching) {
  StreamClient client(port());
  RawReply head = client.head();
  EXPECT_EQ(head.status, 200) << head.describe();
  EXPECT_EQ(head.header("Content-Type"), "text/event-stream")
      << head.describe();
  EXPECT_EQ(head.header("Cache-Control"), "no-cache") << head.describe();
  // header() gives an empty string here, so no length was sent: a stream that stays open cannot
  // state one.
  EXPECT_EQ(head.header("Content-Length"), "") << head.describe();
  EXPECT_TRUE(streams_open(1));
}

// `fake_args` sets the state the player starts in, `change` acts on it, and `word` is what the
// notice must name. `change` takes an EventStream because PlayerChange is not yet declared here.
struct ChangeCase {
  const char* name;
  std::vector<std::string> fake_args;
  // What makes the change: an order through the page's routes, or one made
  // in Spotify itself.
  std::function<void(EventStream&, FakeSpotifyProcess&)> change;
  const char* word;
};

// GoogleTest finds this by argument type and prints the name in its messages; without it, it would
// fall back to dumping the bytes of the struct.
void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class PlayerChange : public EventStream,
                     public ::testing::WithParamInterface<ChangeCase> {
 public:
  // Public, so that the lambdas in the case list can call it from outside the class. A 200 alone
  // is not enough: the body must also say the order was carried out.
  void order(const std::string& target) {
    RawReply reply = post(target);
    ASSERT_EQ(reply.status, 200) << reply.describe();
    ASSERT_NE(reply.body.find("\"ok\":true"), std::string::npos)
        << reply.describe();
  }
};

TEST_P(PlayerChange, BecomesANotice) {
  const ChangeCase& c = GetParam();
  FakeSpotifyProcess fake(c.fake_args);
  ASSERT_TRUE(fake.running());
  // The service must know the player before the change, and the stream must be open before it too;
  // otherwise the notice could go out with nobody listening.
  ASSERT_TRUE(player_seen());
  auto stream = open_stream();
  c.change(*this, fake);
  EXPECT_TRUE(stream->notice_naming(c.word));
}

INSTANTIATE_TEST_SUITE_P(
    Spotify, PlayerChange,
    ::testing::Values(ChangeCase{"Play",
                                 {"--paused"},
                                 [](EventStream& t, FakeSpotifyProcess&) {
                                   // The downcast holds because BecomesANotice, the one test that
                                   // calls these lambdas, passes itself, and it is a PlayerChange.
                                   static_cast<PlayerChange&>(t).order(
                                       "/api/control?cmd=playpause");
                                 },
                                 "status"},
                      ChangeCase{"Pause",
                                 {},
                                 [](EventStream& t, FakeSpotifyProcess&) {
                                   // The same order as in Play, but the fake starts without
                                   // --paused, so here playpause goes from playing to paused.
                                   static_cast<PlayerChange&>(t).order(
                                       "/api/control?cmd=playpause");
                                 },
                                 "status"},
                      ChangeCase{"NextTrack",
                                 {"--paused"},
                                 [](EventStream& t, FakeSpotifyProcess&) {
                                   static_cast<PlayerChange&>(t).order(
                                       "/api/control?cmd=next");
                                 },
                                 "track"},
                      ChangeCase{"SeekFromThePage",
                                 {"--paused"},
                                 [](EventStream& t, FakeSpotifyProcess&) {
                                   static_cast<PlayerChange&>(t).order(
                                       "/api/seek?seconds=30");
                                 },
                                 "position"},
                      ChangeCase{"JumpInSpotify",
                                 {"--paused"},
                                 [](EventStream&, FakeSpotifyProcess& fake) {
                                   jump_in_spotify(fake, "60000000");
                                 },
                                 "position"},
                      ChangeCase{"SpotifyQuits",
                                 {"--paused"},
                                 [](EventStream&, FakeSpotifyProcess& fake) {
                                   // The player leaves the bus without any order from the page, so
                                   // the service has to notice the loss by itself.
                                   RunOutput out = fake.call("Vanish");
                                   ASSERT_TRUE(out.ok) << out.output;
                                 },
                                 "player"}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) {
      // Becomes the end of the test's name, as in Spotify/PlayerChange.BecomesANotice/Play, so the
      // names must be unique and made of letters, digits or underscores.
      return std::string(info.param.name);
    });

// Each refusal differs from a good request in one point, so the status can be put down to that
// point. The two streams at the end show that the page's own requests still pass.
TEST_F(EventStream, RefusesForeignHostsOriginsAndPosts) {
  const std::string own = "127.0.0.1:" + std::to_string(port());
  struct Case {
    const char* what;
    std::string method;
    Headers headers;
    int status;
  };
  const Case cases[] = {
      {"another host name",
       "GET",
       {{"Host", "evil.example:" + own.substr(10)}},
       403},
      {"another site's page", "GET", {{"Origin", "http://evil.example"}}, 403},
      {"an opaque origin", "GET", {{"Origin", "null"}}, 403},
      {"our address over https", "GET", {{"Origin", "https://" + own}}, 403},
      {"a POST", "POST", {}, 405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawReply reply = http(port(), c.method, "/api/events", c.headers);
    EXPECT_EQ(reply.status, c.status) << reply.describe();
    EXPECT_NE(reply.header("Content-Type"), "text/event-stream")
        << reply.describe();
  }
  // A refused request must not take up one of the limited stream slots.
  EXPECT_EQ(open_streams(), 0u);
  // Our own page, with or without its Origin, is served.
  auto same_origin = open_stream({{"Origin", "http://" + own}});
  auto no_origin = open_stream();
  EXPECT_TRUE(streams_open(2));
}

TEST_F(EventStream, FifthStreamClosesTheOldest) {
  FakeSpotifyProcess fake({"--paused"});
  ASSERT_TRUE(fake.running());
  ASSERT_TRUE(player_seen());
  std::vector<std::unique_ptr<StreamClient>> streams;
  // Each stream is open before the next is asked for, so streams[0] is certain to be the oldest.
  for (int i = 0; i < 5; ++i) streams.push_back(open_stream());
  EXPECT_TRUE(streams[0]->closed_by_server());
  // Four is the limit. The newcomer was let in, and one stream made way for it.
  EXPECT_TRUE(streams_open(4));
  jump_in_spotify(fake, "45000000");
  // Starts at 1, because stream 0 has been closed. The four others must each hear the same jump.
  for (size_t i = 1; i < streams.size(); ++i) {
    SCOPED_TRACE("stream " + std::to_string(i));
    EXPECT_TRUE(streams[i]->notice_naming("position"));
  }
}

TEST_F(EventStream, ClientThatLeavesFreesItsSlot) {
  FakeSpotifyProcess fake({"--paused"});
  ASSERT_TRUE(fake.running());
  ASSERT_TRUE(player_seen());
  std::vector<std::unique_ptr<StreamClient>> streams;
  for (int i = 0; i < 4; ++i) streams.push_back(open_stream());
  ASSERT_TRUE(streams_open(4));
  // Closed from the client's side with no change on the way, so the server has to notice the
  // departure without an event to send.
  streams[1]->close();
  ASSERT_TRUE(streams_open(3));
  // Opened only after the count has fallen to three, so it fits within the limit and nothing has
  // to be closed for it.
  streams[1] = open_stream();
  ASSERT_TRUE(streams_open(4));
  // Nobody was closed to make room: the oldest still hears the next change.
  jump_in_spotify(fake, "45000000");
  for (size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE("stream " + std::to_string(i));
    EXPECT_TRUE(streams[i]->notice_naming("position"));
  }
}

TEST_F(EventStream, ClosingTheServerEndsEveryStream) {
  auto first = open_stream();
  auto second = open_stream();
  ASSERT_TRUE(streams_open(2));
  // Both clients are still connected and idle, so the end they see next can only come from the
  // server.
  close_server();
  EXPECT_TRUE(first->closed_by_server());
  EXPECT_TRUE(second->closed_by_server());
  EXPECT_EQ(open_streams(), 0u);
}

class QuickComments : public EventStream {
 protected:
  void SetUp() override {
    StreamRules rules;
    // Short, so that two comments arrive well within the wait.
    rules.comment_interval = 50ms;
    use_stream_rules(rules);
    // Called last, because the rules have to be in place before the fixture is set up.
    EventStream::SetUp();
  }
};

TEST_F(QuickComments, SilentStreamCarriesCommentLines) {
  // No fake player is started, so there is no player change to fill the stream.
  auto stream = open_stream();
  // A comment line, then another one: they keep coming while nothing changes.
  EXPECT_TRUE(stream->text(":\n"));
  EXPECT_TRUE(stream->text(":\n"));
}

// Both causes must look the same to the page: a plain 404 and no stream held.
TEST_F(EventStream, UnavailableWithoutABusOrWhenTurnedOff) {
  struct Case {
    const char* what;
    PlayerBusUse bus;
    ChangeStream stream;
  };
  const Case cases[] = {
      {"no bus connection", PlayerBusUse::kNone, ChangeStream::kOn},
      {"turned off", PlayerBusUse::kSession, ChangeStream::kOff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both settings are given for each case, so nothing is left over from the one before, and the
    // restart makes the service run with them.
    use_player_bus(c.bus);
    use_change_stream(c.stream);
    restart_service();
    RawReply reply = get("/api/events");
    EXPECT_EQ(reply.status, 404) << reply.describe();
    EXPECT_EQ(open_streams(), 0u);
  }
}

}  // namespace
}  // namespace quillmere::testing
