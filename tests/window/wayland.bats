#!/usr/bin/env bats
# shellcheck disable=SC2154  # run sets status, output and stderr
# shellcheck disable=SC2030,SC2031  # each test sets its own environment
# The window on GNOME's own compositor: the real program under headless
# mutter (scripts/lib/headless-mutter.sh), natively on Wayland and through
# Xwayland, each test in a runtime folder of its own.
# QUILLMERE_PROGRAM, QUILLMERE_WINDOW_MODULE and QUILLMERE_SOURCE_DIR name the
# built files and the source tree.

bats_require_minimum_version 1.5.0

load real_window

setup_file() { start_mutter_desktop; }
teardown_file() { stop_mutter_desktop; }
setup() {
  private_session
  unset QT_QPA_PLATFORM QT_LOGGING_RULES
}
teardown() { stop_started; }

# logged NAME PATTERN: NAME's log has a line matching PATTERN (read afresh at
# every try).
logged() { log_of "$1" | grep -q -- "$2"; }
address_of() { head -n 1 "$BATS_TEST_TMPDIR/$1.out"; }
err_of() { cat "$BATS_TEST_TMPDIR/$1.err"; }

# start_native NAME: starts the program for NAME's folder and waits until its
# service answers and Qt's Wayland plugin is loaded; sets PID_<NAME>.
start_native() {
  local name=$1 home="$BATS_TEST_TMPDIR/$1" pid
  mkdir -p "$home"
  HOME="$home" "$APP/quillmere" >"$home.out" 2>"$home.err" &
  pid=$!
  echo "$pid" >>"$STARTED"
  until_true 60 maps_wayland_plugin "$pid" ||
    { echo "copy $name did not load the Wayland plugin:" >&2; err_of "$name" >&2; return 1; }
  until_true 30 grep -qE '^http://127\.0\.0\.1:[0-9]+/$' "$home.out"
  printf -v "PID_$name" '%s' "$pid"
}
maps_wayland_plugin() { grep -q 'libqwayland-generic\.so' "/proc/$1/maps" 2>/dev/null; }

# set_setting NAME JSON: saves settings through the service, as the page does.
set_setting() {
  curl -sf -X POST -H 'Content-Type: application/json' \
    --data "{\"settings\":$2}" "$(address_of "$1")api/preferences" >/dev/null
}

not() { ! "$@"; }
has_above() { wm_state "$1" | grep -q _NET_WM_STATE_ABOVE; }
hex() { printf '0x%x' "$1"; }
# stacked_above WIN OTHER: WIN lies above OTHER in the window manager's
# stacking order (bottom first).
stacked_above() {
  local order
  order=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/, /\n/g')
  local mine other
  mine=$(grep -nx "$(hex "$1")" <<<"$order" | cut -d: -f1)
  other=$(grep -nx "$(hex "$2")" <<<"$order" | cut -d: -f1)
  [ -n "$mine" ] && [ -n "$other" ] && [ "$mine" -gt "$other" ]
}
xmessage_window() { xdotool search --class Xmessage 2>/dev/null | head -n 1; }
# Another program's window, made the active one after ours. mutter keeps a
# new window from taking the focus by itself; a pager's request activates it.
activate_other() {
  start_in_background xmessage -geometry 1400x1000+0+0 'in front'
  until_true 10 xmessage_shown
  OTHER=$(xmessage_window)
  # Asked again until it holds: a request before mutter manages the window
  # is lost.
  until_true 10 activated "$OTHER"
}
xmessage_shown() { [ -n "$(xmessage_window)" ]; }
activated() { xdotool windowactivate "$1" 2>/dev/null; xmessage_active; }

@test "natively on Wayland when nothing needs Xwayland; the log says why; the engine's context dump stays quiet" {
  start_native first
  log_of first | grep -q ' platform: wayland (native on a Wayland session)$'
  # No X11 window of its own.
  run xdotool search --all --pid "$PID_first"
  [ -z "$output" ]
  # The page is served and the window's engine has started.
  until_true 30 logged first ' renderer: '
  run ! grep -q 'qt.webenginecontext' <(err_of first)
}

