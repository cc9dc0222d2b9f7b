// quillmere: the application. Starts the loopback service, then opens the Qt
// window module and shows the page in its window; the window's event loop is
// the application's main loop.
#include <signal.h>

#include <cstdio>
#include <string>

#include "engine_flags.h"
#include "fatal_error.h"
#include "log.h"
#include "paths.h"
#include "process.h"
#include "service.h"
#include "window_loader.h"

int main(int argc, char** argv) {
  using namespace quillmere;
  // Before any thread starts: curl's global state, and no death by SIGPIPE
  // when a page connection goes away mid-reply.
  const Status web_client = init_http_client();
  signal(SIGPIPE, SIG_IGN);

  // Static: the fatal report may still be needed while the process exits.
  static PosixCommandRunner runner;
  CurlHttpClient http;
  SteadyClock clock;
  const Paths paths = paths_from_environment();
  static const Log log(paths.log_file);
  static const FatalReport fatal(log, runner);
  install_fatal_report(&fatal);
  // Without libcurl the player still works; only searches and the account
  // link fail, each with this reason.
  if (!web_client) log.log("web client unavailable: " + web_client.error());

  const std::filesystem::path folder = program_dir();
  auto entry = load_window_module(folder / kWindowModuleName);
  if (!entry) {
    std::string details = failure_with_trace(entry.error());
    log.log("IMPORT ERROR\n" + details);
    fatal.fail(details);
  }

  add_gc_flag_to_environment();

  auto running = start_server({runner, http, clock, paths});
  if (!running) {
    fatal.fail(failure_with_trace("cannot start the local web service: " +
                                  running.error()));
  }
  // For a person who opens the page in a browser (on a machine without a
  // display, say).
  std::printf("%s\n", running->address.c_str());
  std::fflush(stdout);

  const std::string icon = (folder / "Quillmere.png").string();
  WindowStart start{&argc,
                    argv,
                    running->address.c_str(),
                    icon.c_str(),
                    &running->service->store(),
                    &report_fatal};
  int status = (*entry)(&start);
  running->server_close();
  return status;
}
