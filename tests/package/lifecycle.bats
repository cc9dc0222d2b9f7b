#!/usr/bin/env bats
# shellcheck disable=SC2154  # run sets status and output
# The package's scripts end to end: real rpm installs, reinstalls, upgrades
# and removes the package for a set of real accounts, the Fedora runtime
# names provided by stand-in packages. Runs inside sandbox.sh. The tests
# follow one another like the life of an installation, each starting from
# where the one before it ended.

load helpers

# Accounts by the treatment they should get: set up (with or without a
# desktop folder), or left alone for their id, their home folder or their
# failing setup.
SET_UP=(qm1000 qm59999)
UNTOUCHED=(qm999 qm60000 qmforeign qmfails)

setup_file() {
  local spec9=$BATS_FILE_TMPDIR/quillmere-9.spec
  export RPM9=$BATS_FILE_TMPDIR/quillmere-1.0-9.x86_64.rpm
  build_standins "$BATS_FILE_TMPDIR/standins" || return 1
  sed 's/^Release:.*/Release:        9/' "$QUILLMERE_SPEC" >"$spec9"
  "$QUILLMERE_SOURCE_DIR/package/build-rpm.sh" "$spec9" "$RPM9" "$BATS_FILE_TMPDIR/rpmbuild9" || return 1
  rpm_quiet -i "$BATS_FILE_TMPDIR"/standins/*.rpm || return 1

  # The ids these tests use belong to them in this private copy.
  local uid
  for uid in 999 1000 1001 1002 1003 1004 1005 1006 59999 60000; do
    sed -i "/^[^:]*:[^:]*:$uid:/d" /etc/passwd
  done
  # qmfails comes before qm59999 in the account list: the walk must go on.
  add_user qm999 999 && add_user qm1000 1000 && add_user qmfails 1003 &&
    add_user qm59999 59999 && add_user qm60000 60000 && add_user qmnodesk 1004 || return 1
  # A home folder that belongs to someone else, one that does not exist, and "/".
  add_user qmforeign 1001 /home/qmforeign && mkdir -p /home/qmforeign/Desktop &&
    chown -R qm1000: /home/qmforeign || return 1
  add_user qmnohome 1002 /home/qmnohome || return 1
  add_user qmroot 1005 / || return 1
  local name
  for name in qm999 qm1000 qm59999 qm60000 qmfails; do
    make_user_folder "$name" "$(home_of "$name")/Desktop" || return 1
  done
  # No open files allowed: runuser cannot even open the session for
  # qmfails, so its setup fails with a non-zero status.
  echo 'qmfails - nofile 0' >/etc/security/limits.d/quillmere-test.conf
  if runuser -u qmfails -- true 2>/dev/null; then
    echo "runuser still works for qmfails" >&2
    return 1
  fi

  rpm_quiet -i "$QUILLMERE_RPM"
}

setup() {
  package_setup
}

expect_set_up() {
  expect_icon_for "$1" && expect_present "$(marker_of "$1")"
}

expect_untouched() {
  local name=$1 home
  home=$(home_of "$name")
  expect_absent "$home/.config/quillmere" && expect_absent "$home/Desktop/Quillmere.desktop"
}

# Inode, change time and size of a user's icon and marker: any rewrite shows.
snapshot() {
  stat -c '%i %Z %s' -- "$(icon_of "$1")" "$(marker_of "$1")"
}

@test "installation sets up the regular users and leaves everyone else alone" {
  rpm -q quillmere-1.0-8
  local name
  for name in "${SET_UP[@]}"; do
    expect_set_up "$name"
  done
  # No desktop folder: the marker, but no folder made.
  expect_present "$(marker_of qmnodesk)"
  expect_absent /home/qmnodesk/Desktop
  for name in "${UNTOUCHED[@]}"; do
    expect_untouched "$name"
  done
  expect_absent /home/qmnohome
  expect_absent /Desktop
  expect_absent /.config/quillmere
}

@test "reinstalling changes nothing for users already set up" {
  runuser -u qm1000 -- rm "$(icon_of qm1000)"
  local before
  before=$(snapshot qm59999)
  rpm_quiet -i --replacepkgs "$QUILLMERE_RPM"
  expect_absent "$(icon_of qm1000)"
  expect_present "$(marker_of qm1000)"
  [ "$(snapshot qm59999)" = "$before" ]
}

@test "upgrading to 1.0-9 changes nothing for users already set up, and sets up newcomers" {
  add_user qmlate 1006
  make_user_folder qmlate /home/qmlate/Desktop
  local before
  before=$(snapshot qm59999)
  rpm_quiet -U "$RPM9"
  rpm -q quillmere-1.0-9
  [ "$(snapshot qm59999)" = "$before" ]
  expect_absent "$(icon_of qm1000)"
  expect_present "$(marker_of qm1000)"
  expect_set_up qmlate
  local name
  for name in "${UNTOUCHED[@]}"; do
    expect_untouched "$name"
  done
}

@test "removal takes icons and markers away and leaves the settings" {
  runuser -u qm59999 -- sh -c "printf '{}\n' >/home/qm59999/.config/quillmere/preferences.json"
  plant_autostart qm59999 "$(autostart_of qm59999)"
  # An icon the person changed is theirs now.
  runuser -u qmlate -- sed -i 's/^Exec=quillmere$/Exec=quillmere --mine/' "$(icon_of qmlate)"
  rpm_quiet -e quillmere
  run rpm -q quillmere
  [ "$status" -ne 0 ]
  expect_absent "$(icon_of qm59999)"
  expect_absent "$(marker_of qm59999)"
  expect_absent "$(autostart_of qm59999)"
  [ "$(cat /home/qm59999/.config/quillmere/preferences.json)" = "{}" ]
  expect_absent "$(marker_of qm1000)"
  expect_absent "$(marker_of qmnodesk)"
  expect_absent "$(marker_of qmlate)"
  grep -qx 'Exec=quillmere --mine' "$(icon_of qmlate)"
  expect_absent /opt/quillmere
  expect_absent /usr/bin/quillmere
  expect_absent /usr/share/applications/com.quillmere.Player.desktop
}

@test "installing again after the removal brings the icons back" {
  rpm_quiet -i "$QUILLMERE_RPM"
  expect_set_up qm59999
  expect_set_up qm1000
  local name
  for name in "${UNTOUCHED[@]}"; do
    expect_untouched "$name"
  done
}
