# shellcheck shell=bash
# The real program on a private virtual display with a real window manager
# (openbox), for the bats suites of the window: start_desktop and
# stop_desktop per file, private_session and stop_started per test, and
# helpers to start copies and look at their windows.
# QUILLMERE_PROGRAM, QUILLMERE_WINDOW_MODULE and QUILLMERE_SOURCE_DIR name the
# built files and the source tree.

# shellcheck source=tests/support/private_home.bash
source "$BATS_TEST_DIRNAME/../support/private_home.bash"

start_desktop() {
  # shellcheck source=scripts/lib/virtual-display.sh
  source "$QUILLMERE_SOURCE_DIR/scripts/lib/virtual-display.sh"
  start_virtual_display "$BATS_FILE_TMPDIR" single-instance || return 1
  echo "$xvfb_pid" >"$BATS_FILE_TMPDIR/xvfb.pid"
  HOME="$BATS_FILE_TMPDIR" openbox >"$BATS_FILE_TMPDIR/openbox.log" 2>&1 &
  echo $! >"$BATS_FILE_TMPDIR/openbox.pid"
  # The window manager is there once it has marked the root window.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' ||
    {
      echo "openbox did not start on $DISPLAY:" >&2
      cat "$BATS_FILE_TMPDIR/openbox.log" >&2
      # What a later look needs to tell a dead server (a zombie still
      # answers kill -0) from one whose socket another server holds.
      echo "Xvfb ($xvfb_pid): $(ps -o stat=,etime= -p "$xvfb_pid" 2>/dev/null || echo gone)" >&2
      ss -xlp 2>/dev/null | grep "X11-unix/X${DISPLAY#:}[^0-9]" >&2
      xprop -root _NET_SUPPORTING_WM_CHECK 2>&1 | head -n 3 >&2
      cat "$BATS_FILE_TMPDIR/xvfb.log" >&2
      return 1
    }

  copy_program
  export QT_QPA_PLATFORM=xcb
  unset WAYLAND_DISPLAY
}

# start_mutter_desktop: GNOME's compositor instead, headless, with Xwayland
# (scripts/lib/headless-mutter.sh): WAYLAND_DISPLAY, DISPLAY and XAUTHORITY
# name its displays. QT_QPA_PLATFORM stays unset, so the program chooses.
start_mutter_desktop() {
  # shellcheck source=scripts/lib/headless-mutter.sh
  source "$QUILLMERE_SOURCE_DIR/scripts/lib/headless-mutter.sh"
  start_headless_mutter "$BATS_FILE_TMPDIR" wayland-desktop || return 1
  copy_program
  unset QT_QPA_PLATFORM
}
stop_mutter_desktop() { stop_headless_mutter "$BATS_FILE_TMPDIR"; }

# A private copy of the built program, so its processes can be told apart.
copy_program() {
  export APP="$BATS_FILE_TMPDIR/app"
  mkdir -p "$APP/web"
  cp "$QUILLMERE_PROGRAM" "$QUILLMERE_WINDOW_MODULE" "$APP/"
  cp "$QUILLMERE_SOURCE_DIR/tests/window/page/storage.html" "$APP/web/index.html"
  # Chromium refuses its sandbox to root; CI runs as root.
  if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
}

stop_desktop() {
  local pid
  for f in openbox xvfb; do
    pid=$(cat "$BATS_FILE_TMPDIR/$f.pid" 2>/dev/null) || continue
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  return 0
}

private_session() {
  private_runtime
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME TMPDIR
  STARTED="$BATS_TEST_TMPDIR/started"
  : >"$STARTED"
}

# Every process a test started, with the web engine's helpers below them.
stop_started() {
  local pids=() pid
  while read -r pid; do
    pids+=("$pid")
    while read -r child; do pids+=("$child"); done < <(descendants "$pid")
  done <"$STARTED"
  [ "${#pids[@]}" -eq 0 ] && return 0
  kill -KILL "${pids[@]}" 2>/dev/null
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  return 0
}

# kill_copy PID: SIGKILL for a copy and the web engine's helpers below it.
kill_copy() {
  local pids
  mapfile -t pids < <(echo "$1"; descendants "$1")
  kill -KILL "${pids[@]}" 2>/dev/null
  wait "$1" 2>/dev/null || true
  return 0
}

descendants() {
  local child
  for child in $(pgrep -P "$1"); do
    echo "$child"
    descendants "$child"
  done
}

