// Test entry point: the process set-up main does for the real program.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
