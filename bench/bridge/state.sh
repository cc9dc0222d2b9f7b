#!/bin/bash
# What the state poll costs (CPU, children, latency) before and after the
# service kept its own bus connection, against fake-spotify on a private
# session bus.
#   bash bench/bridge/state.sh [--seconds N]   (300 each way by default)
set -u
cd "$(dirname "$0")/../.." || exit 1
program=build/bin/bench-bridge-state
if [ ! -x "$program" ]; then
  echo "state: build first (cmake --build build --target bench-bridge-state)" >&2
  exit 1
fi
unset DBUS_SESSION_BUS_ADDRESS
exec dbus-run-session -- "$program" "$@"