@test "QT_LOGGING_RULES still brings the engine's context dump back" {
  export QT_LOGGING_RULES='qt.webenginecontext.info=true'
  start_native first
  until_true 30 grep -q 'qt.webenginecontext' "$BATS_TEST_TMPDIR/first.err"
}

@test "on top at start goes through Xwayland: above once shown, above a window activated after it, off clears it" {
  settings first '{"alwaysOnTop":true}'
  start_copy first
  log_of first | grep -q ' platform: xcb (always on top is on, which only a window through Xwayland can ask for)$'
  until_true 1 has_above "$WIN_first"

  activate_other
  until_true 2 stacked_above "$WIN_first" "$OTHER"

  set_setting first '{"alwaysOnTop":false}'
  until_true 2 not has_above "$WIN_first"
  # The same window all along: nothing was made again.
  [ "$(window_of "$PID_first")" = "$WIN_first" ]
  xdotool windowactivate "$OTHER"
  until_true 2 stacked_above "$OTHER" "$WIN_first"
}

@test "switched on during a run through Xwayland: above within a second, and it stays the same window" {
  export QT_QPA_PLATFORM=xcb
  start_copy first
  log_of first | grep -q ' platform: xcb (the person.s choice)$'
  run ! has_above "$WIN_first"
  set_setting first '{"alwaysOnTop":true}'
  until_true 2 has_above "$WIN_first"
  [ "$(window_of "$PID_first")" = "$WIN_first" ]
  activate_other
  until_true 2 stacked_above "$WIN_first" "$OTHER"
}

@test "F11 through Xwayland: full screen and back" {
  settings first '{"alwaysOnTop":true}'
  start_copy first
  xdotool key --window "$WIN_first" F11
  until_true 5 is_full_screen "$WIN_first"
  has_above "$WIN_first"
  xdotool key --window "$WIN_first" F11
  until_true 5 not is_full_screen "$WIN_first"
}

@test "the person's QT_QPA_PLATFORM=wayland wins over on top" {
  export QT_QPA_PLATFORM=wayland
  settings first '{"alwaysOnTop":true}'
  start_native first
  log_of first | grep -q ' platform: wayland (the person.s choice)$'
}

# The program's page address printed by its latest run.
latest_address() { tail -n 1 "$BATS_TEST_TMPDIR/$1.out"; }
restarted_on_top() {
  local win
  win=$(xdotool search --all --onlyvisible --pid "$1" --name '^Quillmere$' 2>/dev/null | head -n 1)
  [ -n "$win" ] && has_above "$win"
}

@test "switched on during a native run: back through Xwayland in the same process, on top, full screen kept, one copy throughout" {
  settings first '{"rememberWindow":true}'
  start_native first
  socket=$(find "$XDG_RUNTIME_DIR" -type s)
  inode=$(stat -c %i "$socket")
  set_setting first '{"alwaysOnTop":true}'
  begin=$(date +%s%N)
  until_true 10 restarted_on_top "$PID_first"
  echo "# back on top after $((($(date +%s%N) - begin) / 1000000)) ms" >&3
  log_of first | grep -q ' always on top was switched on, which a native Wayland window cannot ask for: restarting through Xwayland$'
  log_of first | grep -q ' restarted: kept the meeting point$'
  log_of first | grep -q ' platform: xcb (always on top is on, which only a window through Xwayland can ask for)$'
  # The same socket all along, and the new run answers on it.
  [ "$(stat -c %i "$socket")" = "$inode" ]
  [ "$(find "$XDG_RUNTIME_DIR" -type s | wc -l)" -eq 1 ]
  HOME="$BATS_TEST_TMPDIR/first" run --separate-stderr timeout 20 "$APP/quillmere"
  [ "$status" -eq 0 ]
  [ -z "$output" ]
  kill -0 "$PID_first"
  # The new run was given the person's environment: no platform of ours.
  run ! grep -qz '^QT_QPA_PLATFORM=' "/proc/$PID_first/environ"
  curl -sf "$(latest_address first)" >/dev/null
}

