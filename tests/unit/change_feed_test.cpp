// The change feed's readers: each hears every change, whatever the others do.
#include "change_feed.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quillmere {
namespace {

using Names = std::vector<std::string>;

std::unique_ptr<ChangeReader> reader_of(ChangeFeed& feed) {
  auto reader = feed.reader();
  EXPECT_TRUE(reader.ok()) << (reader.ok() ? "" : reader.error());
  return reader.ok() ? std::move(reader).value() : nullptr;
}

bool woken(const ChangeReader& reader) {
  pollfd p{reader.wake_fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(ChangeFeed, EveryReaderHearsEveryChange) {
  auto feed = ChangeFeed::create();
  auto page = reader_of(*feed);
  auto tray = reader_of(*feed);
  ASSERT_TRUE(page && tray);
  feed->publish("track");
  feed->publish("status");
  feed->publish("track");
  EXPECT_TRUE(woken(*page));
  EXPECT_TRUE(woken(*tray));
  // The first to read takes its own share only.
  EXPECT_EQ(page->take(), (Names{"status", "track"}));
  EXPECT_FALSE(woken(*page));
  EXPECT_TRUE(woken(*tray));
  EXPECT_EQ(tray->take(), (Names{"status", "track"}));
  EXPECT_FALSE(woken(*tray));
  EXPECT_EQ(page->take(), Names{});
}

TEST(ChangeFeed, AReaderHearsWhatComesAfterItJoined) {
  auto feed = ChangeFeed::create();
  auto first = reader_of(*feed);
  feed->publish("volume");
  auto later = reader_of(*feed);
  ASSERT_TRUE(first && later);
  EXPECT_FALSE(woken(*later));
  feed->publish("position");
  EXPECT_EQ(later->take(), Names{"position"});
  EXPECT_EQ(first->take(), (Names{"position", "volume"}));
}

TEST(ChangeFeed, AReaderThatNeverReadsOrLeavesKeepsNoOtherWaiting) {
  auto feed = ChangeFeed::create();
  auto idle = reader_of(*feed);
  auto leaving = reader_of(*feed);
  auto reading = reader_of(*feed);
  ASSERT_TRUE(idle && leaving && reading);
  for (int i = 0; i < 1000; ++i) {
    feed->publish("position");
    if (i == 500) leaving.reset();
    ASSERT_EQ(reading->take(), Names{"position"}) << "change " << i;
  }
  // What the idle one has not read yet is one set, not a queue that grows.
  EXPECT_EQ(idle->take(), Names{"position"});
}

// Publishers, two steady readers and readers that come and go, all at once:
// each steady reader ends up with every name published.
TEST(ChangeFeed, ReadersOnOtherThreadsHearEveryChange) {
  auto feed = ChangeFeed::create();
  constexpr int kNames = 2000;
  std::atomic<bool> done{false};
  // Joined before anything is published, so every name is theirs to hear.
  size_t heard_a = 0;
  size_t heard_b = 0;
  auto feed_reader_a = reader_of(*feed);
  auto feed_reader_b = reader_of(*feed);
  ASSERT_TRUE(feed_reader_a && feed_reader_b);
  auto drain = [&](ChangeReader& reader, size_t& heard) {
    std::set<std::string> names;
    auto take_all = [&] {
      for (auto& name : reader.take()) names.insert(std::move(name));
    };
    while (!done.load()) {
      pollfd p{reader.wake_fd(), POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) take_all();
    }
    take_all();
    heard = names.size();
  };
  std::thread a([&] { drain(*feed_reader_a, heard_a); });
  std::thread b([&] { drain(*feed_reader_b, heard_b); });
  std::thread churn([&] {
    while (!done.load()) {
      auto passing = reader_of(*feed);
      if (passing) (void)passing->take();
    }
  });
  std::vector<std::thread> publishers;
  for (int p = 0; p < 2; ++p) {
    publishers.emplace_back([&, p] {
      for (int i = p; i < kNames; i += 2) feed->publish(std::to_string(i));
    });
  }
  for (auto& t : publishers) t.join();
  done.store(true);
  a.join();
  b.join();
  churn.join();
  EXPECT_EQ(heard_a, size_t(kNames));
  EXPECT_EQ(heard_b, size_t(kNames));
}

}  // namespace
}  // namespace quillmere
