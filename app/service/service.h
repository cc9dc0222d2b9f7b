#pragma once

// The composition root as the programs see it: the side effects in, a
// running service out. What is wired behind it is in wired_service.h.

#include <cstdint>
#include <memory>
#include <string>

#include "event_streams.h"
#include "paths.h"
#include "player_bus.h"
#include "player_link.h"
#include "result.h"
#include "server.h"

namespace quillmere {

class Clock;
class CommandRunner;
class HttpClient;
class Service;
class SettingsStore;
struct ServiceSurroundings;

// Whether the page may hold a stream of change notices (/api/events).
enum class ChangeStream { kOn, kOff };

// QUILLMERE_CHANGE_STREAM=off turns the stream off (its route then answers
// 404 and the page keeps to its poll); anything else leaves it on.
ChangeStream change_stream_from_environment();

// The side effects the service is built on; main wires the real ones, tests
// wire fakes or local servers.
struct ServiceDeps {
  CommandRunner& runner;
  HttpClient& http;
  const Clock& clock;
  Paths paths;
  // Spotify's and the catalogues' addresses, the search's locale, this
  // computer's programs and Spotify's folders: read from the process and the
  // computer when the service is built unless given here (tests give
  // stand-ins).
  std::shared_ptr<const ServiceSurroundings> surroundings = nullptr;
  // The session bus the state snapshot is read over, handed to the thread
  // that owns it; without one every snapshot goes through playerctl.
  std::unique_ptr<PlayerBus> player_bus = nullptr;
  // The change notices come from the player bus's signals: without a bus,
  // or turned off, /api/events answers 404 (turned off, the player link
  // still hears them).
  ChangeStream change_stream = change_stream_from_environment();
  StreamRules stream_rules = {};
};

struct RunningService {
  std::shared_ptr<Service> service;
  std::unique_ptr<HttpServer> server;
  std::string address;  // "http://127.0.0.1:<port>/"

  // The store the window shares with the routes.
  SettingsStore& store() const;
  // The player as the routes read and steer it, for the window's tray and
  // notifications.
  PlayerLink& player_link() const;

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
