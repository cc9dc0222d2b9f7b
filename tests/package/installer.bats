#!/usr/bin/env bats
# shellcheck disable=SC2154  # run sets status and output
# The finished installer end to end, as root in mode "none": the real dnf
# installs the package from the installer with its requirements taken from a
# local repository of stand-in packages; then the installed command serves
# the page under Xvfb, and removing the package cleans up. Runs inside
# sandbox.sh, whose private network makes the preferred port free.

load helpers

PORT=38471

setup_file() {
  # Each test skips itself then (this bats cannot skip from here).
  if [ ! -x "$QUILLMERE_INSTALLER" ]; then
    export INSTALLER_MISSING=1
    return 0
  fi
  local repo=$BATS_FILE_TMPDIR/repo
  build_standins "$repo" || return 1
  createrepo_c --quiet "$repo" || return 1
  mkdir -p /etc/yum.repos.d
  printf '[quillmere-standins]\nname=Stand-ins for Fedora packages\nbaseurl=file://%s\ngpgcheck=0\nenabled=1\n' \
    "$repo" >/etc/yum.repos.d/quillmere-standins.repo
  local uid
  for uid in 1000 1001; do
    sed -i "/^[^:]*:[^:]*:$uid:/d" /etc/passwd
  done
  add_user qmperson 1000 && make_user_folder qmperson /home/qmperson/Desktop
}

setup() {
  if [ -n "${INSTALLER_MISSING-}" ]; then
    skip "the installer was not assembled (installer/install.sh is missing)"
  fi
  package_setup
  # The installer ends by starting the application detached; here a stub
  # notes that instead, so no copy of the program runs as root.
  STUBS=$WORK/stubs
  mkdir -p "$STUBS"
  printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s/setsid-calls"\n' "$WORK" >"$STUBS/setsid"
  # The installer refuses root, so it meets a normal user's id; its sudo
  # then runs dnf as the root the suite really is.
  printf '#!/bin/sh\n[ "$*" = -u ] && exec echo 1000\nexec /usr/bin/id "$@"\n' >"$STUBS/id"
  chmod 755 "$STUBS/setsid" "$STUBS/id"
}

teardown() {
  local pid
  # Only what this test started: the program's processes and Xvfb.
  for pid in $(program_pids) ${XVFB_PID-}; do
    kill "$pid" 2>/dev/null
  done
  return 0
}

# Processes of the installed program; the sandbox's process list holds only
# this suite's own.
program_pids() {
  local entry
  for entry in /proc/[0-9]*; do
    [ "$(readlink "$entry/exe" 2>/dev/null)" = /opt/quillmere/quillmere ] && echo "${entry#/proc/}"
  done
  return 0
}

@test "the installer installs the package with dnf and its requirements from the repository" {
  mkdir -p "$WORK/tmp"
  run env -u DISPLAY -u WAYLAND_DISPLAY PATH="$STUBS:$PATH" TMPDIR="$WORK/tmp" \
    "$QUILLMERE_INSTALLER" </dev/null
  echo "$output"
  [ "$status" -eq 0 ]
  rpm -q quillmere-1.0-8 playerctl xdg-user-dirs qt6-qtbase-gui qt6-qtwebengine qt6-qtdeclarative libcurl
  [ "$(command -v quillmere)" = /usr/bin/quillmere ]
  expect_icon_for qmperson
  expect_present "$(marker_of qmperson)"
  # The unpack folder is gone, and the application was started.
  [ -z "$(find "$WORK/tmp" -mindepth 1 -maxdepth 1)" ]
  grep -qx quillmere "$WORK/setsid-calls"
}

@test "the installed command serves the page on 127.0.0.1 for a user added afterwards" {
  rpm -q quillmere
  add_user qmlate 1001
  make_user_folder qmlate /home/qmlate/Desktop

  Xvfb -displayfd 3 -nolisten tcp 3>"$WORK/display" >/dev/null 2>&1 &
  XVFB_PID=$!
  local display=
  for _ in $(seq 100); do
    display=$(cat "$WORK/display" 2>/dev/null)
    [ -n "$display" ] && break
    sleep 0.1
  done
  [ -n "$display" ]

  runuser -u qmlate -- env HOME=/home/qmlate DISPLAY=":$display" QTWEBENGINE_DISABLE_SANDBOX=1 \
    quillmere >"$WORK/app.log" 2>&1 &
  # The service answers only the user running it.
  local page=
  for _ in $(seq 120); do
    page=$(runuser -u qmlate -- curl -fsS --max-time 2 "http://127.0.0.1:$PORT/" 2>/dev/null) && break
    sleep 0.5
  done
  [ -n "$page" ] || {
    echo "nothing served on port $PORT; the program said:" >&2
    cat "$WORK/app.log" >&2
    return 1
  }
  runuser -u qmlate -- curl -fsS --max-time 5 "http://127.0.0.1:$PORT/" | cmp - /opt/quillmere/web/index.html
  runuser -u qmlate -- curl -fsS --max-time 5 "http://127.0.0.1:$PORT/api/preferences" >"$WORK/preferences"
  python3 -c 'import json, sys; data = json.load(open(sys.argv[1])); assert isinstance(data.get("settings"), dict), data' \
    "$WORK/preferences"
  # Another account (root here) is turned away.
  [ "$(curl -sS --max-time 5 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$PORT/")" = 403 ]
  # The first start ran the per-user setup for the newcomer.
  expect_icon_for qmlate
  expect_present "$(marker_of qmlate)"
}

@test "removing the package with dnf cleans up and keeps the settings folder" {
  rpm -q quillmere
  run dnf remove -y quillmere
  [ "$status" -eq 0 ]
  run rpm -q quillmere
  [ "$status" -ne 0 ]
  run command -v quillmere
  [ "$status" -ne 0 ]
  expect_absent /opt/quillmere
  local name
  for name in qmperson qmlate; do
    expect_absent "$(icon_of "$name")"
    expect_absent "$(marker_of "$name")"
    [ -d "$(home_of "$name")/.config/quillmere" ]
  done
}
