#!/bin/bash
# The state snapshot's latency against fake-spotify, on a private session bus.
#   bash bench/bridge/state.sh [ROUNDS]
set -u
cd "$(dirname "$0")/../.." || exit 1
program=build/bin/bench-bridge-state
if [ ! -x "$program" ]; then
  echo "state: build first (cmake --build build --target bench-bridge-state)" >&2
  exit 1
fi
unset DBUS_SESSION_BUS_ADDRESS
exec dbus-run-session -- "$program" "$@"
