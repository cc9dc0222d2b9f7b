// Test entry point: the process set-up main does for the real program.
#include <gtest/gtest.h>
#include <signal.h>

#include "http_client.h"

int main(int argc, char** argv) {
  (void)quillmere::init_http_client();
  signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
