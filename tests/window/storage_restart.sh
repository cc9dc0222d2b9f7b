#!/bin/bash
# Starts the program once for each WAY, one run after the other for one home
# folder, and ends each run that way: "close" (Alt+F4 through the window
# manager, as a person does) or "term" (SIGTERM, as an ending session does).
# Prints each run's page address and exit status, then what the storage test
# page counted in each run. Run it in a private network with its display
# (tests/support/own-loopback.sh): the page's local storage belongs to its
# address, which must stay the same.
# Usage: storage_restart.sh APP_FOLDER HOME_FOLDER WAY...
set -u
prog=storage-restart
app=$1
home=$2
shift 2

beacon_pid=
pid=
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$beacon_pid" ] && kill "$beacon_pid" 2>/dev/null && wait "$beacon_pid" 2>/dev/null
}
trap cleanup EXIT

# The watcher: a plain web server whose log shows what the page reported.
python3 -u -m http.server --bind 127.0.0.1 0 >"$home.beacon-out" 2>"$home.beacon" &
beacon_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n -E 's/^Serving HTTP on [0-9.]+ port ([0-9]+).*/\1/p' "$home.beacon-out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "$prog: the watcher did not start" >&2; exit 1; }
printf '%s\n' "$port" >"$app/web/beacon.txt"

reports() { grep -c 'GET /seen?runs=' "$home.beacon"; }

run=0
for how in "$@"; do
  run=$((run + 1))
  HOME="$home" "$app/quillmere" >"$home.out$run" 2>"$home.err$run" &
  pid=$!
  for _ in $(seq 600); do
    [ "$(reports)" -ge "$run" ] && break
    sleep 0.1
  done
  [ "$(reports)" -ge "$run" ] || { echo "$prog: run $run did not report" >&2; cat "$home.err$run" >&2; exit 1; }
  # Polled: xdotool's --sync gives up on the toolkit's short-lived windows.
  win=
  for _ in $(seq 600); do
    win=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Quillmere$' 2>/dev/null | head -n 1)
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "$prog: run $run has no window" >&2; exit 1; }
  case $how in
    close) xdotool windowactivate --sync "$win" key alt+F4 ;;
    term) kill -TERM "$pid" ;;
    *) echo "$prog: unknown way to end: $how" >&2; exit 2 ;;
  esac
  for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "$prog: run $run did not close" >&2
    exit 1
  fi
  wait "$pid"
  status=$?
  pid=
  echo "address$run=$(head -n 1 "$home.out$run")"
  echo "status$run=$status"
done
grep -o 'runs=[0-9]*' "$home.beacon"
