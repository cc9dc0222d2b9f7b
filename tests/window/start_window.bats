#!/usr/bin/env bats
# shellcheck disable=SC2154  # run sets status, output and stderr
# The README's main command on a machine without a display: the window runs
# on a virtual display, the page address is printed and serves the page, and
# stopping the command leaves nothing behind.
# QUILLMERE_PROGRAM, QUILLMERE_WINDOW_MODULE and QUILLMERE_SOURCE_DIR name the
# built files and the source tree.

bats_require_minimum_version 1.5.0

load ../support/private_home

setup() {
  private_home
  unset XDG_CONFIG_HOME DISPLAY WAYLAND_DISPLAY
  # The program's meeting socket stays in the test's own folder.
  private_runtime
  # A private copy of the built program, so its processes can be told apart.
  APP="$BATS_TEST_TMPDIR/app"
  mkdir -p "$APP/web"
  cp "$QUILLMERE_PROGRAM" "$QUILLMERE_WINDOW_MODULE" "$APP/"
  printf '<!DOCTYPE html><title>start-window test</title>\n' >"$APP/web/index.html"
}

@test "without a display the window starts on Xvfb and the page address is printed" {
  bash "$QUILLMERE_SOURCE_DIR/scripts/start-window.sh" "$APP" \
    >"$BATS_TEST_TMPDIR/out" 2>"$BATS_TEST_TMPDIR/err" &
  script=$!
  for _ in $(seq 300); do
    [ -s "$BATS_TEST_TMPDIR/out" ] && break
    sleep 0.1
  done
  address=$(head -n 1 "$BATS_TEST_TMPDIR/out")
  [[ "$address" =~ ^http://127\.0\.0\.1:[0-9]+/$ ]] || { cat "$BATS_TEST_TMPDIR/err"; false; }
  grep -q "virtual display" "$BATS_TEST_TMPDIR/err"
  run curl -sf "$address"
  [ "$status" -eq 0 ]
  [[ "$output" == *"start-window test"* ]]
  # The program really is the window, not the bare service.
  pgrep -f "^$APP/quillmere" >/dev/null

  kill -TERM "$script"
  wait "$script" || true
  for _ in $(seq 100); do
    pgrep -f "^$APP/quillmere" >/dev/null || break
    sleep 0.1
  done
  run pgrep -f "^$APP/quillmere"
  [ "$status" -eq 1 ]
}

@test "a program that is not built gives a clear error" {
  run --separate-stderr bash "$QUILLMERE_SOURCE_DIR/scripts/start-window.sh" "$BATS_TEST_TMPDIR/nowhere"
  [ "$status" -eq 1 ]
  [[ "$stderr" == "start-window: $BATS_TEST_TMPDIR/nowhere/quillmere is not built" ]]
}