@test "full screen in the native run is full screen again through Xwayland" {
  # Start-in-full-screen puts the native window full screen at its first
  # tick; the page switches on top once it fills the screen, and start in
  # full screen off, so the new run learns it from the handover alone.
  APP="$BATS_TEST_TMPDIR/app"
  cp -r "$BATS_FILE_TMPDIR/app" "$APP"
  cp "$QUILLMERE_SOURCE_DIR/tests/window/page/on-top-when-full.html" "$APP/web/index.html"
  settings first '{"startFullscreen":true}'
  start_native first
  until_true 20 restarted_on_top "$PID_first"
  logged first ' restarting through Xwayland, full screen$'
  win=$(window_of "$PID_first")
  until_true 5 is_full_screen "$win"
}

@test "no Xwayland: on top stays with the desktop, and nothing restarts" {
  # A display that nobody serves, as when Xwayland is gone.
  export DISPLAY=:999
  start_native first
  set_setting first '{"alwaysOnTop":true}'
  until_true 5 logged first ' always on top was switched on, but Xwayland does not answer: the desktop decides$'
  kill -0 "$PID_first"
  maps_wayland_plugin "$PID_first"
  run ! grep -q 'restarting' <(log_of first)
}

@test "on top at start without Xwayland: native, and the log says the desktop decides" {
  unset DISPLAY
  settings first '{"alwaysOnTop":true}'
  start_native first
  log_of first | grep -q ' platform: wayland (always on top is on, but there is no Xwayland: the desktop decides)$'
}

@test "a Wayland display that is gone takes the failure path: logged, reported, status 1, no hang" {
  stubs="$BATS_TEST_TMPDIR/stubs"
  mkdir -p "$stubs"
  printf '#!/bin/sh\necho "$@" >"%s/kdialog-args"\n' "$BATS_TEST_TMPDIR" >"$stubs/kdialog"
  chmod +x "$stubs/kdialog"
  export WAYLAND_DISPLAY="$BATS_TEST_TMPDIR/no-such-display"
  unset DISPLAY
  mkdir -p "$BATS_TEST_TMPDIR/first"
  HOME="$BATS_TEST_TMPDIR/first" PATH="$stubs:$PATH" run --separate-stderr timeout 60 "$APP/quillmere"
  [ "$status" -eq 1 ]
  log_of first | grep -q ' FATAL ERROR$'
  until_true 5 test -s "$BATS_TEST_TMPDIR/kdialog-args"
  grep -q 'Quillmere failed to start' "$BATS_TEST_TMPDIR/kdialog-args"
}

# A spotify on the search path that writes down the environment it was
# started with, as the kernel handed it over.
spotify_stub() {
  local stubs="$BATS_TEST_TMPDIR/stubs"
  mkdir -p "$stubs"
  printf '#!/bin/sh\ncat /proc/$$/environ >"%s/spotify-env.part"\nmv "%s/spotify-env.part" "%s/spotify-env"\n' \
    "$BATS_TEST_TMPDIR" "$BATS_TEST_TMPDIR" "$BATS_TEST_TMPDIR" >"$stubs/spotify"
  chmod +x "$stubs/spotify"
  export PATH="$stubs:$PATH"
}
environment_lines() { tr '\0' '\n' <"$1" | sort; }

@test "programs the service starts get the person's environment, natively and after the move to Xwayland" {
  spotify_stub
  # No bus: no player is running, so a launch starts the stub.
  unset DBUS_SESSION_BUS_ADDRESS
  start_native first
  environment_lines "/proc/$PID_first/environ" >"$BATS_TEST_TMPDIR/persons-env"
  curl -sf -X POST "$(address_of first)api/launch" >/dev/null
  until_true 10 test -s "$BATS_TEST_TMPDIR/spotify-env"
  # Exactly the person's: not the engine's flags, nor what Qt sets for itself.
  diff "$BATS_TEST_TMPDIR/persons-env" <(environment_lines "$BATS_TEST_TMPDIR/spotify-env")
  rm "$BATS_TEST_TMPDIR/spotify-env"

  set_setting first '{"alwaysOnTop":true}'
  until_true 10 restarted_on_top "$PID_first"
  # A launch waits out the last one's debounce of a few seconds.
  until_true 20 launched_again first
  # Still the person's, without the handover of the restart.
  diff "$BATS_TEST_TMPDIR/persons-env" <(environment_lines "$BATS_TEST_TMPDIR/spotify-env")
}
launched_again() {
  curl -sf -X POST "$(latest_address "$1")api/launch" >/dev/null
  test -s "$BATS_TEST_TMPDIR/spotify-env"
}

