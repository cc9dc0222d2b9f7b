// The player link the window's tray and notifications follow: the real
// service reading fake-spotify over its own bus connection on a private
// session bus (see on_private_bus.sh), with real playerctl for the orders.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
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

const auto* const kPrivateBus =
    ::testing::AddGlobalTestEnvironment(new PrivateBus);

constexpr auto kPatience = patience(10s);

// What the link hands over, as it arrives on the service's threads.
class Heard {
 public:
  PlayerLink::SnapshotCallback snapshots() {
    return [this](std::string snapshot) {
      std::lock_guard lock(mutex_);
      snapshots_.push_back(std::move(snapshot));
      arrived_.notify_all();
    };
  }
  PlayerLink::CommandCallback answers() {
    return [this](std::string failure) {
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(failure));
      arrived_.notify_all();
    };
  }

  // Waits for a snapshot, after those already passed over, whose title is
  // `title`.
  ::testing::AssertionResult snapshot_titled(const std::string& title) {
    std::unique_lock lock(mutex_);
    bool found = arrived_.wait_for(lock, kPatience, [&] {
      for (; seen_ < snapshots_.size(); ++seen_) {
        if (title_of(snapshots_[seen_]) == title) return true;
      }
      return false;
    });
    if (found) return ::testing::AssertionSuccess();
    auto failed = ::testing::AssertionFailure();
    failed << "no snapshot titled \"" << title << "\" among:";
    for (const auto& s : snapshots_) failed << "\n  " << s;
    return failed;
  }
  // The nth command's answer, once it has come.
  std::optional<std::string> answer(
      size_t n, std::chrono::milliseconds wait = kPatience) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, wait, [&] { return answers_.size() > n; })) {
      return std::nullopt;
    }
    return answers_[n];
  }
  size_t snapshot_count() {
    std::lock_guard lock(mutex_);
    return snapshots_.size();
  }
  std::string first_snapshot() {
    std::lock_guard lock(mutex_);
    return snapshots_.empty() ? "" : snapshots_.front();
  }

 private:
  static std::string title_of(const std::string& snapshot) {
    Json state = Json::parse(snapshot, nullptr, false);
    if (!state.is_object() || !state["title"].is_string()) return {};
    return state["title"].get<std::string>();
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> snapshots_;
  size_t seen_ = 0;
  std::vector<std::string> answers_;
};

class PlayerLinkTest : public ServiceFixture {
 protected:
  void SetUp() override {
    use_player_bus(PlayerBusUse::kSession);
    ServiceFixture::SetUp();
  }
  void TearDown() override {
    link().leave();
    ServiceFixture::TearDown();
  }
  PlayerLink& link() { return service().player_link(); }

