#!/usr/bin/env bats
# shellcheck disable=SC2154  # run sets status and output
# The window's icon on a desktop whose panel takes StatusNotifierItems (as KDE
# Plasma's does): tests/fixtures/status-notifier-host is the panel's watcher
# and host on a private session bus, and there is no X tray, so this is the
# only tray there is. fake-spotify is the player; openbox on a private
# virtual display says which window is active.
# QUILLMERE_PROGRAM, QUILLMERE_WINDOW_MODULE, QUILLMERE_FAKE_SPOTIFY and
# QUILLMERE_SOURCE_DIR name the built files and the source tree.

bats_require_minimum_version 1.5.0

load real_window

setup_file() { start_desktop; }
teardown_file() { stop_desktop; }

setup() {
  private_session
  private_bus_with_player
  HOST="$QUILLMERE_SOURCE_DIR/tests/fixtures/status-notifier-host"
}
teardown() { stop_started; }

# The panel, up once its host is registered with its watcher.
start_panel() {
  start_in_background "$HOST" serve
  until_true 10 grep -q '^host ' "$BATS_TEST_TMPDIR/status-notifier-host.log"
}
panel() { "$HOST" "$@"; }
panel_log() { cat "$BATS_TEST_TMPDIR/status-notifier-host.log"; }

registered() { [ -n "$(panel items 2>/dev/null)" ]; }
# What the panel shows now: the last it read after the item's signals.
shown() { panel_log | sed -n "s/^$1 //p" | tail -n 1; }
shows() { [ "$(shown "$1")" = "$2" ]; }

menu_is() { [ "$(panel menu 2>/dev/null | paste -sd '|')" = "$1" ]; }

@test "a panel there before the window: the item registers, its tooltip follows the song, its title stays the name" {
  start_panel
  start_copy a
  until_true 20 registered
  until_true 10 shows tooltip 'Harbour Lights — The Quiet Coast'
  shows title Quillmere
  playerctl -p spotify next
  until_true 10 shows tooltip 'Paper Comets — Mira Vale'
  shows title Quillmere
  # The player gone, nothing plays.
  kill "$PLAYER_PID"
  until_true 10 shows tooltip Quillmere
  shows title Quillmere
}

@test "the item's menu plays, skips, brings the window forward and quits" {
  start_panel
  start_copy a
  until_true 20 registered
  until_true 10 menu_is 'Pause|Next|Previous|-|Show Quillmere|Quit'
  # Paused first: a few seconds into a playing song Previous starts it again,
  # as Spotify does, and a slow machine can take that long between two clicks.
  panel click Pause
  until_true 10 status_is Paused
  until_true 10 menu_is 'Play|Next|Previous|-|Show Quillmere|Quit'
  panel click Next
  until_true 10 title_is 'Paper Comets'
  panel click Previous
  until_true 10 title_is 'Harbour Lights'
  xdotool windowminimize "$WIN_a"
  until_true 10 is_minimised "$WIN_a"
  panel click 'Show Quillmere'
  until_true 10 is_shown "$WIN_a"
  until_true 10 is_active "$PID_a"
  panel click Quit
  # Quit is a close request: the page fades and the program ends with 0.
  until_true 20 gone "$PID_a"
  local rc=0
  wait "$PID_a" || rc=$?
  [ "$rc" -eq 0 ]
}

@test "a click on the icon puts an active window away and brings it back, also from behind another window" {
  start_panel
  start_copy a
  until_true 20 registered
  until_true 10 is_active "$PID_a"
  panel activate
  until_true 10 is_minimised "$WIN_a"
  panel activate
  until_true 10 is_shown "$WIN_a"
  until_true 10 is_active "$PID_a"
  # Another window on top and active: the click brings ours forward, it does
  # not put it away.
  start_window_in_front
  panel activate
  until_true 10 is_active "$PID_a"
  is_shown "$WIN_a"
}

@test "a panel that starts after the window gets the item then; with the setting off it gets none" {
  settings off '{"trayIcon":false}'
  start_copy a
  start_copy off
  sleep 2
  start_panel
  until_true 20 registered
  until_true 10 shows tooltip 'Harbour Lights — The Quiet Coast'
  sleep 2
  # One item, the one whose owner is copy a.
  [ "$(panel items | wc -l)" -eq 1 ]
  local owner
  owner=$(busctl --user call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus \
    GetConnectionUnixProcessID s "$(panel items | cut -d/ -f1)" | cut -d' ' -f2)
  [ "$owner" = "$PID_a" ]
}

@test "beside a stale registration of Spotify's name, the item follows the live player and steers it" {
  # The name sorted first stops answering; the live Spotify runs under an
  # instance name of its own.
  busctl --user call com.quillmere.FakeSpotify /com/quillmere/FakeSpotify \
    com.quillmere.FakeSpotify SetStale b true
  start_in_background "$QUILLMERE_FAKE_SPOTIFY" --name spotify.instance4711 --control-name com.quillmere.Live
  until_true 10 live_answers
  busctl --user call com.quillmere.Live /com/quillmere/FakeSpotify com.quillmere.FakeSpotify \
    LoadTracks s '[{"title":"Live Wire","artist":"Dee"},{"title":"Second Wind","artist":"Eve"}]'
  start_panel
  start_copy a
  until_true 20 registered
  until_true 10 shows tooltip 'Live Wire — Dee'
  until_true 10 menu_is 'Pause|Next|Previous|-|Show Quillmere|Quit'
  panel click Next
  until_true 10 live_title_is 'Second Wind'
  until_true 10 shows tooltip 'Second Wind — Eve'
}
live_answers() { playerctl -p spotify.instance4711 status >/dev/null 2>&1; }
live_title_is() { [ "$(playerctl -p spotify.instance4711 metadata title 2>/dev/null)" = "$1" ]; }

@test "a player that takes its full time to answer leaves the tray answering at once; the failure shows in the tooltip for a while" {
  start_panel
  start_copy a
  until_true 20 registered
  until_true 10 shows tooltip 'Harbour Lights — The Quiet Coast'
  until_true 10 is_active "$PID_a"
  # Every order now waits out playerctl's 3 s limit.
  busctl --user call com.quillmere.FakeSpotify /com/quillmere/FakeSpotify \
    com.quillmere.FakeSpotify SetCommandsHang b true
  panel click Pause
  # The click has been answered and the window still takes the next one,
  # all before the order could have failed.
  panel activate
  until_true 10 is_minimised "$WIN_a"
  shows tooltip 'Harbour Lights — The Quiet Coast'
  # What the page's toast says, for a few seconds, then the song again.
  until_true 10 shows tooltip 'Spotify control failed'
  until_true 10 shows tooltip 'Harbour Lights — The Quiet Coast'
  panel activate
  until_true 10 is_shown "$WIN_a"
}
