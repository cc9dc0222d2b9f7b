/*
 * Builds the service's parts, hands them to the route table and puts an HTTP server in front of
 * them. A player change goes from the bus thread through a sink into the change feed, which
 * publishes it as a word such as "track". Starting up follows a fixed order: tighten the data
 * folder, build the service, recover and clear leftovers, and only then listen. The service is
 * shared between the server's request handler and the RunningService given to the caller.
 */
#include "service.h"

#include <cstdlib>
#include <string_view>

#include "private_folder.h"
#include "route_table.h"
#include "wired_service.h"

namespace quillmere {
namespace {

ServiceSurroundings surroundings_of(const ServiceDeps& deps) {
  if (deps.surroundings) return *deps.surroundings;
  return {};
}

// The word a change notice carries for each kind of change.
std::string_view change_name(PlayerChange change) {
  switch (change) {
    case PlayerChange::kStatus:
      return "status";
    case PlayerChange::kTrack:
      return "track";
    case PlayerChange::kPosition:
      return "position";
    case PlayerChange::kVolume:
      return "volume";
    case PlayerChange::kOther:
      return "other";
    case PlayerChange::kPlayers:
      return "player";
  }
  // Reached only by a value outside the listed enumerators.
  return "other";
}

// The sink shares ownership of the feed, so the feed lives at least as long as the sink. Without a
// feed the sink is empty.
ChangeSink sink_into(std::shared_ptr<ChangeFeed> feed) {
  if (!feed) return {};
  return [feed = std::move(feed)](PlayerChange change) {
    feed->publish(change_name(change));
  };
}

}  // namespace

ChangeStream change_stream_from_environment() {
  // Only the exact text "off" counts: "OFF", "0" or an empty value leaves the stream on.
  const char* value = std::getenv("QUILLMERE_CHANGE_STREAM");
  if (value != nullptr && std::string_view(value) == "off") {
    return ChangeStream::kOff;
  }
  return ChangeStream::kOn;
}

// Members are initialised in the order the class declares them, and some depend on it: changes_
// must test deps_.player_bus before bus_thread_ moves the bus away, or it would find null and
// create no feed. bridge_ then tests bus_thread_, not the emptied pointer.
Service::Service(ServiceDeps deps)
    : deps_(std::move(deps)),
      // Whenever there is a bus: the page's stream is one reader of it
      // among others.
      changes_(deps_.player_bus ? ChangeFeed::create() : nullptr),
      surroundings_(surroundings_of(deps_)),
      log_(deps_.paths.log_file),
      outside_failures_(log_, deps_.clock, kFailureLogInterval),
      store_(deps_.paths.data_dir),
      account_(deps_.http, deps_.clock, deps_.paths.data_dir, log_,
               surroundings_.spotify),
      probe_(surroundings_.probe ? *surroundings_.probe : host_probe_),
      bus_thread_(deps_.player_bus ? std::make_unique<PlayerBusThread>(
                                         std::move(deps_.player_bus),
                                         BusLimits{}, sink_into(changes_))
                                   : nullptr),
      bridge_(bus_thread_
                  ? SpotifyBridge(deps_.runner, *bus_thread_, probe_,
                                  surroundings_.spotify_covers)
                  : SpotifyBridge(deps_.runner, surroundings_.spotify_covers)),
      search_(deps_.http, deps_.clock, account_,
              surroundings_.search_environment, surroundings_.search_addresses),
      launcher_(
          deps_.runner, deps_.clock, probe_,
          surroundings_.spotify_places.value_or(
              spotify_places_for(deps_.paths.home)),
          store_, bridge_,
          [this](std::string_view uri) { return account_.play(uri); }, log_),
      lyrics_cache_(deps_.paths.cache_dir.empty()
                        ? std::filesystem::path()
                        : deps_.paths.cache_dir / "lyrics"),
      lyrics_(deps_.http, deps_.clock, lyrics_cache_, surroundings_.lrclib_base,
              log_),
      lyric_fixes_(deps_.paths.data_dir),
      lyrics_chooser_(deps_.http, surroundings_.lrclib_base),
      lyric_files_(deps_.paths.lyrics_dir, deps_.clock, log_),
      song_lyrics_(lyric_fixes_, lyric_files_, lyrics_),
      desktop_player_(bridge_, changes_) {
  // The parts are references to this object's members, and the handlers keep them, so the route
  // table must not be used after the Service is gone.
  RouteParts parts{bridge_,      launcher_,    account_,
                   search_,      store_,       deps_.http,
                   deps_.runner, probe_,       outside_failures_,
                   song_lyrics_, lyric_fixes_, lyrics_chooser_};
  dispatcher_ = std::make_unique<Dispatcher>(route_table(parts),
                                             StaticFiles(deps_.paths.web_dir));
}

SettingsStore& RunningService::store() const { return service->store(); }

PlayerLink& RunningService::player_link() const {
  return service->player_link();
}

Result<RunningService> start_server(ServiceDeps deps, uint16_t port,
                                    PortChoice choice) {
  // Folders made by older versions were open to every account.
  tighten_private_folder(deps.paths.data_dir);
  // The stream rules and the on/off choice are taken out here because deps is moved into the
  // Service below.
  StreamSetup streams{nullptr, deps.stream_rules};
  const bool stream_on = deps.change_stream == ChangeStream::kOn;
  auto service = std::make_shared<Service>(std::move(deps));
  // The feed stays null when the stream is turned off, and is also null when the service was built
  // without a bus.
  if (stream_on) streams.feed = service->changes();
  // A copy of the application killed in the middle of a save left these.
  if (auto recovered = service->store().recover(); !recovered) {
    // A failed recovery is logged and does not stop the start.
    service->log().log("library: " + recovered.error());
  }
  // The leftovers go before the server listens, so no request can be in the middle of a save whose
  // temporary file is removed here.
  service->account().remove_stale_twin();
  service->lyrics_cache().remove_stale_twins();
  service->lyric_fixes().remove_stale_twin();
  // The handler holds its own shared_ptr, which keeps the Service alive for as long as the handler
  // exists, even if the RunningService is dropped.
  auto server = HttpServer::start(
      port, [service](const Request& r) { return service->handle(r); }, choice,
      std::move(streams));
  if (!server) return failure(server.error());
  RunningService running;
  running.service = std::move(service);
  // The address is read before the next line moves the server out of the result.
  running.address = (*server)->address();
  running.server = std::move(server).value();
  return running;
}

}  // namespace quillmere
