#!/usr/bin/env bats
# shellcheck disable=SC2154,SC2153  # run sets status, output and stderr; helpers set the globals
# quillmere-assemble: writes the installer file, or nothing at all.

load helpers

setup() {
  launcher_setup
  write_recording_script "$WORK/install.sh"
  write_package "$WORK/package.rpm" 4321
  mkdir -p "$WORK/dist"
  OUT=$WORK/dist/quillmere-installer
}

teardown() {
  if [ -n "${MOUNTED-}" ]; then umount "$MOUNTED" || umount -l "$MOUNTED"; fi
  return 0
}

# Trailer field at byte offset $2 of file $1's last 24 bytes, as a number.
trailer_length() {
  local size
  size=$(file_size "$1")
  od -An -t u8 -j "$((size - 24 + $2))" -N 8 --endian=little "$1" | tr -d ' '
}

@test "the output is the three inputs unchanged, then the trailer, and is executable" {
  run --separate-stderr "$ASSEMBLE" "$LAUNCHER" "$WORK/install.sh" "$WORK/package.rpm" "$OUT"
  [ "$status" -eq 0 ]
  [ -z "$output" ]
  [ -z "$stderr" ]
  local s p l
  s=$(file_size "$WORK/install.sh")
  p=$(file_size "$WORK/package.rpm")
  l=$(file_size "$LAUNCHER")
  [ "$(file_size "$OUT")" -eq $((l + s + p + 24)) ]
  cat "$LAUNCHER" "$WORK/install.sh" "$WORK/package.rpm" | cmp -n "$((l + s + p))" - "$OUT"
  [ "$(tail -c 24 "$OUT" | head -c 8)" = QLMRINST ]
  [ "$(trailer_length "$OUT" 8)" -eq "$s" ]
  [ "$(trailer_length "$OUT" 16)" -eq "$p" ]
  [ "$(stat -c %a "$OUT")" = 755 ]
  [ "$(ls -A "$WORK/dist")" = quillmere-installer ]
}

@test "a wrong call prints the usage and writes nothing" {
  local calls=(
    ""
    "$LAUNCHER"
    "$LAUNCHER|$WORK/install.sh|$WORK/package.rpm"
    "$LAUNCHER|$WORK/install.sh|$WORK/package.rpm|$OUT|extra"
    "$LAUNCHER|$WORK/install.sh||$OUT"
  )
  local call arguments
  for call in "${calls[@]}"; do
    arguments=()
    [ -z "$call" ] || IFS='|' read -r -a arguments <<<"$call"
    # An empty field in the middle stays an empty argument.
    run --separate-stderr "$ASSEMBLE" "${arguments[@]}"
    [ "$status" -eq 2 ] || { echo "call <$call>: status $status" >&2; return 1; }
    [ -z "$output" ]
    [[ "$stderr" == "usage: quillmere-assemble LAUNCHER SCRIPT PACKAGE OUTPUT"* ]]
  done
  [ -z "$(ls -A "$WORK/dist")" ]

  run --separate-stderr "$ASSEMBLE" --help
  [ "$status" -eq 0 ]
  [[ "$output" == "usage: quillmere-assemble LAUNCHER SCRIPT PACKAGE OUTPUT"* ]]
}

@test "an empty script, package or launcher is refused and an older output stays" {
  printf 'older installer\n' >"$OUT"
  : >"$WORK/empty"
  # launcher | script | package | message
  local cases=(
    "$LAUNCHER|$WORK/empty|$WORK/package.rpm|the install script $WORK/empty is empty"
    "$LAUNCHER|$WORK/install.sh|$WORK/empty|the package $WORK/empty is empty"
    "$WORK/empty|$WORK/install.sh|$WORK/package.rpm|the launcher $WORK/empty is empty"
  )
  local case launcher script package message
  for case in "${cases[@]}"; do
    IFS='|' read -r launcher script package message <<<"$case"
    run --separate-stderr "$ASSEMBLE" "$launcher" "$script" "$package" "$OUT"
    [ "$status" -eq 1 ]
    [ -z "$output" ]
    [ "$stderr" = "quillmere-assemble: $message" ] || { echo "got <$stderr>" >&2; return 1; }
    [ "$(cat "$OUT")" = "older installer" ]
    [ "$(ls -A "$WORK/dist")" = quillmere-installer ]
  done
}

@test "unreadable inputs and an unusable output place are reported with the system's text" {
  mkdir "$WORK/a-folder"
  # launcher | script | package | output | message
  local cases=(
    "$WORK/missing|$WORK/install.sh|$WORK/package.rpm|$OUT|cannot open $WORK/missing: No such file or directory"
    "$LAUNCHER|$WORK/a-folder|$WORK/package.rpm|$OUT|cannot read $WORK/a-folder: Is a directory"
    "$LAUNCHER|$WORK/install.sh|$WORK/package.rpm|$WORK/no-dist/installer|cannot create a file in $WORK/no-dist: No such file or directory"
    "$LAUNCHER|$WORK/install.sh|$WORK/package.rpm|$WORK/a-folder|cannot rename to $WORK/a-folder: Is a directory"
  )
  local case launcher script package output message
  for case in "${cases[@]}"; do
    IFS='|' read -r launcher script package output message <<<"$case"
    run --separate-stderr "$ASSEMBLE" "$launcher" "$script" "$package" "$output"
    [ "$status" -eq 1 ]
    [ "$stderr" = "quillmere-assemble: $message" ] || { echo "got <$stderr>" >&2; return 1; }
  done
  [ -z "$(ls -A "$WORK/dist")" ]
  [ -z "$(ls -A "$WORK/a-folder")" ]
}

@test "an existing installer is replaced by a rename, never rewritten in place" {
  printf 'older installer\n' >"$OUT"
  ln "$OUT" "$WORK/older-link"
  "$ASSEMBLE" "$LAUNCHER" "$WORK/install.sh" "$WORK/package.rpm" "$OUT"
  # A reader holding the old file keeps seeing it whole.
  [ "$(cat "$WORK/older-link")" = "older installer" ]
  [ "$(tail -c 24 "$OUT" | head -c 8)" = QLMRINST ]
  run --separate-stderr "$OUT" </dev/null
  [ "$status" -eq 0 ]
  expect_unpacked_inputs "$(reported tmp)"
}

@test "running out of space leaves no partial file and the older installer whole" {
  [ "$(id -u)" -eq 0 ] || skip "mounting a small tmpfs needs root"
  mkdir "$WORK/small"
  mount -t tmpfs -o size=256k tmpfs "$WORK/small" || skip "cannot mount a tmpfs here"
  MOUNTED=$WORK/small
  printf 'older installer\n' >"$WORK/small/installer"

  run --separate-stderr "$ASSEMBLE" "$LAUNCHER" "$WORK/install.sh" "$WORK/package.rpm" "$WORK/small/installer"
  [ "$status" -eq 1 ]
  [[ "$stderr" == "quillmere-assemble: cannot write $WORK/small/.installer.tmp-"*": No space left on device" ]]
  [ "$(ls -A "$WORK/small")" = installer ]
  [ "$(cat "$WORK/small/installer")" = "older installer" ]
}
