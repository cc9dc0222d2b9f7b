# shellcheck shell=bash
# shellcheck source=scripts/lib/wait-for-report.sh
source "$(dirname "${BASH_SOURCE[0]}")/wait-for-report.sh"
# start_virtual_display SCRATCH PROG: starts a private Xvfb, sets xvfb_pid and
# exports DISPLAY. -displayfd lets the server pick a free display and tell us
# which, so parallel runs never race for a number. -noreset: by default the
# server starts over whenever its last client leaves, and a client that
# connects meanwhile has its connection reset (a window manager's first
# client, a window started again after the last one quit). On failure it prints
# Xvfb's own words and returns 1; the caller stops $xvfb_pid.
start_virtual_display() {
  local scratch=$1 prog=$2
  command -v Xvfb >/dev/null || { echo "$prog: no display and no Xvfb" >&2; return 1; }
  Xvfb -displayfd 3 -noreset -screen 0 1920x1080x24 -nolisten tcp \
    3>"$scratch/display" 2>"$scratch/xvfb.log" &
  xvfb_pid=$!
  if ! wait_for_report "$scratch/display" "$xvfb_pid" 100; then
    echo "$prog: the virtual display did not start:" >&2
    cat "$scratch/xvfb.log" >&2
    return 1
  fi
  DISPLAY=":$(head -n 1 "$scratch/display")"
  export DISPLAY
  unset WAYLAND_DISPLAY
}
