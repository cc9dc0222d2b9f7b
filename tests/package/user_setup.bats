#!/usr/bin/env bats
# shellcheck disable=SC2154,SC2016  # run sets status and output; single quotes keep $ literal on purpose
# user-setup.sh run as real non-root users, each test with its own account
# and home, the script and desktop entry where the package puts them.
# Runs inside sandbox.sh.

load helpers

setup_file() {
  install -D -m 0755 "$QUILLMERE_SOURCE_DIR/package/user-setup.sh" /opt/quillmere/user-setup.sh
  install -D -m 0644 "$QUILLMERE_SOURCE_DIR/package/com.quillmere.Player.desktop" \
    /usr/share/applications/com.quillmere.Player.desktop
}

setup() {
  package_setup
  USER_NAME=qmu$BATS_TEST_NUMBER
  add_user "$USER_NAME" $((2000 + BATS_TEST_NUMBER))
  UHOME=$(home_of "$USER_NAME")
  # Stubs live where every account can run them.
  STUBS=/opt/stubs-$BATS_TEST_NUMBER
  mkdir -p "$STUBS"
}

setup_as() {
  as_user "$USER_NAME" /bin/bash "$SETUP" "$@"
}

leftovers() {
  printf '%s\n' \
    "$UHOME/.local/lib/quillmere" \
    "$UHOME/.local/share/applications/com.quillmere.Player.desktop" \
    "$UHOME/.local/share/applications/quillmere.desktop" \
    "$UHOME/.local/share/icons/hicolor/512x512/apps/quillmere.png" \
    "$UHOME/Desktop/Quillmere.exe.desktop"
}

plant_leftovers() {
  local path
  make_user_folder "$USER_NAME" "$UHOME/.local/lib/quillmere/app"
  runuser -u "$USER_NAME" -- touch "$UHOME/.local/lib/quillmere/app/main.py"
  while IFS= read -r path; do
    [ -e "$path" ] && continue
    make_user_folder "$USER_NAME" "$(dirname "$path")"
    runuser -u "$USER_NAME" -- touch "$path"
  done < <(leftovers)
}

@test "install puts the icon on the desktop, clears the leftovers and writes the marker" {
  make_user_folder "$USER_NAME" "$UHOME/Desktop"
  plant_leftovers
  run setup_as install
  [ "$status" -eq 0 ]
  expect_icon_for "$USER_NAME"
  expect_present "$(marker_of "$USER_NAME")"
  [ ! -s "$(marker_of "$USER_NAME")" ]
  local path
  while IFS= read -r path; do
    expect_absent "$path"
  done < <(leftovers)
}

@test "no argument and any argument but remove mean install" {
  local argument
  for argument in "" "--whatever"; do
    runuser -u "$USER_NAME" -- rm -f "$(marker_of "$USER_NAME")"
    if [ -z "$argument" ]; then
      run as_user "$USER_NAME" /bin/bash "$SETUP"
    else
      run setup_as "$argument"
    fi
    [ "$status" -eq 0 ]
    expect_present "$(marker_of "$USER_NAME")"
  done
}

@test "install runs once: a deleted icon does not come back" {
  make_user_folder "$USER_NAME" "$UHOME/Desktop"
  run setup_as install
  expect_icon_for "$USER_NAME"
  runuser -u "$USER_NAME" -- rm "$(icon_of "$USER_NAME")"
  plant_leftovers
  run setup_as install
  [ "$status" -eq 0 ]
  expect_absent "$(icon_of "$USER_NAME")"
  # Leftovers planted after the first run stay: the second run did nothing.
  expect_present "$UHOME/.local/lib/quillmere"
}

@test "a desktop folder equal to HOME means HOME/Desktop, and only if it exists" {
  make_user_folder "$USER_NAME" "$UHOME/.config"
  printf 'XDG_DESKTOP_DIR="$HOME"\n' >"$UHOME/.config/user-dirs.dirs"
  chown "$USER_NAME:" "$UHOME/.config/user-dirs.dirs"
  [ "$(as_user "$USER_NAME" xdg-user-dir DESKTOP)" = "$UHOME" ]

  run setup_as install
  [ "$status" -eq 0 ]
  expect_absent "$UHOME/Quillmere.desktop"
  expect_absent "$UHOME/Desktop"
  expect_present "$(marker_of "$USER_NAME")"

  runuser -u "$USER_NAME" -- rm "$(marker_of "$USER_NAME")"
  make_user_folder "$USER_NAME" "$UHOME/Desktop"
  run setup_as install
  expect_icon_for "$USER_NAME"
  expect_absent "$UHOME/Quillmere.desktop"
}

