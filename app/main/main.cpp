// quillmere: the application. Starts the loopback service, then opens the Qt
// window module and shows the page in its window; the window's event loop is
// the application's main loop. A copy already running for the same data
// folder is asked to show its window instead.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "clock.h"
#include "desktop_accessibility.h"
#include "engine_flags.h"
#include "fatal_error.h"
#include "http_client.h"
#include "log.h"
#include "meeting_point.h"
#include "paths.h"
#include "process.h"
#include "restart_handover.h"
#include "sd_player_bus.h"
#include "service.h"
#include "web_storage.h"
#include "window_loader.h"

namespace {

using namespace quillmere;

// Before anything is started: a person who starts Quillmere again gets the
// window that is already open, not a second copy with a service of its own.
// Gives this copy's meeting point, or none when no private place for one
// could be made (the copy then goes ahead alone).
using StartMeeting = std::variant<AlreadyRunning, std::optional<MeetingPoint>>;

StartMeeting meet_running_copy(const Paths& paths, const Log& log) {
  auto socket =
      meeting_socket(paths.data_dir, meeting_place_from_environment());
  if (!socket) {
    log.log("starting without the one-copy check: " + socket.error());
    return std::optional<MeetingPoint>();
  }
  auto met = meet(*socket, kAnswerPatience, start_tokens_from_environment());
  if (!met) {
    log.log("starting without the one-copy check: " + met.error());
    return std::optional<MeetingPoint>();
  }
  if (std::holds_alternative<AlreadyRunning>(*met)) {
    log.log("already running: asked the running window to come forward");
    std::fprintf(stderr,
                 "quillmere: already running: asked the running window to "
                 "come forward\n");
    return AlreadyRunning{};
  }
  if (std::holds_alternative<RunningUnanswered>(*met)) {
    // Its window may come back (a stopped copy continued); cutting it off
    // from later starts would leave a window nobody can bring forward.
    log.log(
        "the running copy did not answer within 2 s; starting without the "
        "one-copy check and leaving its socket alone");
    return std::optional<MeetingPoint>();
  }
  return std::optional<MeetingPoint>(std::get<MeetingPoint>(std::move(*met)));
}

// A restart keeps the meeting point its previous run handed over; a handover
// that does not hold is logged, and the start meets as any start does.
StartMeeting meet_or_adopt(const Paths& paths, const Log& log,
                           const std::optional<Handover>& handover) {
  if (!handover) return meet_running_copy(paths, log);
  auto socket =
      meeting_socket(paths.data_dir, meeting_place_from_environment());
  if (socket) {
    auto adopted = adopt_meeting_point(*handover, *socket);
    if (adopted) {
      log.log("restarted: kept the meeting point");
      return std::optional<MeetingPoint>(std::move(adopted).value());
    }
    log.log("restarted, but " + adopted.error());
  }
  return meet_running_copy(paths, log);
}

// The window closed to come back through Xwayland: this process becomes a
// new run of the program. Returns only when that failed.
int restart(char** argv, const std::vector<std::string>& environment,
            const std::optional<MeetingPoint>& meeting, const WindowEnd& end,
            const Log& log, const FatalReport& fatal) {
  log.log(end.full_screen ? "restarting through Xwayland, full screen"
                          : "restarting through Xwayland");
  Status restarted =
      restart_program(argv, environment, meeting ? &*meeting : nullptr,
                      end.full_screen ? FullScreen::kYes : FullScreen::kNo);
  fatal.fail("restart through Xwayland failed: " + restarted.error());
  return 1;
}

// Asked before any thread starts, as the flags it decides are set in the
// environment.
RendererAccessibility renderer_accessibility(const Log& log) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  SdAccessibilityBus bus(address != nullptr ? address : "");
  AccessibilityChoice choice =
      choose_renderer_accessibility(always_on_from_environment(), bus);
  log.log("renderer accessibility: " + choice.reason);
  return choice.renderer;
}

// The window module's entry point; a module that cannot be loaded is fatal.
WindowEntry window_entry(const std::filesystem::path& folder, const Log& log,
                         const FatalReport& fatal) {
  auto entry = load_window_module(folder / kWindowModuleName);
  if (!entry) {
    std::string details = failure_with_trace(entry.error());
    log.log("IMPORT ERROR\n" + details);
    fatal.fail(details);
  }
  return *entry;
}

// The service, its address printed for a person who opens the page in a
// browser (on a machine without a display, say).
std::optional<RunningService> serve(ServiceDeps deps,
                                    const FatalReport& fatal) {
  auto running = start_server(std::move(deps));
  if (!running) {
    fatal.fail(failure_with_trace("cannot start the local web service: " +
                                  running.error()));
  }
  std::printf("%s\n", running->address.c_str());
  std::fflush(stdout);
  return std::optional<RunningService>(std::move(running).value());
}

// The page in the window module's window until the window closes; `end`
// says how it closed.
int show_page(const WindowEntry& entry, int& argc, char** argv,
              const std::filesystem::path& folder, const Paths& paths,
              RunningService& running,
              const std::optional<MeetingPoint>& meeting,
              FullScreen full_screen, const Log& log, WindowEnd& end) {
  const std::string icon = (folder / "Quillmere.png").string();
  const std::string storage = web_storage_dir_from_environment(paths.home);
  WindowStart start{&argc,
                    argv,
                    running.address.c_str(),
                    icon.c_str(),
                    &running.store(),
                    &report_fatal,
                    storage.c_str(),
                    meeting ? &*meeting : nullptr,
                    &log,
                    &running.player_link(),
                    full_screen == FullScreen::kYes,
                    &end};
  return entry(&start);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillmere;
  // Before anything changes it: a restart starts as this start did.
  const std::vector<std::string> environment = start_environment(environ);
  const std::optional<Handover> handover = take_handover();
  freeze_child_environment();
  // No death by SIGPIPE when a page connection goes away mid-reply.
  signal(SIGPIPE, SIG_IGN);
  const Paths paths = paths_from_environment();
  // Static: the fatal report may still be needed while the process exits.
  static const Log log(paths.log_file);
  // First of all, so a start that only shows the running window is quick.
  StartMeeting met = meet_or_adopt(paths, log, handover);
  if (std::holds_alternative<AlreadyRunning>(met)) return 0;
  const std::optional<MeetingPoint> meeting =
      std::get<std::optional<MeetingPoint>>(std::move(met));

  // Before any thread starts: curl's global state.
  const Status web_client = init_http_client();
  static PosixCommandRunner runner;
  CurlHttpClient http;
  SteadyClock clock;
  static const FatalReport fatal(log, runner);
  install_fatal_report(&fatal);
  // Without libcurl the player still works; only searches and the account
  // link fail, each with this reason.
  if (!web_client) log.log("web client unavailable: " + web_client.error());

  const std::filesystem::path folder = program_dir();
  const WindowEntry entry = window_entry(folder, log, fatal);

  add_engine_flags_to_environment(renderer_accessibility(log));

  ServiceDeps deps{runner, http, clock, paths};
  deps.player_bus = std::make_unique<SdPlayerBus>();
  std::optional<RunningService> running = serve(std::move(deps), fatal);

  WindowEnd end;
  const int status =
      show_page(entry, argc, argv, folder, paths, *running, meeting,
                handover ? handover->full_screen : FullScreen::kNo, log, end);
  running->server_close();
  if (end.restart) return restart(argv, environment, meeting, end, log, fatal);
  return status;
}