# start_copy NAME: starts the program for the home folder NAME and waits for
# its window; sets PID_<NAME> and WIN_<NAME>.
start_copy() {
  local name=$1 home="$BATS_TEST_TMPDIR/$1" pid win
  mkdir -p "$home"
  HOME="$home" "$APP/quillmere" >"$home.out" 2>"$home.err" &
  pid=$!
  echo "$pid" >>"$STARTED"
  win=$(window_of "$pid")
  [ -n "$win" ] || { echo "copy $name has no window:" >&2; cat "$home.err" >&2; return 1; }
  # The page address comes out before the window does.
  grep -qE '^http://127\.0\.0\.1:[0-9]+/$' "$home.out" ||
    { echo "copy $name printed no address:" >&2; cat "$home.out" "$home.err" >&2; return 1; }
  printf -v "PID_$name" '%s' "$pid"
  printf -v "WIN_$name" '%s' "$win"
}

# window_of PID: the program's shown main window, waiting up to 60 s for it.
# Polled rather than --sync: the toolkit makes and drops windows of its own
# while it starts, and xdotool gives up on one that goes mid-search.
window_of() {
  local win
  for _ in $(seq 600); do
    win=$(xdotool search --all --onlyvisible --pid "$1" --name '^Quillmere$' 2>/dev/null | head -n 1)
    [ -n "$win" ] && { echo "$win"; return 0; }
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

log_of() { cat "$BATS_TEST_TMPDIR/$1/.cache/quillmere/native-window.log"; }

active_pid() { xdotool getactivewindow getwindowpid 2>/dev/null; }

wm_state() { xprop -id "$1" _NET_WM_STATE; }

# until_true SECONDS COMMAND...: retries the command every 0.1 s.
until_true() {
  local tries=$(($1 * 10))
  shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  "$@"
}

is_active() { [ "$(active_pid)" = "$1" ]; }
is_minimised() { wm_state "$1" | grep -q _NET_WM_STATE_HIDDEN; }
is_shown() { ! is_minimised "$1"; }
is_full_screen() { wm_state "$1" | grep -q _NET_WM_STATE_FULLSCREEN; }


# --- beside the desktop: a private session bus with fake-spotify playing ----
# QUILLMERE_FAKE_SPOTIFY names the simulated player; PLAYER_PID is its id.

private_bus_with_player() {
  local address bus_pid
  # Its socket in the test's folder: the bus is stopped with SIGKILL, which
  # leaves the socket file behind.
  address=$(dbus-daemon --session --fork --address="unix:path=$BATS_TEST_TMPDIR/bus" \
    --print-address=1 --print-pid=3 3>"$BATS_TEST_TMPDIR/bus.pid")
  [ -n "$address" ] || return 1
  read -r bus_pid <"$BATS_TEST_TMPDIR/bus.pid"
  echo "$bus_pid" >>"$STARTED"
  export DBUS_SESSION_BUS_ADDRESS=$address
  start_in_background "$QUILLMERE_FAKE_SPOTIFY"
  # shellcheck disable=SC2034  # for the suites
  PLAYER_PID=$!
  until_true 10 title_is 'Harbour Lights'
}

# start_in_background PROGRAM ARGS...: output to PROGRAM's log in the test's
# folder, stopped with the test.
start_in_background() {
  "$@" >"$BATS_TEST_TMPDIR/${1##*/}.log" 2>&1 &
  echo $! >>"$STARTED"
}

gone() { ! kill -0 "$1" 2>/dev/null || grep -q '^Z' <(ps -o stat= -p "$1"); }
title_is() { [ "$(playerctl -p spotify metadata title 2>/dev/null)" = "$1" ]; }
status_is() { [ "$(playerctl -p spotify status 2>/dev/null)" = "$1" ]; }

# settings NAME JSON: the settings file of NAME's home before it starts.
settings() {
  mkdir -p "$BATS_TEST_TMPDIR/$1/.config/quillmere"
  printf '{"settings":%s,"setupComplete":true}' "$2" \
    >"$BATS_TEST_TMPDIR/$1/.config/quillmere/preferences.json"
}

# Another program's window over ours, and the active one.
start_window_in_front() {
  start_in_background xmessage -geometry 1400x1000+0+0 'in front'
  until_true 10 xmessage_active
}
xmessage_active() { xprop -id "$(xdotool getactivewindow 2>/dev/null)" WM_CLASS 2>/dev/null | grep -q '"Xmessage"'; }
