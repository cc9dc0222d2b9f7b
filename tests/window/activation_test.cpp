// The time a start-up id carries, which brings a window forward through
// Xwayland as the person's click. The tokens on a real compositor are in
// wayland.bats.
#include "activation.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(Activation, TheStartUpIdsTimeIsItsLastTimeMark) {
  struct Case {
    const char* id;
    uint32_t time;
  };
  const Case cases[] = {
      {"gnome-shell-1234-host-quillmere-0_TIME8123456", 8123456},
      {"kwin-startup-x_TIME1_TIME2", 2},
      {"no time here", 0},
      {"ends_TIME", 0},
      {"letters_TIMEabc", 0},
      {"more_TIME12x", 0},
      {"too_big_TIME99999999999", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(startup_id_time(c.id), c.time) << c.id;
}

}  // namespace
}  // namespace quillmere
