#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "http_probe.h"
#include "temp_home.h"
#include "wired_service.h"

namespace quillmere::testing {

// Whether the fixture's service reads the player over a bus connection.
enum class PlayerBusUse { kNone, kSession };

// Starts the real service on a free loopback port with the given runner and
// web client (real ones by default) and stops it in teardown.
class ServiceFixture : public ::testing::Test {
 public:
  // The web folder the fixture serves: the built page.
  static std::filesystem::path built_web_dir();

 protected:
  void SetUp() override;
  void TearDown() override;

  // Call from a derived SetUp before ServiceFixture::SetUp to inject fakes.
  void use_runner(CommandRunner* runner) { runner_override_ = runner; }
  void use_http(HttpClient* http) { http_override_ = http; }
  void use_clock(const Clock* clock) { clock_override_ = clock; }
  void use_spotify_places(SpotifyPlaces places) {
    places_override_ = std::move(places);
  }
  // The state snapshot and the change stream over the session bus, as the
  // programs wire them (by default the fixture's service has no bus).
  void use_player_bus(PlayerBusUse use) { player_bus_ = use; }
  void use_change_stream(ChangeStream stream) { change_stream_ = stream; }
  void use_stream_rules(StreamRules rules) { stream_rules_ = rules; }

  // Stops the service and starts a new one on the same folders, as the
  // program's next start would.
  void restart_service();

  uint16_t port() const { return running_->server->port(); }
  Service& service() { return *running_->service; }
  // Event streams the server holds open now.
  size_t open_streams() const { return running_->server->open_streams(); }
  // Stops the server as the programs do at their end.
  void close_server() { running_->server_close(); }
  const Paths& paths() const { return paths_; }

  RawReply get(const std::string& target,
               std::vector<std::pair<std::string, std::string>> headers = {}) {
    return http(port(), "GET", target, std::move(headers));
  }
  RawReply post(const std::string& target, const std::string& body = "",
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    return post_json(port(), target, body, std::move(headers));
  }
  // A file of the data folder, and its whole text ("" when missing).
  std::filesystem::path data_file(const std::string& name) const {
    return paths_.data_dir / name;
  }
  std::string read_data_file(const std::string& name) const;
  void write_data_file(const std::string& name, const std::string& text) const;

  // The reply body as JSON; fails the test with the whole reply otherwise.
  static Json json_of(const RawReply& reply);

 private:
  std::unique_ptr<TempHome> home_;
  Paths paths_;
  PosixCommandRunner real_runner_;
  CurlHttpClient real_http_;
  SteadyClock real_clock_;
  CommandRunner* runner_override_ = nullptr;
  HttpClient* http_override_ = nullptr;
  const Clock* clock_override_ = nullptr;
  std::optional<SpotifyPlaces> places_override_;
  PlayerBusUse player_bus_ = PlayerBusUse::kNone;
  ChangeStream change_stream_ = ChangeStream::kOn;
  StreamRules stream_rules_;
  std::optional<RunningService> running_;
  void start_service();
};

}  // namespace quillmere::testing
