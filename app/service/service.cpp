#include "service.h"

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
          [this](std::string_view uri) { return account_.play(uri); }, log_),
      lyrics_cache_(deps_.paths.cache_dir.empty()
                        ? std::filesystem::path()
                        : deps_.paths.cache_dir / "lyrics"),
      lyrics_(deps_.http, deps_.clock, lyrics_cache_, deps_.lrclib_base, log_) {
  RouteParts parts{bridge_,    launcher_,    account_, search_, store_,
                   deps_.http, deps_.runner, probe_,   log_,    lyrics_};
  dispatcher_ = std::make_unique<Dispatcher>(route_table(parts),
                                             StaticFiles(deps_.paths.web_dir));
}

Result<RunningService> start_server(ServiceDeps deps, uint16_t port,
                                    PortChoice choice) {
  auto service = std::make_shared<Service>(std::move(deps));
  // A copy of the application killed in the middle of a save left these.
  service->store().remove_stale_twins();
  service->account().remove_stale_twin();
  service->lyrics_cache().remove_stale_twins();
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
