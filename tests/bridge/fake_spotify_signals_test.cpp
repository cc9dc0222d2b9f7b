// fake-spotify announces what the Spotify app announces, heard on a private
// session bus (see on_private_bus.sh) by a plain sd-bus listener: the play
// state and the song in PropertiesChanged, every jump as Seeked with the new
// position, and never the position in PropertiesChanged (it moves on its own,
// and Spotify does not announce it).
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_spotify_process.h"
#include "patience.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

const auto* const kPrivateBus =
    ::testing::AddGlobalTestEnvironment(new PrivateBus);

// One signal from the player's object.
struct Heard {
  std::string member;                       // PropertiesChanged or Seeked
  std::vector<std::string> properties;      // changed or invalidated
  std::optional<std::int64_t> position_us;  // Seeked's argument
};

// A connection of its own that records every signal of the MPRIS object.
class Listener {
 public:
  Listener() {
    sd_bus* raw = nullptr;
    if (sd_bus_open_user(&raw) < 0) {
      ADD_FAILURE() << "no session bus";
      return;
    }
    bus_.reset(raw);
    int r = sd_bus_add_match(bus_.get(), nullptr,
                             "type='signal',path='/org/mpris/MediaPlayer2'",
                             &Listener::on_signal, this);
    if (r < 0) ADD_FAILURE() << "cannot listen: " << r;
  }

  // Everything heard since the last call. A call to the fake first: the bus
  // keeps one sender's messages in order, so every signal it sent before
  // answering has arrived by then.
  std::vector<Heard> take() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(
        bus_.get(), "com.quillmere.FakeSpotify", "/com/quillmere/FakeSpotify",
        "com.quillmere.FakeSpotify", "Ping", &error, &reply, "");
    if (r < 0) {
      ADD_FAILURE() << "Ping failed: "
                    << (error.message ? error.message : "no reason");
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    while (sd_bus_process(bus_.get(), nullptr) > 0) {
    }
    return std::exchange(heard_, {});
  }

 private:
  struct Unref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
  };

  static int on_signal(sd_bus_message* m, void* self, sd_bus_error*) {
    Heard heard;
    heard.member = sd_bus_message_get_member(m);
    if (heard.member == "Seeked") {
      std::int64_t us = 0;
      if (sd_bus_message_read_basic(m, 'x', &us) > 0) heard.position_us = us;
    } else if (heard.member == "PropertiesChanged") {
      const char* interface = nullptr;
      (void)sd_bus_message_read_basic(m, 's', &interface);
      if (sd_bus_message_enter_container(m, 'a', "{sv}") > 0) {
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
          const char* name = nullptr;
          (void)sd_bus_message_read_basic(m, 's', &name);
          heard.properties.emplace_back(name ? name : "");
          (void)sd_bus_message_skip(m, "v");
          (void)sd_bus_message_exit_container(m);
        }
        (void)sd_bus_message_exit_container(m);
      }
      if (sd_bus_message_enter_container(m, 'a', "s") > 0) {
        const char* name = nullptr;
        while (sd_bus_message_read_basic(m, 's', &name) > 0) {
          heard.properties.emplace_back(name);
        }
      }
    }
    static_cast<Listener*>(self)->heard_.push_back(std::move(heard));
    return 0;
  }

  std::unique_ptr<sd_bus, Unref> bus_;
  std::vector<Heard> heard_;
};

std::string describe(const std::vector<Heard>& heard) {
  std::string out;
  for (const auto& h : heard) {
    out += h.member;
    for (const auto& p : h.properties) out += " " + p;
    if (h.position_us) out += " " + std::to_string(*h.position_us);
    out += "; ";
  }
  return out.empty() ? "nothing" : out;
}

RunOutput mpris(const std::vector<std::string>& call) {
  std::vector<std::string> args = {"busctl",
                                   "--user",
                                   "call",
                                   "org.mpris.MediaPlayer2.spotify",
                                   "/org/mpris/MediaPlayer2",
                                   "org.mpris.MediaPlayer2.Player"};
  args.insert(args.end(), call.begin(), call.end());
  PosixCommandRunner runner;
  return runner.run(args, patience(5000ms));
}