@test "the desktop folder comes from xdg-user-dir, with HOME/Desktop when it answers nothing" {
  make_user_folder "$USER_NAME" "$UHOME/.config"
  make_user_folder "$USER_NAME" "$UHOME/Schreibtisch"
  make_user_folder "$USER_NAME" "$UHOME/Desktop"
  printf 'XDG_DESKTOP_DIR="$HOME/Schreibtisch"\n' >"$UHOME/.config/user-dirs.dirs"
  chown "$USER_NAME:" "$UHOME/.config/user-dirs.dirs"
  run setup_as install
  cmp "$ENTRY" "$UHOME/Schreibtisch/Quillmere.desktop"
  expect_absent "$UHOME/Desktop/Quillmere.desktop"

  # An xdg-user-dir that answers nothing (a stub first on PATH).
  printf '#!/bin/sh\nexit 1\n' >"$STUBS/xdg-user-dir"
  chmod 755 "$STUBS/xdg-user-dir"
  runuser -u "$USER_NAME" -- rm "$(marker_of "$USER_NAME")"
  run as_user "$USER_NAME" PATH="$STUBS:$PATH" /bin/bash "$SETUP" install
  [ "$status" -eq 0 ]
  expect_icon_for "$USER_NAME"
}

@test "a missing desktop folder is not made, and the leftovers still go" {
  make_user_folder "$USER_NAME" "$UHOME/.local"
  plant_leftovers
  runuser -u "$USER_NAME" -- rm -r "$UHOME/Desktop"
  run setup_as install
  [ "$status" -eq 0 ]
  expect_absent "$UHOME/Desktop"
  local path
  while IFS= read -r path; do
    expect_absent "$path"
  done < <(leftovers)
  expect_present "$(marker_of "$USER_NAME")"
}

@test "XDG_CONFIG_HOME holds the marker when set" {
  make_user_folder "$USER_NAME" "$UHOME/Desktop"
  run as_user "$USER_NAME" XDG_CONFIG_HOME="$UHOME/elsewhere" /bin/bash "$SETUP" install
  [ "$status" -eq 0 ]
  expect_present "$UHOME/elsewhere/quillmere/.package-setup-1"
  expect_absent "$(marker_of "$USER_NAME")"
}

@test "the configuration folder is the person's alone: made 0700, an open one closed" {
  make_user_folder "$USER_NAME" "$UHOME/Desktop"
  run setup_as install
  [ "$status" -eq 0 ]
  [ "$(stat -c %a -- "$UHOME/.config/quillmere")" = 700 ]
  # As an older version left it, with the umask.
  runuser -u "$USER_NAME" -- rm "$(marker_of "$USER_NAME")"
  runuser -u "$USER_NAME" -- chmod 0755 "$UHOME/.config/quillmere"
  run setup_as install
  [ "$status" -eq 0 ]
  [ "$(stat -c %a -- "$UHOME/.config/quillmere")" = 700 ]
  expect_present "$(marker_of "$USER_NAME")"
}

@test "when the configuration folder cannot be made there is no marker, and the end is still 0" {
  make_user_folder "$USER_NAME" "$UHOME/Desktop"
  runuser -u "$USER_NAME" -- touch "$UHOME/.config"
  run setup_as install
  [ "$status" -eq 0 ]
  expect_icon_for "$USER_NAME"
  [ -f "$UHOME/.config" ]
}

@test "the icon replaces a link of its name instead of writing through it" {
  make_user_folder "$USER_NAME" "$UHOME/Desktop"
  runuser -u "$USER_NAME" -- sh -c "printf 'mine\n' >'$UHOME/notes.txt'"
  runuser -u "$USER_NAME" -- ln -s "$UHOME/notes.txt" "$UHOME/Desktop/Quillmere.desktop"
  run setup_as install
  [ ! -L "$(icon_of "$USER_NAME")" ]
  expect_icon_for "$USER_NAME"
  [ "$(cat "$UHOME/notes.txt")" = mine ]
}

