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

@test "local storage survives closing the window, and SIGTERM closes it the same way" {
  # Local storage belongs to the page's address; a private network keeps the
  # preferred port free for every run (ctest runs this file through
  # tests/support/own-loopback.sh).
  [ -n "${QUILLMERE_OWN_LOOPBACK:-}" ] || skip "needs a private network: run it through tests/support/own-loopback.sh"
  home="$BATS_TEST_TMPDIR/home"
  mkdir -p "$home"
  run --separate-stderr bash "$BATS_TEST_DIRNAME/storage_restart.sh" \
    "$APP" "$home" close term close
  printf '%s\n' "$stderr" "$output" >&2
  [ "$status" -eq 0 ]
  expected=(
    address1=http://127.0.0.1:38471/ status1=0
    address2=http://127.0.0.1:38471/ status2=0
    address3=http://127.0.0.1:38471/ status3=0
    runs=1 runs=2 runs=3
  )
  [ "$output" = "$(printf '%s\n' "${expected[@]}")" ]
  # In the application data folder, not in the settings folder.
  [ -d "$home/.local/share/quillmere/webengine/Local Storage" ]
  [ ! -e "$home/.config/quillmere/webengine" ]
  # The meeting socket went with its copy each time.
  run find "$XDG_RUNTIME_DIR" -type s
  [ -z "$output" ]
}

@test "the storage follows XDG_DATA_HOME" {
  export XDG_DATA_HOME="$BATS_TEST_TMPDIR/data"
  start_copy first
  until_true 20 test -d "$XDG_DATA_HOME/quillmere/webengine/Local Storage"
  [ ! -e "$BATS_TEST_TMPDIR/first/.local/share/quillmere" ]
}
