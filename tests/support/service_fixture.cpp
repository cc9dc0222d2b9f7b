/*
 * Runs the service inside the test process, on a temporary home of its own, and helps tests look
 * at its replies and data files. SetUp makes the home and its paths first, since every start reads
 * them; a restart replaces the running service but keeps both. Injected fakes are read at each
 * start, so they have to be set before it.
 */
#include "service_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sd_player_bus.h"

namespace quillmere::testing {

std::filesystem::path ServiceFixture::built_web_dir() {
  if (const char* dir = std::getenv("QUILLMERE_TEST_WEB_DIR")) return dir;
  return std::filesystem::path(QUILLMERE_BUILT_WEB_DIR);
}

void ServiceFixture::SetUp() {
  home_ = std::make_unique<TempHome>();
  paths_ = home_->paths(built_web_dir());
  start_service();
}

void ServiceFixture::restart_service() {
  if (running_) running_->server_close();
  running_.reset();
  start_service();
}

void ServiceFixture::start_service() {
  // The fakes and the real members are handed over from the fixture, which holds the real ones for
  // the whole test.
  ServiceDeps deps{runner_override_ ? *runner_override_ : real_runner_,
                   http_override_ ? *http_override_ : real_http_,
                   clock_override_ ? *clock_override_ : real_clock_, paths_};
  if (places_override_) {
    // The places are copied, not moved, so that a restart finds them again.
    auto surroundings = std::make_shared<ServiceSurroundings>();
    surroundings->spotify_places = places_override_;
    deps.surroundings = std::move(surroundings);
  }
  if (player_bus_ == PlayerBusUse::kSession)
    deps.player_bus = std::make_unique<SdPlayerBus>();
  deps.change_stream = change_stream_;
  deps.stream_rules = stream_rules_;
  // Port 0 lets the system pick a free port; port() tells which one it was.
  auto started = start_server(std::move(deps), 0);
  // A failed assertion leaves only this function, with running_ still empty, which is why teardown
  // checks it.
  ASSERT_TRUE(started) << started.error();
  running_ = std::move(started).value();
}

void ServiceFixture::TearDown() {
  if (running_) running_->server_close();
  running_.reset();
  // The folders go last, after the service that uses them has stopped.
  home_.reset();
}

std::string ServiceFixture::read_data_file(const std::string& name) const {
  std::ifstream in(data_file(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void ServiceFixture::write_data_file(const std::string& name,
                                     const std::string& text) const {
  // TempHome creates only the home folder, so the data folder may not exist yet.
  std::filesystem::create_directories(paths_.data_dir);
  std::ofstream(data_file(name), std::ios::binary) << text;
}

Json ServiceFixture::json_of(const RawReply& reply) {
  // These checks do not stop the test, so the body is parsed even when the status or type is
  // wrong.
  EXPECT_EQ(reply.status, 200) << reply.describe();
  EXPECT_EQ(reply.header("Content-Type"), "application/json")
      << reply.describe();
  try {
    return Json::parse(reply.body);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "reply is not JSON: " << e.what() << "\n"
                  << reply.describe();
    return Json();
  }
}

}  // namespace quillmere::testing