  // The orders fake-spotify took, each as "<method> <sender's program>".
  static std::vector<std::string> callers(FakeSpotifyProcess& fake) {
    RunOutput out = fake.call("CommandCallers");
    EXPECT_TRUE(out.ok) << out.output;
    // busctl answers in JSON: {"type":"s","data":["Next playerctl\n..."]}
    Json answer = Json::parse(out.output, nullptr, false);
    if (!answer.is_object() || !answer["data"][0].is_string()) return {};
    std::string text = answer["data"][0].get<std::string>();
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  void page_order(const std::string& target) {
    RawReply reply = post(target);
    ASSERT_EQ(reply.status, 200) << reply.describe();
    ASSERT_NE(reply.body.find("\"ok\":true"), std::string::npos)
        << reply.describe();
  }

  Heard heard_;
};

TEST_F(PlayerLinkTest, GivesTheSnapshotAsThePageGetsItThenOneAfterEachChange) {
  FakeSpotifyProcess fake({"--paused"});
  ASSERT_TRUE(fake.running());
  link().follow(heard_.snapshots());
  ASSERT_TRUE(heard_.snapshot_titled("Harbour Lights"));
  // The page's own reading has the same members in the same order.
  Json ours = Json::parse(heard_.first_snapshot());
  Json page = json_of(get("/api/state"));
  std::vector<std::string> our_keys, page_keys;
  for (const auto& [key, value] : ours.items()) our_keys.push_back(key);
  for (const auto& [key, value] : page.items()) page_keys.push_back(key);
  EXPECT_EQ(our_keys, page_keys);
  page_order("/api/control?cmd=next");
  EXPECT_TRUE(heard_.snapshot_titled("Paper Comets"));
  RunOutput jumped =
      fake.call("LoadTracks", "s", {R"([{"title":"Red","artist":"Ann"}])"});
  ASSERT_TRUE(jumped.ok) << jumped.output;
  EXPECT_TRUE(heard_.snapshot_titled("Red"));
}

TEST_F(PlayerLinkTest, HearsChangesWithThePagesStreamTurnedOff) {
  use_change_stream(ChangeStream::kOff);
  restart_service();
  EXPECT_EQ(get("/api/events").status, 404);
  FakeSpotifyProcess fake({"--paused"});
  ASSERT_TRUE(fake.running());
  link().follow(heard_.snapshots());
  ASSERT_TRUE(heard_.snapshot_titled("Harbour Lights"));
  page_order("/api/control?cmd=next");
  EXPECT_TRUE(heard_.snapshot_titled("Paper Comets"));
}

TEST_F(PlayerLinkTest, CommandsReachThePlayerAsThePagesDo) {
  FakeSpotifyProcess fake({"--paused"});
  ASSERT_TRUE(fake.running());
  link().follow(heard_.snapshots());
  ASSERT_TRUE(heard_.snapshot_titled("Harbour Lights"));
  link().command("next", heard_.answers());
  EXPECT_EQ(heard_.answer(0), std::optional<std::string>(""));
  EXPECT_TRUE(heard_.snapshot_titled("Paper Comets"));
  page_order("/api/control?cmd=next");
  EXPECT_TRUE(heard_.snapshot_titled("Northbound Train"));
  // One way in for both: playerctl, as the bridge runs it.
  EXPECT_EQ(callers(fake),
            (std::vector<std::string>{"Next playerctl", "Next playerctl"}));

  struct Case {
    const char* cmd;
    std::function<void()> before;
    const char* failure;  // the page's message for the same order
  };
  const Case cases[] = {
      {"stop", [] {}, "Unknown command"},
      {"playpause", [&fake] { ASSERT_TRUE(fake.call("Vanish").ok); },
       "Spotify is not connected. Open Spotify to reconnect."},
  };
  size_t n = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    c.before();
    link().command(c.cmd, heard_.answers());
    EXPECT_EQ(heard_.answer(n++), std::optional<std::string>(c.failure));
    RawReply page = post(std::string("/api/control?cmd=") + c.cmd);
    EXPECT_NE(page.body.find(c.failure), std::string::npos) << page.describe();
  }
}

TEST_F(PlayerLinkTest, APlayerThatNeverAnswersHoldsUpNoSnapshotAndNoAsker) {
  FakeSpotifyProcess fake({"--paused"});
  ASSERT_TRUE(fake.running());
  link().follow(heard_.snapshots());
  ASSERT_TRUE(heard_.snapshot_titled("Harbour Lights"));
  ASSERT_TRUE(fake.call("SetCommandsHang", "b", {"true"}).ok);
  const auto asked = SteadyTime::now();
  link().command("playpause", heard_.answers());
  // Handed over, not run on the asker's thread (the order takes 3 s).
  EXPECT_LT(SteadyTime::now() - asked, 1s);
  // Changes made meanwhile in Spotify itself still arrive.
  ASSERT_TRUE(
      fake.call("LoadTracks", "s", {R"([{"title":"Blue","artist":"Bea"}])"})
          .ok);
  EXPECT_TRUE(heard_.snapshot_titled("Blue"));
  EXPECT_EQ(heard_.answer(0),
            std::optional<std::string>("Spotify control failed"));
  // The player's own limit, whatever the machine: playerctl was given 3 s.
  EXPECT_GE(SteadyTime::now() - asked, 3s);
}

TEST_F(PlayerLinkTest, NothingArrivesOnceLeft) {
  FakeSpotifyProcess fake({"--paused"});
  ASSERT_TRUE(fake.running());
  link().follow(heard_.snapshots());
  ASSERT_TRUE(heard_.snapshot_titled("Harbour Lights"));
  link().command("next", heard_.answers());
  link().leave();
  const size_t before = heard_.snapshot_count();
  // The command went through; the page sees its change.
  auto deadline = SteadyTime::now() + kPatience;
  while (json_of(get("/api/state"))["title"] != "Paper Comets" &&
         SteadyTime::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(json_of(get("/api/state"))["title"], "Paper Comets");
  // Time for a reading and an answer that would have come.
  std::this_thread::sleep_for(patience(500ms));
  EXPECT_EQ(heard_.snapshot_count(), before);
  EXPECT_FALSE(heard_.answer(0, 0ms).has_value());
}

}  // namespace
}  // namespace quillmere::testing
