// What a restart hands its new run: read from the environment once, and the
// meeting point taken over only when its descriptors are what they claim.
// The restart itself, in the real program, is in wayland.bats.
#include "restart_handover.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <variant>

#include "temp_home.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

TEST(RestartHandover, IsReadOnceAndOnlyWhenWhole) {
  struct Case {
    const char* text;  // nullptr: unset
    bool read;
    int listener, lock;
    FullScreen full_screen;
  };
  const Case cases[] = {
      {"7 8 0", true, 7, 8, FullScreen::kNo},
      {"7 8 1", true, 7, 8, FullScreen::kYes},
      {nullptr, false, -1, -1, FullScreen::kNo},
      {"7 8", false, -1, -1, FullScreen::kNo},
      {"7 8 1 extra", false, -1, -1, FullScreen::kNo},
      {"7 7 0", false, -1, -1, FullScreen::kNo},
      {"1 8 0", false, -1, -1, FullScreen::kNo},
      {"7 8 2", false, -1, -1, FullScreen::kNo},
      {"seven 8 0", false, -1, -1, FullScreen::kNo},
  };
  for (const Case& c : cases) {
    if (c.text != nullptr) {
      ::setenv(kHandoverVariable, c.text, 1);
    } else {
      ::unsetenv(kHandoverVariable);
    }
    const std::optional<Handover> handover = take_handover();
    EXPECT_EQ(handover.has_value(), c.read) << (c.text ? c.text : "unset");
    // Gone from the environment either way, so nothing started later sees
    // it.
    EXPECT_EQ(std::getenv(kHandoverVariable), nullptr);
    if (!handover) continue;
    EXPECT_EQ(handover->listener, c.listener);
    EXPECT_EQ(handover->life_lock, c.lock);
    EXPECT_EQ(handover->full_screen, c.full_screen);
  }
}

TEST(RestartHandover, TheStartEnvironmentLeavesTheOneUseTokensOut) {
  std::string entries[] = {"PATH=/usr/bin",
                           "XDG_ACTIVATION_TOKEN=abc",
                           "DESKTOP_STARTUP_ID=x_TIME1",
                           "QUILLMERE_RESTART=7 8 0",
                           "XDG_ACTIVATION_TOKENS=kept",
                           "HOME=/home/q"};
  char* environment[] = {entries[0].data(),
                         entries[1].data(),
                         entries[2].data(),
                         entries[3].data(),
                         entries[4].data(),
                         entries[5].data(),
                         nullptr};
  EXPECT_EQ(
      start_environment(environment),
      (std::vector<std::string>{"PATH=/usr/bin", "XDG_ACTIVATION_TOKENS=kept",
                                "HOME=/home/q"}));
}

class AdoptTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
  fs::path socket_ = home_.root() / "meet.socket";

  MeetingPoint running() {
    auto met = meet(socket_);
    EXPECT_TRUE(met.ok());
    return std::get<MeetingPoint>(std::move(*met));
  }
};

TEST_F(AdoptTest, TheHandedOverSocketAndLockAreTakenOver) {
  MeetingPoint point = running();
  Handover handover{::dup(point.fd()), ::dup(point.life_lock_fd()),
                    FullScreen::kNo};
  auto adopted = adopt_meeting_point(handover, socket_);
  ASSERT_TRUE(adopted.ok()) << adopted.error();
  EXPECT_EQ(adopted->socket(), socket_);
  // Closed again in a later exec, and non-blocking for the window's loop.
  EXPECT_NE(::fcntl(adopted->fd(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(adopted->fd(), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(AdoptTest, DescriptorsThatAreNotTheMeetingPointAreRefused) {
  MeetingPoint point = running();
  {
    // Another socket's path.
    Handover handover{::dup(point.fd()), ::dup(point.life_lock_fd()),
                      FullScreen::kNo};
    EXPECT_FALSE(
        adopt_meeting_point(handover, home_.root() / "other.socket").ok());
  }
  {
    // The lock file, but not the held lock: another open of it.
    Handover handover{
        ::dup(point.fd()),
        ::open(life_lock_file(socket_).c_str(), O_RDWR | O_CLOEXEC),
        FullScreen::kNo};
    auto adopted = adopt_meeting_point(handover, socket_);
    ASSERT_FALSE(adopted.ok());
    EXPECT_EQ(adopted.error(), "the handed-over lock is not held");
  }
  {
    // Not a socket at all.
    Handover handover{::open("/dev/null", O_RDONLY | O_CLOEXEC),
                      ::dup(point.life_lock_fd()), FullScreen::kNo};
    EXPECT_FALSE(adopt_meeting_point(handover, socket_).ok());
  }
}

}  // namespace
}  // namespace quillmere