# The X server's time now, from the event a property change on the root
# window brings (as a launcher's click would carry it in a start-up id).
x_server_time() {
  local events="$BATS_TEST_TMPDIR/xev.out" spy time
  xev -root -event property >"$events" 2>/dev/null &
  spy=$!
  for _ in $(seq 100); do
    xprop -root -f _QUILLMERE_TEST_TIME 8s -set _QUILLMERE_TEST_TIME now
    time=$(sed -n 's/.*time \([0-9]*\),.*/\1/p' "$events" | tail -n 1)
    [ -n "$time" ] && break
    sleep 0.1
  done
  kill "$spy"
  wait "$spy" 2>/dev/null
  echo "$time"
}
quillmere_active() { [ "$(active_pid)" = "$PID_first" ]; }

@test "through Xwayland a second start's start-up id brings the window forward past a window used since" {
  export QT_QPA_PLATFORM=xcb
  start_copy first
  activate_other
  time=$(x_server_time)
  [ -n "$time" ]
  DESKTOP_STARTUP_ID="quillmere-test-launch_TIME$time" HOME="$BATS_TEST_TMPDIR/first" \
    run --separate-stderr timeout 20 "$APP/quillmere"
  [ "$status" -eq 0 ]
  until_true 5 quillmere_active
  logged first " brought the window forward with the desktop's start-up id$"
}

@test "natively a second start hands its activation token over, and the window asks the compositor with it" {
  # Headless mutter has no input, so it hands out no token a person's click
  # would make; the hand-over is checked on the wire instead: Qt's
  # connection (WAYLAND_DEBUG) shows the running copy's request.
  export WAYLAND_DEBUG=1
  start_native first
  unset WAYLAND_DEBUG
  XDG_ACTIVATION_TOKEN='gnome-shell/Quillmere/1234-0-test_TIME7' HOME="$BATS_TEST_TMPDIR/first" \
    run --separate-stderr timeout 20 "$APP/quillmere"
  [ "$status" -eq 0 ]
  until_true 5 logged first " brought the window forward with the desktop's activation token$"
  until_true 5 grep -aqE 'xdg_activation_v1@[0-9]+\.activate\("gnome-shell/Quillmere/1234-0-test_TIME7", wl_surface@[0-9]+\)' \
    "$BATS_TEST_TMPDIR/first.err"
}

@test "a token too long or with characters no token holds is not passed on; the window still comes forward" {
  export WAYLAND_DEBUG=1
  start_native first
  unset WAYLAND_DEBUG
  socket=$(find "$XDG_RUNTIME_DIR" -type s)
  python3 - "$socket" <<'PY'
import socket, sys
head = b"quillmere/2 bring the window forward\n"
for token in (b"t" * 4097, b"bad\x01token", b"two words"):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(sys.argv[1])
    try:
        s.sendall(head + b"xdg-activation-token " + token + b"\n\n")
    except (BrokenPipeError, ConnectionResetError):
        pass
    answer = s.recv(64)
    assert answer == b"quillmere/2 brought forward\n", answer
    s.close()
PY
  [ "$(log_of first | grep -c ' brought the window forward$')" -eq 3 ]
  run ! grep -aq 'xdg_activation_v1@[0-9]*\.activate(' "$BATS_TEST_TMPDIR/first.err"
}

@test "the previous version's request is still answered as it was" {
  start_native first
  socket=$(find "$XDG_RUNTIME_DIR" -type s)
  run python3 - "$socket" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.sendall(b"quillmere/1 bring the window forward\n")
print(s.recv(64).decode(), end="")
PY
  [ "$status" -eq 0 ]
  [ "$output" = "quillmere/1 brought forward" ]
  logged first ' brought the window forward$'
}