@test "remove takes away our icon and the marker, and leaves the settings" {
  make_user_folder "$USER_NAME" "$UHOME/Desktop"
  run setup_as install
  runuser -u "$USER_NAME" -- sh -c "printf '{}' >'$UHOME/.config/quillmere/preferences.json'"
  run setup_as remove
  [ "$status" -eq 0 ]
  expect_absent "$(icon_of "$USER_NAME")"
  expect_absent "$(marker_of "$USER_NAME")"
  [ "$(cat "$UHOME/.config/quillmere/preferences.json")" = "{}" ]
}

@test "remove keeps an icon whose Exec line is not exactly Exec=quillmere" {
  local exec_line
  make_user_folder "$USER_NAME" "$UHOME/Desktop"
  for exec_line in "Exec=quillmere --debug" "Exec=/usr/bin/quillmere" " Exec=quillmere" "Exec=quillmere " "#Exec=quillmere"; do
    sed "s|^Exec=quillmere\$|$exec_line|" "$ENTRY" >"$(icon_of "$USER_NAME")"
    chown "$USER_NAME:" "$(icon_of "$USER_NAME")"
    run setup_as remove
    [ "$status" -eq 0 ]
    expect_present "$(icon_of "$USER_NAME")" || {
      echo "removed although its line was <$exec_line>" >&2
      return 1
    }
  done
  # The same file with the line as we wrote it goes.
  cp "$ENTRY" "$(icon_of "$USER_NAME")"
  run setup_as remove
  expect_absent "$(icon_of "$USER_NAME")"
}

@test "remove takes away the autostart entry Quillmere wrote, where XDG_CONFIG_HOME says, and keeps an edited one" {
  local ours=$UHOME/elsewhere/autostart/com.quillmere.Player.desktop
  plant_autostart "$USER_NAME" "$ours"
  plant_autostart "$USER_NAME" "$(autostart_of "$USER_NAME")"
  run as_user "$USER_NAME" XDG_CONFIG_HOME="$UHOME/elsewhere" /bin/bash "$SETUP" remove
  [ "$status" -eq 0 ]
  expect_absent "$ours"
  # Not the folder this session uses: not this removal's to judge.
  expect_present "$(autostart_of "$USER_NAME")"
  runuser -u "$USER_NAME" -- sed -i 's/^Exec=quillmere$/Exec=quillmere --hidden/' "$(autostart_of "$USER_NAME")"
  run setup_as remove
  [ "$status" -eq 0 ]
  expect_present "$(autostart_of "$USER_NAME")"
  # A link of the name is not followed.
  runuser -u "$USER_NAME" -- rm "$(autostart_of "$USER_NAME")"
  plant_autostart "$USER_NAME" "$UHOME/kept.desktop"
  runuser -u "$USER_NAME" -- ln -s "$UHOME/kept.desktop" "$(autostart_of "$USER_NAME")"
  run setup_as remove
  expect_present "$UHOME/kept.desktop"
}

@test "an empty, missing or root HOME ends at once" {
  local home
  make_user_folder "$USER_NAME" "$UHOME/cfg"
  for home in "" "$UHOME/missing" "/"; do
    run runuser -u "$USER_NAME" -- env HOME="$home" XDG_CONFIG_HOME="$UHOME/cfg" /bin/bash "$SETUP" install
    [ "$status" -eq 0 ]
    expect_absent "$UHOME/cfg/quillmere" || {
      echo "HOME=<$home> was not refused" >&2
      return 1
    }
  done
}

@test "run as root it changes nothing" {
  local roothome=$WORK/roothome
  mkdir -p "$roothome/Desktop" "$roothome/.local/lib/quillmere"
  touch "$roothome/Desktop/Quillmere.exe.desktop"
  cp "$ENTRY" "$roothome/Desktop/Quillmere.desktop"
  local before
  before=$(find "$roothome" -printf '%p %s %T@\n' | sort)
  local argument
  for argument in install remove; do
    run env HOME="$roothome" /bin/bash "$SETUP" "$argument"
    [ "$status" -eq 0 ]
  done
  [ "$(find "$roothome" -printf '%p %s %T@\n' | sort)" = "$before" ]
}
