# shellcheck shell=bash
# shellcheck source=scripts/lib/wait-for-report.sh
source "$(dirname "${BASH_SOURCE[0]}")/wait-for-report.sh"
# start_headless_mutter SCRATCH PROG: starts GNOME's compositor, mutter,
# headless with one virtual monitor, in a runtime folder and on a session bus
# of its own under SCRATCH, with Xwayland beside it. Exports WAYLAND_DISPLAY
# (an absolute path, so clients with another XDG_RUNTIME_DIR still find it),
# DISPLAY and XAUTHORITY for Xwayland, and sets mutter_pid. On failure it
# prints mutter's own words and returns 1; the caller runs
# stop_headless_mutter SCRATCH in every case.
#
# No guessed waits: mutter binds its Wayland socket and Xwayland's X11
# sockets before it starts the command given after `--`, and passes it the
# names in its environment. That command writes them down and stays, so
# once the file is there both displays accept connections (an X client that
# connects before Xwayland is up waits in the socket's queue; mutter starts
# Xwayland with -noreset).
start_headless_mutter() {
  local scratch=$1 prog=$2 address
  command -v mutter >/dev/null || { echo "$prog: no mutter (scripts/install-deps.sh installs it)" >&2; return 1; }
  mkdir -p "$scratch/mutter-home" "$scratch/mutter-run"
  chmod 700 "$scratch/mutter-run"
  address=$(dbus-daemon --session --fork --address="unix:path=$scratch/mutter-bus" \
    --print-address=1 --print-pid=3 3>"$scratch/mutter-bus.pid") ||
    { echo "$prog: no session bus for mutter" >&2; return 1; }
  rm -f "$scratch/mutter-displays"
  # shellcheck disable=SC2016  # expanded by the shell mutter starts
  env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY HOME="$scratch/mutter-home" \
    XDG_RUNTIME_DIR="$scratch/mutter-run" DBUS_SESSION_BUS_ADDRESS="$address" \
    mutter --headless --wayland --virtual-monitor 1920x1200 -- \
    bash -c 'printf "%s\n%s/%s\n%s\n%s\n" "$$" "$XDG_RUNTIME_DIR" "$WAYLAND_DISPLAY" "$DISPLAY" "$XAUTHORITY" >"$1.part" &&
      mv "$1.part" "$1" && exec sleep infinity' mutter-child "$scratch/mutter-displays" \
    >"$scratch/mutter.log" 2>&1 &
  mutter_pid=$!
  echo "$mutter_pid" >"$scratch/mutter.pid"
  if ! wait_for_report "$scratch/mutter-displays" "$mutter_pid" 300; then
    echo "$prog: mutter did not start:" >&2
    cat "$scratch/mutter.log" >&2
    return 1
  fi
  local lines
  mapfile -t lines <"$scratch/mutter-displays"
  echo "${lines[0]}" >"$scratch/mutter-child.pid"
  export WAYLAND_DISPLAY=${lines[1]} DISPLAY=${lines[2]} XAUTHORITY=${lines[3]}
  [ -S "$WAYLAND_DISPLAY" ] || { echo "$prog: mutter made no socket at $WAYLAND_DISPLAY" >&2; return 1; }
}

# stop_headless_mutter SCRATCH: stops what start_headless_mutter started.
stop_headless_mutter() {
  local scratch=$1 pid name
  for name in mutter-child mutter mutter-bus; do
    pid=$(cat "$scratch/$name.pid" 2>/dev/null) || continue
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  return 0
}
