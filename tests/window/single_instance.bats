#!/usr/bin/env bats
# shellcheck disable=SC2154  # run sets status, output and stderr
# One copy per person: the real program started again for the same data
# folder brings the running window forward and exits, under a real window
# manager (openbox) on a private virtual display.
# QUILLMERE_PROGRAM, QUILLMERE_WINDOW_MODULE and QUILLMERE_SOURCE_DIR name the
# built files and the source tree.

bats_require_minimum_version 1.5.0

load real_window

setup_file() { start_desktop; }
teardown_file() { stop_desktop; }
setup() { private_session; }
teardown() { stop_started; }

# start_again NAME: a further start for NAME's folder, traced so that what it
# opened and listened on can be checked; sets ELAPSED_MS and TRACE.
start_again() {
  local home="$BATS_TEST_TMPDIR/$1" begin end
  TRACE="$BATS_TEST_TMPDIR/$1.trace"
  begin=$(date +%s%N)
  # A start that nobody answers would become a running copy: cut it short.
  HOME="$home" run --separate-stderr timeout 20 \
    strace -f -qq -e trace=listen,openat -o "$TRACE" "$APP/quillmere"
  end=$(date +%s%N)
  ELAPSED_MS=$(((end - begin) / 1000000))
}

@test "two folders run side by side; a second start for one brings its window forward, exits 0 within 2 s and starts nothing" {
  start_copy first
  start_copy other
  # Each folder has a copy of its own: its own service, window and socket.
  [ "$WIN_first" != "$WIN_other" ]
  [ "$(cat "$BATS_TEST_TMPDIR/first.out")" != "$(cat "$BATS_TEST_TMPDIR/other.out")" ]
  kill -0 "$PID_first"
  [ "$(find "$XDG_RUNTIME_DIR" -type s | wc -l)" -eq 2 ]
  until_true 5 is_active "$PID_other"

  start_again first
  [ "$status" -eq 0 ]
  echo "# the second start took $ELAPSED_MS ms" >&3
  [ "$ELAPSED_MS" -lt 2000 ] || { echo "took $ELAPSED_MS ms" >&2; false; }
  [ -z "$output" ]
  # No service: nothing listens; no window: no Qt library was opened. (The
  # trace does see what the start opened: its log.)
  grep -q 'openat(.*native-window\.log' "$TRACE"
  run grep -E 'listen\(' "$TRACE"
  [ "$status" -eq 1 ]
  run grep -E 'libQt6|libquillmere-window' "$TRACE"
  [ "$status" -eq 1 ]

  until_true 5 is_active "$PID_first"
  log_of first | grep -q ' already running: asked the running window to come forward$'
  log_of first | grep -q ' brought the window forward$'
  # The other folder's copy heard nothing.
  run grep -c 'forward' <(log_of other)
  [ "$output" = 0 ]
}

@test "a minimised window is shown again; a full-screen one stays full screen" {
  start_copy first
  start_copy other
  xdotool windowminimize "$WIN_first"
  until_true 5 is_minimised "$WIN_first"

  start_again first
  [ "$status" -eq 0 ]
  until_true 5 is_active "$PID_first"
  until_true 5 is_shown "$WIN_first"
  run ! is_full_screen "$WIN_first"

  # F11 in the page, then away to the task bar.
  xdotool key --window "$WIN_first" F11
  until_true 5 is_full_screen "$WIN_first"
  xdotool windowminimize "$WIN_first"
  until_true 5 is_minimised "$WIN_first"
  xdotool windowactivate --sync "$WIN_other"

  start_again first
  [ "$status" -eq 0 ]
  until_true 5 is_active "$PID_first"
  is_shown "$WIN_first"
  is_full_screen "$WIN_first"
}

@test "a copy killed with SIGKILL leaves its socket behind; the next start runs normally" {
  # Without a runtime folder, in the home folder's cache, which only the user
  # can enter; never under the temporary folder.
  unset XDG_RUNTIME_DIR
  export TMPDIR="$BATS_TEST_TMPDIR/tmp"
  mkdir -p "$TMPDIR"
  start_copy first
  folder="$BATS_TEST_TMPDIR/first/.cache/quillmere"
  [ "$(stat -c %a "$folder")" = 700 ]
  socket=$(find "$folder" -type s)
  [ -S "$socket" ]
  [ ! -e "$TMPDIR/quillmere-$(id -u)" ]

  kill_copy "$PID_first"
  [ -S "$socket" ]

  start_copy first
  run grep -c 'did not answer' <(log_of first)
  [ "$output" = 0 ]
  # The new copy owns the socket now: the next start is answered by it.
  start_again first
  [ "$status" -eq 0 ]
  until_true 5 is_active "$PID_first"
}

# start_fresh: a further start for "first" in the background, which runs on
# as a copy of its own when nobody answers; sets FRESH and WAITED_MS (how long
# it was held up before it said so in the log).
start_fresh() {
  local home="$BATS_TEST_TMPDIR/first" begin
  begin=$(date +%s%N)
  HOME="$home" "$APP/quillmere" >"$home.fresh.out" 2>"$home.fresh.err" &
  FRESH=$!
  echo "$FRESH" >>"$STARTED"
  # Timed to the moment it gives up waiting, before it loads the window.
  until_true 10 grep -q 'the running copy did not answer within 2 s; starting without the one-copy check and leaving its socket alone' \
    "$home/.cache/quillmere/native-window.log"
  WAITED_MS=$((($(date +%s%N) - begin) / 1000000))
  echo "# held up for $WAITED_MS ms" >&3
}

@test "a copy that does not answer (SIGSTOP) holds a new start up for about 2 s only, and keeps its socket" {
  start_copy first
  socket=$(find "$XDG_RUNTIME_DIR" -type s)
  inode=$(stat -c %i "$socket")
  stopped=$PID_first
  kill -STOP "$stopped"

  start_fresh
  [ "$WAITED_MS" -ge 2000 ]
  # The rest is starting a process, which a loaded machine can slow down.
  [ "$WAITED_MS" -lt 4000 ] || { echo "held up for $WAITED_MS ms" >&2; false; }
  window_of "$FRESH"
  [ "$(stat -c %i "$socket")" = "$inode" ]
  [ "$(find "$XDG_RUNTIME_DIR" -type s | wc -l)" -eq 1 ]

  # Running again, the first copy is the one a start reaches.
  kill -CONT "$stopped"
  start_again first
  [ "$status" -eq 0 ]
  until_true 5 is_active "$stopped"
  kill_copy "$FRESH"
}

@test "garbage on the socket changes nothing in the running copy" {
  start_copy first
  socket=$(find "$XDG_RUNTIME_DIR" -type s)
  start_copy other
  until_true 5 is_active "$PID_other"

  python3 - "$socket" <<'PY'
import socket, sys, time
path = sys.argv[1]
request = b"quillmere/1 bring the window forward\n"
def send(data, close=True):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    if data:
        try:
            s.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            # The copy may hang up on a sender once it has seen enough
            # garbage; that is the point, not a failure.
            pass
    if close:
        s.close()
    return s
send(b"\x00\xff\xfe garbage \x01")
send(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
send(request[:-1])
send(request + b"and then some")
send(b"q" * 100000)
send(request.upper())
silent = send(b"", close=False)
half = send(request[:10], close=False)
time.sleep(2.5)
PY
  kill -0 "$PID_first"
  is_active "$PID_other"
  run grep -c 'brought the window forward' <(log_of first)
  [ "$output" = 0 ]

  # It still answers the real request.
  start_again first
  [ "$status" -eq 0 ]
  until_true 5 is_active "$PID_first"
}
