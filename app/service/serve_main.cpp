// quillmere-serve: the service without a window, for tests, benchmarks and
// opening the page in any browser. Prints the page address first.
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "clock.h"
#include "http_client.h"
#include "paths.h"
#include "process.h"
#include "sd_player_bus.h"
#include "service.h"

namespace {

void usage() { std::fprintf(stderr, "usage: quillmere-serve [--port N]\n"); }

}  // namespace

int main(int argc, char** argv) {
  using namespace quillmere;
  uint16_t port = kPreferredPort;
  PortChoice choice = PortChoice::kPreferredOrAny;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      std::string_view value = argv[++i];
      auto [end, ec] =
          std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || end != value.data() + value.size()) {
        usage();
        return 2;
      }
      // An explicit port is a request, not a preference.
      choice = port == 0 ? PortChoice::kPreferredOrAny : PortChoice::kExactly;
      continue;
    }
    usage();
    return 2;
  }

  // Before any thread starts: curl's global state, and the signals we wait for.
  if (auto web = init_http_client(); !web) {
    std::fprintf(stderr, "quillmere-serve: web client unavailable: %s\n",
                 web.error().c_str());
  }
  signal(SIGPIPE, SIG_IGN);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  PosixCommandRunner runner;
  CurlHttpClient http;
  SteadyClock clock;
  ServiceDeps deps{runner, http, clock, paths_from_environment()};
  deps.player_bus = std::make_unique<SdPlayerBus>();
  auto running = start_server(std::move(deps), port, choice);
  if (!running) {
    std::fprintf(stderr, "quillmere-serve: %s\n", running.error().c_str());
    return 1;
  }
  std::printf("%s\n", running->address.c_str());
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop, &signal_number);
  running->server_close();
  return 0;
}
