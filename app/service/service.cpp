#include "service.h"

#include "account_routes.h"
#include "playlist_meta.h"

namespace quillmere {
Service::Service(ServiceDeps deps)
    : deps_(std::move(deps)),
      log_(deps_.paths.log_file),
      store_(deps_.paths.data_dir),
      account_(deps_.http, deps_.clock, deps_.paths.data_dir, log_,
               deps_.spotify),
      bridge_(deps_.runner),
      search_(deps_.http, deps_.clock, account_, deps_.search_environment,
              deps_.search_addresses),
      probe_(deps_.probe ? *deps_.probe : host_probe_),
      launcher_(
          deps_.runner, deps_.clock, probe_,
          deps_.spotify_places.value_or(spotify_places_for(deps_.paths.home)),
          store_, bridge_,
          [this](std::string_view uri) { return account_.play(uri); }, log_) {
  settings_router_ = std::make_unique<SettingsRouter>(
      store_, [this](const Request& r) { return account_route(r); });
  dispatcher_ =
      std::make_unique<Dispatcher>(*settings_router_, application_routes(),
                                   StaticFiles(deps_.paths.web_dir));
}

Reply Service::account_route(const Request& request) {
  return quillmere::account_route(account_, deps_.runner, request);
}

std::vector<AppRoute> Service::application_routes() {
  using enum RouteKind;
  return {
      {"/api/state", kReading,
       [this](const Request& r) { return bridge_.state_route(r); }},
      {"/api/spotify-apps", kReading,
       [this](const Request& r) { return launcher_.apps_route(r); }},
      {"/api/control", kActing,
       [this](const Request& r) { return bridge_.control_route(r); }},
      {"/api/seek", kActing,
       [this](const Request& r) { return bridge_.seek_route(r); }},
      {"/api/volume", kActing,
       [this](const Request& r) { return bridge_.volume_route(r); }},
      {"/api/search", kReading,
       [this](const Request& r) { return search_.route(r); }},
      {"/api/play-uri", kActing,
       [this](const Request& r) { return launcher_.play_uri_route(r); }},
      {"/api/open", kActing,
       [this](const Request& r) { return launcher_.open_route(r); }},
      {"/api/open-search", kActing,
       [this](const Request& r) { return launcher_.open_search_route(r); }},
      {"/api/playlist", kReading,
       [this](const Request& r) {
         return playlist_route(deps_.http, log_, r);
       }},
      {"/api/launch", kActing,
       [this](const Request& r) { return launcher_.launch_route(r); }},
      {"/api/fix-connection", kActing,
       [this](const Request& r) { return launcher_.launch_route(r); }},
      {"/api/diagnose", kReading,
       [this](const Request& r) {
         return diagnose_route(launcher_, probe_, bridge_, r);
       }},
  };
}

Result<RunningService> start_server(ServiceDeps deps, uint16_t port,
                                    PortChoice choice) {
  auto service = std::make_shared<Service>(std::move(deps));
  // A copy of the application killed in the middle of a save left these.
  service->store().remove_stale_twins();
  service->account().remove_stale_twin();
  auto server = HttpServer::start(
      port, [service](const Request& r) { return service->handle(r); }, choice);
  if (!server) return failure(server.error());
  RunningService running;
  running.service = std::move(service);
  running.address = (*server)->address();
  running.server = std::move(server).value();
  return running;
}

}  // namespace quillmere