std::int64_t wall_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// When the player says it last announced a change (wall clock, µs); -1
// when it does not answer.
std::int64_t last_signal_at(FakeSpotifyProcess& fake) {
  RunOutput out = fake.call("LastSignalAt");
  if (!out.ok) return -1;
  Json reply = Json::parse(out.output, nullptr, false);
  if (!reply.is_object() || !reply["data"].is_array() || reply["data"].empty())
    return -1;
  return reply["data"][0].get<std::int64_t>();
}

TEST(FakeSpotifySignals, AnnouncesWhatSpotifyAnnounces) {
  FakeSpotifyProcess fake({"--paused"});
  ASSERT_TRUE(fake.running());
  Listener listener;
  const std::string first_track = fake.describe()["trackid"].get<std::string>();

  struct Case {
    const char* what;
    std::function<RunOutput()> act;
    // What must be heard: a Seeked with this position, or a
    // PropertiesChanged naming this property.
    std::optional<std::int64_t> seeked_us;
    const char* property;
  };
  const Case cases[] = {
      {"Seek forward 30 s",
       [] {
         return mpris({"Seek", "x", "30000000"});
       },
       30'000'000, nullptr},
      {"SetPosition to 45 s",
       [&] {
         return mpris({"SetPosition", "ox", first_track, "45000000"});
       },
       45'000'000, nullptr},
      {"a jump made in Spotify to 60 s",
       [&] { return fake.call("Jump", "x", {"60000000"}); }, 60'000'000,
       nullptr},
      {"Previous past the first seconds restarts the song",
       [] { return mpris({"Previous"}); }, 0, nullptr},
      {"Play", [] { return mpris({"Play"}); }, std::nullopt, "PlaybackStatus"},
      {"Pause", [] { return mpris({"Pause"}); }, std::nullopt,
       "PlaybackStatus"},
      {"Next", [] { return mpris({"Next"}); }, std::nullopt, "Metadata"},
  };
  (void)listener.take();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int64_t before = wall_us();
    RunOutput out = c.act();
    ASSERT_TRUE(out.ok) << out.output;
    // The benchmark times from the moment the change went out.
    const std::int64_t said = last_signal_at(fake);
    EXPECT_GE(said, before);
    EXPECT_LE(said, wall_us());
    std::vector<Heard> heard = listener.take();
    bool found = false;
    for (const auto& h : heard) {
      if (c.seeked_us && h.member == "Seeked") {
        found = found || h.position_us == c.seeked_us;
      }
      if (c.property && h.member == "PropertiesChanged") {
        for (const auto& p : h.properties) found = found || p == c.property;
      }
      for (const auto& p : h.properties) {
        EXPECT_NE(p, "Position") << "heard: " << describe(heard);
      }
    }
    EXPECT_TRUE(found) << "heard: " << describe(heard);
    // A jump is announced once, by Seeked alone.
    if (c.seeked_us) {
      EXPECT_EQ(heard.size(), 1u) << "heard: " << describe(heard);
    }
  }
}

TEST(FakeSpotifySignals, NothingIsAnnouncedWhileNothingChanges) {
  FakeSpotifyProcess fake({"--paused"});
  ASSERT_TRUE(fake.running());
  Listener listener;
  (void)listener.take();
  const std::int64_t said = last_signal_at(fake);
  // Pause on a paused player, and a look at it, change nothing.
  ASSERT_TRUE(mpris({"Pause"}).ok);
  (void)fake.describe();
  std::vector<Heard> heard = listener.take();
  EXPECT_TRUE(heard.empty()) << "heard: " << describe(heard);
  EXPECT_EQ(last_signal_at(fake), said);
}

}  // namespace
}  // namespace quillmere::testing
