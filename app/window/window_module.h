#pragma once

// The boundary between the program and its window module. The program links
// no Qt; it opens the module at run time and calls its one entry point.

namespace quillmere {

class Log;
class MeetingPoint;
class PlayerLink;
class SettingsStore;

// Called for a failure the window cannot recover from; does not return.
using FatalHandler = void (*)(const char* message);

// How the window ended, for the program to act on.
struct WindowEnd {
  // The window closed to come back through Xwayland: the program starts
  // itself again.
  bool restart = false;
  bool full_screen = false;  // and the window was full screen
};

struct WindowStart {
  int* argc;  // Qt keeps a reference to the count for the application's life
  char** argv;
  const char* url;        // the page, "http://127.0.0.1:<port>/"
  const char* icon_path;  // used when the file exists
  SettingsStore* store;   // the service's store, shared with the window
  FatalHandler fatal;
  const char* storage_dir;  // where the page's own storage is kept
  // Where later starts ask this copy to bring its window forward; null when
  // no private place for it could be had.
  const MeetingPoint* meeting;
  const Log* log;  // the application log
  // The player as the service reads it, for the tray and the song
  // notifications; the window itself meets the service in the store only.
  PlayerLink* player;
  // The previous run of a restart was full screen.
  bool full_screen_at_start;
  WindowEnd* end;  // filled in when the window module returns
};

// The entry point's name carries the version of WindowStart, so a module from
// another build is refused instead of misread.
inline constexpr const char* kWindowEntryName = "quillmere_window_main_v3";
using WindowEntry = int (*)(const WindowStart* start);

// The module's file name; it sits beside the program.
inline constexpr const char* kWindowModuleName = "libquillmere-window.so";

}  // namespace quillmere
