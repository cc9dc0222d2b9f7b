#!/usr/bin/env bats
# shellcheck disable=SC2154,SC2153  # run sets status, output and stderr; helpers set the globals
# Finding bash: "/bin/bash" first, then a bash on PATH. Each test hides
# "/bin/bash" in a private mount namespace, so the rest of the machine keeps
# its bash.

load helpers

setup() {
  launcher_setup
  command -v unshare >/dev/null || skip "unshare is not installed"
  unshare -m true 2>/dev/null ||
    skip "cannot make a private mount namespace here (needs root or user namespaces)"
  # With a merged /usr, /bin/bash lives in /usr/bin: hide the folder that
  # really holds it.
  HIDDEN=$(dirname "$(realpath /bin/bash)")
  make_installer
  # A bash outside the hidden folder for the fallback to find.
  mkdir -p "$WORK/shells" "$WORK/empty"
  cp "$(realpath /bin/bash)" "$WORK/shells/bash"
}

# Runs the installer with PATH=$1 in a namespace where an empty tmpfs covers
# the folder of /bin/bash. Status 97: the tmpfs could not be mounted.
run_without_bin_bash() {
  # shellcheck disable=SC2016  # expanded by the inner bash
  run --separate-stderr unshare -m bash -c '
    mount -t tmpfs -o size=64k tmpfs "$1" || exit 97
    [ ! -e /bin/bash ] || exit 98
    PATH=$2 exec "$3"' hide "$HIDDEN" "$1" "$WORK/installer"
  [ "$status" -ne 97 ] || skip "cannot mount a tmpfs over $HIDDEN"
  [ "$status" -ne 98 ] || { echo "/bin/bash is still visible" >&2; return 1; }
}

@test "without /bin/bash the script runs under the bash found on PATH" {
  run_without_bin_bash "$WORK/empty:$WORK/shells"
  [ "$status" -eq 0 ] || { echo "status $status: $stderr" >&2; return 1; }
  [ "$output" = "script says hello" ]
  [ "$(reported bash)" = "$WORK/shells/bash" ]
  local folder
  folder=$(reported tmp)
  [ "$(reported vector)" = "bash $folder/install.sh" ]
  expect_unpacked_inputs "$folder"
}

@test "with no bash at all the launcher says so" {
  run_without_bin_bash "$WORK/empty"
  if [ "$status" -ne 2 ] || [ "$stderr" != "Quillmere installer: bash was not found." ] ||
    [ -n "$output" ]; then
    echo "status $status, stderr <$stderr>, stdout <$output>" >&2
    return 1
  fi
  [ ! -e "$REPORT_TO" ]
  # The files were unpacked before bash was looked for.
  expect_unpacked_inputs "$(unpack_folders "$BASE")"
}
