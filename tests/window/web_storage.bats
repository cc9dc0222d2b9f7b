#!/usr/bin/env bats
# shellcheck disable=SC2154  # run sets status, output and stderr
# The page's own storage outlives the window: what a page writes to local
# storage is there again after the real program is closed and started anew.

bats_require_minimum_version 1.5.0

load real_window

setup_file() { start_desktop; }
teardown_file() { stop_desktop; }
setup() { private_session; }
teardown() { stop_started; }

# restart HOW: two runs of the program for one home, the first ended HOW.
restart() {
  # Local storage belongs to the page's address; a private network keeps the
  # preferred port free for both runs.
  [ "$(id -u)" -eq 0 ] || skip "needs root for a private network"
  unshare --net true || skip "this machine allows no private network"
  home="$BATS_TEST_TMPDIR/home"
  mkdir -p "$home"
  run --separate-stderr unshare --net bash "$BATS_TEST_DIRNAME/storage_restart.sh" \
    "$APP" "$home" "$1"
  printf '%s\n' "$stderr" "$output" >&2
  [ "$status" -eq 0 ]
  [ "${lines[0]}" = "address1=http://127.0.0.1:38471/" ]
  [ "${lines[1]}" = "status1=0" ]
  [ "${lines[2]}" = "address2=http://127.0.0.1:38471/" ]
  [ "${lines[4]}" = "runs=1" ]
  [ "${lines[5]}" = "runs=2" ]
}

@test "local storage written by the page survives closing and starting the window again" {
  restart close
  # In the application data folder, not in the settings folder.
  [ -d "$home/.local/share/quillmere/webengine/Local Storage" ]
  [ ! -e "$home/.config/quillmere/webengine" ]
}

@test "SIGTERM closes the window like a close request: storage kept, socket gone" {
  restart term
  # The meeting socket went with its copy; only the turn-taking lock stays.
  run find "$XDG_RUNTIME_DIR" -type s
  [ -z "$output" ]
}

@test "the storage follows XDG_DATA_HOME" {
  export XDG_DATA_HOME="$BATS_TEST_TMPDIR/data"
  start_copy first
  until_true 20 test -d "$XDG_DATA_HOME/quillmere/webengine/Local Storage"
  [ ! -e "$BATS_TEST_TMPDIR/first/.local/share/quillmere" ]
}
