#!/bin/bash
# Runs a command on a private virtual display, started here and stopped
# afterwards, with a private home so the web engine's files stay out of the
# way. Usage: with-xvfb.sh COMMAND [ARG...]
set -u
prog=with-xvfb

scratch=$(mktemp -d) || { echo "$prog: cannot make a scratch folder" >&2; exit 1; }
xvfb_pid=
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# -displayfd lets the server pick a free display and tell us which, so
# parallel runs never race for a number.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if ! [ -s "$scratch/display" ]; then
  echo "$prog: Xvfb did not start:" >&2
  cat "$scratch/xvfb.log" >&2
  exit 1
fi

display=$(head -n 1 "$scratch/display")
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
mkdir -p "$scratch/home"
export HOME="$scratch/home"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME
# Chromium refuses its sandbox to root; CI runs as root.
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

"$@"
exit $?
