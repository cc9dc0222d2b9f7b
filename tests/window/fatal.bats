#!/usr/bin/env bats
# shellcheck disable=SC2154  # run sets status, output and stderr
# The program's fatal path: a window part that cannot be loaded, or a Qt that
# cannot start, is logged, reported in an error window and ends with status 1.
# QUILLMERE_PROGRAM and QUILLMERE_WINDOW_MODULE name the built files.

bats_require_minimum_version 1.5.0

load ../support/private_home

setup() {
  private_home
  unset XDG_CONFIG_HOME XDG_CACHE_HOME
  # The program's meeting socket stays in the test's own folder.
  private_runtime
  LOG="$HOME/.cache/quillmere/native-window.log"

  STUBS="$BATS_TEST_TMPDIR/stubs"
  mkdir -p "$STUBS"
  export KDIALOG_RECORD="$BATS_TEST_TMPDIR/kdialog-args"
  cat >"$STUBS/kdialog" <<'STUB'
#!/bin/bash
printf '%s\n' "$@" >"$KDIALOG_RECORD.part"
mv "$KDIALOG_RECORD.part" "$KDIALOG_RECORD"
STUB
  chmod +x "$STUBS/kdialog"
  export PATH="$STUBS:$PATH"
}

# The kdialog stub runs detached, so its record may come a moment later.
kdialog_args() {
  for _ in $(seq 50); do
    [ -f "$KDIALOG_RECORD" ] && break
    sleep 0.1
  done
  cat "$KDIALOG_RECORD"
}

expected_kdialog_args() {
  printf '%s\n' --error \
    "Quillmere failed to start. Check ~/.cache/quillmere/native-window.log" \
    --title Quillmere
}

# The log's entry titles in order ("IMPORT ERROR", "FATAL ERROR").
log_titles() {
  sed -n -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} (IMPORT ERROR|FATAL ERROR)$/\1/p' "$LOG"
}

# A copy of the program in a folder of its own, with or without a module.
program_alone() {
  mkdir -p "$BATS_TEST_TMPDIR/app"
  cp "$QUILLMERE_PROGRAM" "$BATS_TEST_TMPDIR/app/quillmere"
  echo "$BATS_TEST_TMPDIR/app/quillmere"
}

@test "the program itself needs no Qt library, so a broken Qt cannot stop it before main" {
  run readelf -d "$QUILLMERE_PROGRAM"
  [ "$status" -eq 0 ]
  [[ "$output" == *"NEEDED"* ]]
  [[ "$output" != *"libQt"* ]]
}

@test "a missing window module: IMPORT ERROR, FATAL ERROR, the error window, status 1" {
  program=$(program_alone)
  run --separate-stderr "$program"
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"libquillmere-window.so"* ]]
  [[ "$stderr" == *"Stack (innermost first):"* ]]
  [ "$(log_titles)" = "$(printf 'IMPORT ERROR\nFATAL ERROR')" ]
  grep -q "cannot load the window module: .*libquillmere-window.so" "$LOG"
  [ "$(kdialog_args)" = "$(expected_kdialog_args)" ]
  # Nothing was served: the failure came before the service started.
  [ -z "$output" ]
}

@test "an unloadable Qt library first on LD_LIBRARY_PATH takes the same path" {
  broken="$BATS_TEST_TMPDIR/broken-qt"
  mkdir -p "$broken"
  printf 'not a shared library\n' >"$broken/libQt6WebEngineWidgets.so.6"
  LD_LIBRARY_PATH="$broken" run --separate-stderr "$QUILLMERE_PROGRAM"
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"libQt6WebEngineWidgets.so.6"* ]]
  [ "$(log_titles)" = "$(printf 'IMPORT ERROR\nFATAL ERROR')" ]
  grep -q "libQt6WebEngineWidgets.so.6" "$LOG"
  [ "$(kdialog_args)" = "$(expected_kdialog_args)" ]
}

@test "a module from another build, without the entry point, is refused" {
  program=$(program_alone)
  printf 'int unrelated(void) { return 0; }\n' >"$BATS_TEST_TMPDIR/other.c"
  cc -shared -fPIC -o "$BATS_TEST_TMPDIR/app/libquillmere-window.so" "$BATS_TEST_TMPDIR/other.c"
  run --separate-stderr "$program"
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"quillmere_window_main_v3"* ]]
  [ "$(log_titles)" = "$(printf 'IMPORT ERROR\nFATAL ERROR')" ]
  [ "$(kdialog_args)" = "$(expected_kdialog_args)" ]
}

@test "without kdialog the failure is still logged and the status is 1" {
  program=$(program_alone)
  empty="$BATS_TEST_TMPDIR/empty-path"
  mkdir -p "$empty"
  run --separate-stderr env PATH="$empty" "$program"
  [ "$status" -eq 1 ]
  [ "$(log_titles)" = "$(printf 'IMPORT ERROR\nFATAL ERROR')" ]
  [ ! -e "$KDIALOG_RECORD" ]
}

@test "a Qt that cannot start (no display) is a fatal error without an import error" {
  run --separate-stderr env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb \
    timeout 60 "$QUILLMERE_PROGRAM"
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"no Qt platform plugin could be initialized"* ]]
  [[ "$stderr" == *"Stack (innermost first):"* ]]
  [ "$(log_titles)" = "FATAL ERROR" ]
  grep -q "no Qt platform plugin could be initialized" "$LOG"
  [ "$(kdialog_args)" = "$(expected_kdialog_args)" ]
  # The service was up before the window failed.
  [[ "$output" =~ ^http://127\.0\.0\.1:[0-9]+/$ ]]
}
