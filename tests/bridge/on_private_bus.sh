#!/bin/bash
# Runs a test program on a private D-Bus session bus of its own, then checks
# that nothing the program recorded (the bus daemon, every fake player)
# outlives it.
set -u
prog=on-private-bus

if [ "$#" -lt 1 ]; then
  echo "$prog: usage: on_private_bus.sh PROGRAM [ARGS...]" >&2
  exit 2
fi

pid_log=$(mktemp "${TMPDIR:-/tmp}/quillmere-bus-pids.XXXXXX") || exit 1
export QUILLMERE_TEST_PID_LOG="$pid_log"
# Nothing of the caller's desktop may leak in: playerctl and busctl must see
# only the private bus.
unset DBUS_SESSION_BUS_ADDRESS

dbus-run-session -- "$@"
status=$?

# start_time PID: field 22 of the process's stat, empty once it is gone.
start_time() {
  local stat fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  # The name in parentheses may hold spaces; the fields after it do not.
  read -r -a fields <<<"${stat##*) }"
  echo "${fields[19]}"
}

# A recorded pid whose start time differs is another process with the same
# number: the machine's pids come round in minutes when many suites run.
while read -r kind pid started; do
  gone=0
  for _ in $(seq 50); do
    if [ "$(start_time "$pid")" != "$started" ]; then gone=1; break; fi
    sleep 0.1
  done
  if [ "$gone" -eq 0 ]; then
    echo "$prog: $kind (pid $pid) is still running after the tests" >&2
    kill "$pid" 2>/dev/null
    status=1
  fi
done <"$pid_log"
if ! grep -q '^dbus-daemon ' "$pid_log"; then
  echo "$prog: the test program never recorded its bus" >&2
  [ "$status" -eq 0 ] && status=1
fi
rm -f "$pid_log"
exit "$status"
