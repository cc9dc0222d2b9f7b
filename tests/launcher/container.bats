#!/usr/bin/env bats
# shellcheck disable=SC2154,SC2153  # run sets status, output and stderr; helpers set the globals
# The container layout as the launcher reads it: where the trailer is, what
# its lengths may be, and what damage looks like.

load helpers

setup() {
  launcher_setup
}

readonly INCOMPLETE='Quillmere installer: the file is incomplete. Download it again.'
readonly DAMAGED='Quillmere installer: the file is damaged. Download it again.'

@test "the launcher is a static executable without a program interpreter" {
  run file "$LAUNCHER"
  [[ "$output" == *"statically linked"* ]]
  run readelf -l "$LAUNCHER"
  [ "$status" -eq 0 ]
  [[ "$output" != *INTERP* ]]
  [[ "$output" != *DYNAMIC* ]]
}

@test "the worked example's lengths give the documented trailer bytes" {
  # A real script of exactly 5856 bytes: the recorder padded with comments.
  write_recording_script "$WORK/install.sh"
  local pad=$((5856 - $(file_size "$WORK/install.sh")))
  { printf '#'; head -c "$((pad - 2))" /dev/zero | tr '\0' 'x'; printf '\n'; } >>"$WORK/install.sh"
  [ "$(file_size "$WORK/install.sh")" -eq 5856 ]
  write_package "$WORK/package.rpm" 3689892
  "$ASSEMBLE" "$LAUNCHER" "$WORK/install.sh" "$WORK/package.rpm" "$WORK/installer"

  run bash -c "tail -c 24 '$WORK/installer' | od -An -v -tx1 | tr -s ' \n' ' '"
  [ "$output" = " 51 4c 4d 52 49 4e 53 54 e0 16 00 00 00 00 00 00 a4 4d 38 00 00 00 00 00 " ]

  run --separate-stderr "$WORK/installer"
  [ "$status" -eq 0 ]
  expect_unpacked_inputs "$(reported tmp)"
}

@test "lengths adding up to the whole file pass, one byte more is damaged" {
  make_installer
  write_body "$WORK/exact"
  local size package
  size=$(file_size "$WORK/exact")
  package=$(file_size "$WORK/package.rpm")
  # The script region then starts at offset 0 and takes in the launcher
  # image; bash refuses that binary script, but unpacking has happened.
  append_trailer "$WORK/exact" QLMRINST "$((size - package))" "$package"
  run --separate-stderr "$WORK/exact"
  [ "$status" -eq 126 ]
  [[ "$stderr" != *"Quillmere installer"* ]]
  local folder
  folder=$(unpack_folders "$BASE")
  head -c "$((size - package))" "$WORK/exact" | cmp - "$folder/install.sh"
  cmp "$WORK/package.rpm" "$folder/quillmere.rpm"

  write_body "$WORK/over"
  append_trailer "$WORK/over" QLMRINST "$((size - package + 1))" "$package"
  expect_launcher_failure "$DAMAGED" "$WORK/over"
}

@test "zero lengths and lengths beyond the file are damaged, also when their sum wraps" {
  make_installer
  local size
  size=$(($(file_size "$LAUNCHER") + $(file_size "$WORK/install.sh") + $(file_size "$WORK/package.rpm") + 24))
  # script length | package length
  local cases=(
    "0 3000"
    "1 0"
    "0 0"
    "$((size - 24)) 1"
    "1 $((size - 24))"
    "0xFFFFFFFFFFFFFFFF 26"
    "26 0xFFFFFFFFFFFFFFFF"
    "0x8000000000000000 0x8000000000000000"
    "0xFFFFFFFFFFFFFFF0 0x20"
  )
  local case
  for case in "${cases[@]}"; do
    read -r s p <<<"$case"
    write_body "$WORK/damaged"
    append_trailer "$WORK/damaged" QLMRINST "$s" "$p"
    [ "$(file_size "$WORK/damaged")" -eq "$size" ]
    expect_launcher_failure "$DAMAGED" "$WORK/damaged" || {
      echo "case S=$s P=$p" >&2
      return 1
    }
  done
  [ -z "$(unpack_folders "$BASE")" ]
}

@test "a wrong magic, a cut-off end and an appended byte make the file incomplete" {
  make_installer
  local s p
  s=$(file_size "$WORK/install.sh")
  p=$(file_size "$WORK/package.rpm")

  write_body "$WORK/wrong-magic"
  append_trailer "$WORK/wrong-magic" QLMRINSX "$s" "$p"
  expect_launcher_failure "$INCOMPLETE" "$WORK/wrong-magic"

  head -c "$(($(file_size "$WORK/installer") - 1))" "$WORK/installer" >"$WORK/cut"
  chmod 755 "$WORK/cut"
  expect_launcher_failure "$INCOMPLETE" "$WORK/cut"

  cp "$WORK/installer" "$WORK/appended"
  printf '\n' >>"$WORK/appended"
  expect_launcher_failure "$INCOMPLETE" "$WORK/appended"

  cp "$LAUNCHER" "$WORK/bare"
  expect_launcher_failure "$INCOMPLETE" "$WORK/bare"

  [ -z "$(unpack_folders "$BASE")" ]
}

@test "the same script and package work behind launcher images of other lengths" {
  write_recording_script "$WORK/install.sh"
  write_package "$WORK/package.rpm" 5000
  # Bytes after the last loaded segment, and an extra section, change the
  # image's length without changing what the loader maps.
  cp "$LAUNCHER" "$WORK/padded-launcher"
  head -c 4097 /dev/urandom >>"$WORK/padded-launcher"
  head -c 333 /dev/urandom >"$WORK/note"
  objcopy --add-section .quillmere.pad="$WORK/note" "$LAUNCHER" "$WORK/sectioned-launcher"

  local image installer
  for image in "$LAUNCHER" "$WORK/padded-launcher" "$WORK/sectioned-launcher"; do
    installer=$WORK/installer-$(basename "$image")
    "$ASSEMBLE" "$image" "$WORK/install.sh" "$WORK/package.rpm" "$installer"
    rm -f "$REPORT_TO"
    run --separate-stderr "$installer"
    [ "$status" -eq 0 ] || { echo "$image: status $status: $stderr" >&2; return 1; }
    expect_unpacked_inputs "$(reported tmp)"
  done
  [ "$(file_size "$WORK/padded-launcher")" -ne "$(file_size "$LAUNCHER")" ]
  [ "$(file_size "$WORK/sectioned-launcher")" -ne "$(file_size "$LAUNCHER")" ]
  [ "$(unpack_folders "$BASE" | wc -l)" -eq 3 ]
}
