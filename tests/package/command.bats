#!/usr/bin/env bats
# shellcheck disable=SC2154,SC2016  # run sets status and output; single quotes keep $ literal on purpose
# The quillmere command as installed, with the real per-user setup and a
# stand-in program at /opt/quillmere/quillmere that writes down how it was
# started. Runs inside sandbox.sh.

load helpers

setup_file() {
  install -D -m 0755 "$QUILLMERE_SOURCE_DIR/package/quillmere" /usr/bin/quillmere
  install -D -m 0755 "$QUILLMERE_SOURCE_DIR/package/user-setup.sh" /opt/quillmere/user-setup.sh
  install -D -m 0644 "$QUILLMERE_SOURCE_DIR/package/com.quillmere.Player.desktop" \
    /usr/share/applications/com.quillmere.Player.desktop
  # The program stand-in: its process id, then each argument on a line of
  # its own, into the file the test names; its exit status as asked.
  cat >/opt/quillmere/quillmere <<'PROGRAM'
#!/bin/bash
{
  printf 'pid=%s\n' "$$"
  printf 'arg=%s\n' "$@"
} >"$PROGRAM_REPORT"
exit "${PROGRAM_STATUS:-0}"
PROGRAM
  chmod 755 /opt/quillmere/quillmere
}

setup() {
  package_setup
  USER_NAME=qmc$BATS_TEST_NUMBER
  add_user "$USER_NAME" $((3000 + BATS_TEST_NUMBER))
  UHOME=$(home_of "$USER_NAME")
  make_user_folder "$USER_NAME" "$UHOME/Desktop"
  export PROGRAM_REPORT=$UHOME/report
}

@test "the first start runs the setup, then the program gets every argument in order" {
  run as_user "$USER_NAME" quillmere one "two words" "" '$HOME' --flag
  [ "$status" -eq 0 ]
  expect_icon_for "$USER_NAME"
  expect_present "$(marker_of "$USER_NAME")"
  diff - <(grep '^arg=' "$PROGRAM_REPORT") <<'EXPECTED'
arg=one
arg=two words
arg=
arg=$HOME
arg=--flag
EXPECTED
}

@test "with the marker in place the setup is not run again" {
  run as_user "$USER_NAME" quillmere
  runuser -u "$USER_NAME" -- rm "$(icon_of "$USER_NAME")"
  run as_user "$USER_NAME" quillmere again
  [ "$status" -eq 0 ]
  expect_absent "$(icon_of "$USER_NAME")"
  grep -qx 'arg=again' "$PROGRAM_REPORT"
}

@test "the marker is looked for in XDG_CONFIG_HOME when set" {
  make_user_folder "$USER_NAME" "$UHOME/elsewhere/quillmere"
  runuser -u "$USER_NAME" -- touch "$UHOME/elsewhere/quillmere/.package-setup-1"
  run as_user "$USER_NAME" XDG_CONFIG_HOME="$UHOME/elsewhere" quillmere
  [ "$status" -eq 0 ]
  expect_absent "$(icon_of "$USER_NAME")"
  expect_absent "$(marker_of "$USER_NAME")"
}

@test "the command becomes the program: same process, its exit status" {
  as_user "$USER_NAME" PROGRAM_STATUS=7 bash -c 'quillmere & launched=$!; wait "$launched"; echo "status=$? launched=$launched" >"$HOME/seen"'
  local launched
  launched=$(sed -n 's/.*launched=//p' "$UHOME/seen")
  grep -qx 'status=7 .*' "$UHOME/seen"
  grep -qx "pid=$launched" "$PROGRAM_REPORT"
}

@test "a setup that cannot finish does not keep the program from starting" {
  runuser -u "$USER_NAME" -- touch "$UHOME/.config"
  run as_user "$USER_NAME" quillmere start
  [ "$status" -eq 0 ]
  [ -z "$output" ]
  grep -qx 'arg=start' "$PROGRAM_REPORT"
}
