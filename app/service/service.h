#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bridge.h"
#include "clock.h"
#include "diagnose.h"
#include "dispatch.h"
#include "http_client.h"
#include "log.h"
#include "lrclib.h"
#include "lyrics_cache.h"
#include "online_lyrics.h"
#include "paths.h"
#include "process.h"
#include "route_table.h"
#include "server.h"
#include "settings_store.h"
#include "spotify_account.h"
#include "spotify_launcher.h"
#include "system_probe.h"
#include "track_search.h"

namespace quillmere {

// The side effects the service is built on; main wires the real ones, tests
// wire fakes or local servers.
struct ServiceDeps {
  CommandRunner& runner;
  HttpClient& http;
  const Clock& clock;
  Paths paths;
  // Read from the environment once, when the deps are made.
  SpotifyAddresses spotify = spotify_addresses_from_environment();
  SearchEnvironment search_environment = search_environment_from_process();
  // The catalogues and Spotify's standard addresses; tests use stand-ins.
  SearchAddresses search_addresses = {};
  // The computer's programs and folders; the real one when null.
  const SystemProbe* probe = nullptr;
  // Where Spotify's Flatpak and Snap would be; the usual places for the home
  // folder when unset.
  std::optional<SpotifyPlaces> spotify_places;
  // LRCLIB's base address, read from the environment when the deps are made.
  std::string lrclib_base = lrclib_base_from_environment();
};

// Everything behind the routes, wired once.
class Service {
 public:
  explicit Service(ServiceDeps deps);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  Reply handle(const Request& request) const {
    return dispatcher_->handle(request);
  }

  SettingsStore& store() { return store_; }
  SpotifyAccount& account() { return account_; }
  TrackSearch& search() { return search_; }
  const Log& log() const { return log_; }
  const SpotifyBridge& bridge() const { return bridge_; }
  SpotifyLauncher& launcher() { return launcher_; }
  LyricsCache& lyrics_cache() { return lyrics_cache_; }

 private:
  ServiceDeps deps_;
  Log log_;
  SettingsStore store_;
  SpotifyAccount account_;
  SpotifyBridge bridge_;
  TrackSearch search_;
  HostProbe host_probe_;
  const SystemProbe& probe_;
  SpotifyLauncher launcher_;
  LyricsCache lyrics_cache_;
  OnlineLyrics lyrics_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

struct RunningService {
  std::shared_ptr<Service> service;
  std::unique_ptr<HttpServer> server;
  std::string address;  // "http://127.0.0.1:<port>/"

  // Stops accepting; connections under way finish on their own threads.
  void server_close() {
    if (server) server->close();
  }
};

// Builds the service and serves it on 127.0.0.1: the preferred port, or one
// the system assigns when that is taken.
[[nodiscard]] Result<RunningService> start_server(
    ServiceDeps deps, uint16_t port = kPreferredPort,
    PortChoice choice = PortChoice::kPreferredOrAny);

}  // namespace quillmere
