#!/bin/bash
# Starts the built Quillmere window. On a machine without a display it runs
# on a private virtual display (Xvfb) and prints the page address, so the page
# can still be opened in a browser. Usage: start-window.sh [BUILD_BIN]
set -u
prog=start-window
# shellcheck source=scripts/lib/virtual-display.sh
source "$(dirname "$0")/lib/virtual-display.sh"
bin=${1:-"$(dirname "$0")/../build/bin"}
program="$bin/quillmere"
[ -x "$program" ] || { echo "$prog: $program is not built" >&2; exit 1; }

# Chromium refuses to run its sandbox as root (CI, containers).
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "$prog: starting Quillmere; close its window to stop" >&2
  exec "$program"
fi

scratch=$(mktemp -d) || { echo "$prog: cannot make a scratch folder" >&2; exit 1; }
xvfb_pid=
app_pid=
# shellcheck disable=SC2317  # called by the traps
stop() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap stop EXIT
trap 'exit 130' INT TERM

start_virtual_display "$scratch" "$prog" || exit 1

# The program prints the page address as soon as its service is up.
"$program" >"$scratch/address" &
app_pid=$!
for _ in $(seq 300); do
  [ -s "$scratch/address" ] && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if ! [ -s "$scratch/address" ]; then
  echo "$prog: Quillmere did not start" >&2
  exit 1
fi
echo "$prog: no display here, so Quillmere runs on a virtual display ($DISPLAY)." >&2
echo "$prog: open this page in a browser; press Ctrl+C to stop:" >&2
head -n 1 "$scratch/address"
wait "$app_pid"
status=$?
app_pid=
exit "$status"
