#!/bin/bash
# Runs a command on a private virtual display, started here and stopped
# afterwards, with a private home so the web engine's files stay out of the
# way. Usage: with-xvfb.sh COMMAND [ARG...]
set -u
prog=with-xvfb
# shellcheck source=scripts/lib/virtual-display.sh
source "$(dirname "$0")/../../scripts/lib/virtual-display.sh"

scratch=$(mktemp -d) || { echo "$prog: cannot make a scratch folder" >&2; exit 1; }
xvfb_pid=
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

start_virtual_display "$scratch" "$prog" || exit 1
export QT_QPA_PLATFORM=xcb
mkdir -p "$scratch/home"
export HOME="$scratch/home"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME
# Chromium refuses its sandbox to root; CI runs as root.
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

"$@"
exit $?
