// quillmere-serve: the service without a window, for tests, benchmarks and
// opening the page in any browser. Prints the page address first.
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "clock.h"
#include "http_client.h"
#include "paths.h"
#include "process.h"
#include "sd_player_bus.h"
#include "service.h"

namespace {

void usage() { std::fprintf(stderr, "usage: quillmere-serve [--port N]\n"); }

struct Listening {
  uint16_t port = quillmere::kPreferredPort;
  quillmere::PortChoice choice = quillmere::PortChoice::kPreferredOrAny;
};

// The port the arguments ask for; nothing when they are not understood.
std::optional<Listening> listening_from(int argc, char** argv) {
  Listening listening;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg != "--port" || i + 1 >= argc) return std::nullopt;
    std::string_view value = argv[++i];
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(),
                                     listening.port);
    if (ec != std::errc() || end != value.data() + value.size()) {
      return std::nullopt;
    }
    // An explicit port is a request, not a preference.
    listening.choice = listening.port == 0
                           ? quillmere::PortChoice::kPreferredOrAny
                           : quillmere::PortChoice::kExactly;
  }
  return listening;
}

// Before any thread starts: curl's global state, and the signals we wait
// for, which come back as the set to wait on.
sigset_t prepare_process() {
  if (auto web = quillmere::init_http_client(); !web) {
    std::fprintf(stderr, "quillmere-serve: web client unavailable: %s\n",
                 web.error().c_str());
  }
  signal(SIGPIPE, SIG_IGN);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  return stop;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillmere;
  std::optional<Listening> listening = listening_from(argc, argv);
  if (!listening) {
    usage();
    return 2;
  }
  sigset_t stop = prepare_process();

  PosixCommandRunner runner;
  CurlHttpClient http;
  SteadyClock clock;
  ServiceDeps deps{runner, http, clock, paths_from_environment()};
  deps.player_bus = std::make_unique<SdPlayerBus>();
  auto running =
      start_server(std::move(deps), listening->port, listening->choice);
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
