#!/bin/bash
# Runs PROGRAM with a Spotify player for it to show: the real Spotify when one
# is on the session bus, otherwise fake-spotify with its demo playlist. With
# no session bus at all it starts a private one that ends with PROGRAM.
#
#   bash scripts/demo-spotify.sh PROGRAM [ARGS...]
#
# The demo player leaves when PROGRAM ends (PROGRAM takes over this script's
# process, so the player watches this pid).
set -u
prog=demo-spotify

if [ "$#" -lt 1 ]; then
  echo "$prog: usage: demo-spotify.sh PROGRAM [ARGS...]" >&2
  exit 2
fi

root=$(cd "$(dirname "$0")/.." && pwd) || exit 1
fake="$root/build/bin/fake-spotify"

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  runtime_bus="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/bus"
  if [ -S "$runtime_bus" ]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime_bus"
  elif command -v dbus-run-session >/dev/null 2>&1; then
    echo "$prog: no session bus; starting a private one" >&2
    exec dbus-run-session -- bash "$0" "$@"
  else
    echo "$prog: no session bus and no dbus-run-session; starting without a demo player" >&2
    exec "$@"
  fi
fi

spotify_on_bus() {
  if playerctl -l 2>/dev/null | grep -qi spotify; then
    return 0
  fi
  busctl --user --no-pager --no-legend list 2>/dev/null |
    awk '{print $1}' | grep -qi '^org\.mpris\.MediaPlayer2\..*spotify'
}

if spotify_on_bus; then
  echo "$prog: Spotify is on the session bus; showing it" >&2
elif [ ! -x "$fake" ]; then
  echo "$prog: $fake is not built; starting without a demo player" >&2
else
  echo "$prog: no Spotify on the session bus; playing the demo playlist" >&2
  "$fake" --exit-with "$$" </dev/null &
  for _ in $(seq 50); do
    spotify_on_bus && break
    if ! kill -0 "$!" 2>/dev/null; then
      echo "$prog: the demo player did not start" >&2
      break
    fi
    sleep 0.1
  done
fi

exec "$@"
