# Shared set-up for the launcher and assembler tests: real binaries from the
# build, real containers written into each test's own folder.
# shellcheck shell=bash

bats_require_minimum_version 1.5.0

# shellcheck source=tests/support/private_home.bash
source "$BATS_TEST_DIRNAME/../support/private_home.bash"

launcher_setup() {
  LAUNCHER=${QUILLMERE_LAUNCHER:?QUILLMERE_LAUNCHER must name the built quillmere-launcher}
  ASSEMBLE=${QUILLMERE_ASSEMBLE:?QUILLMERE_ASSEMBLE must name the built quillmere-assemble}
  [ -x "$LAUNCHER" ] || { echo "not built: $LAUNCHER" >&2; return 1; }
  [ -x "$ASSEMBLE" ] || { echo "not built: $ASSEMBLE" >&2; return 1; }

  WORK=$BATS_TEST_TMPDIR
  private_home
  # Unpack folders land in a private base folder unless a test says otherwise.
  BASE=$WORK/base
  mkdir -p "$BASE"
  export TMPDIR=$BASE
  # The recording script writes what it saw here.
  export REPORT_TO=$WORK/report
  umask 022
}

# The install script used by most tests. It only uses bash builtins, so it
# also runs where every other command is hidden, and writes down what it was
# handed: its process id, arguments, argument vector, the two variables, the
# bash running it, and (with READ_STDIN set) a line of standard input.
write_recording_script() {
  cat >"$1" <<'SCRIPT'
#!/bin/bash
line=
if [ -n "${READ_STDIN-}" ]; then read -r line || true; fi
mapfile -d '' vector </proc/$$/cmdline
{
  printf 'pid=%s\n' "$$"
  printf 'argc=%s\n' "$#"
  printf 'zero=%s\n' "$0"
  printf 'vector=%s\n' "${vector[*]}"
  printf 'rpm=%s\n' "$QUILLMERE_RPM"
  printf 'tmp=%s\n' "$QUILLMERE_TMP"
  printf 'bash=%s\n' "$BASH"
  printf 'inherited=%s\n' "${INHERITED-unset}"
  printf 'stdin=%s\n' "$line"
} >"$REPORT_TO"
printf 'script says hello\n'
printf 'script warns\n' >&2
exit "${SCRIPT_STATUS:-0}"
SCRIPT
}

# Random bytes, so that a misplaced region cannot compare equal by chance.
write_package() {
  head -c "$2" /dev/urandom >"$1"
}

# Assembles $WORK/installer from the recording script and a package of
# $1 bytes (default 3000).
make_installer() {
  write_recording_script "$WORK/install.sh"
  write_package "$WORK/package.rpm" "${1:-3000}"
  "$ASSEMBLE" "$LAUNCHER" "$WORK/install.sh" "$WORK/package.rpm" "$WORK/installer"
}

# The value the recording script wrote for key $1.
reported() {
  local key=$1 entry
  while IFS= read -r entry; do
    if [ "${entry%%=*}" = "$key" ]; then
      printf '%s\n' "${entry#*=}"
      return 0
    fi
  done <"$REPORT_TO"
  echo "no $key in the report" >&2
  return 1
}

# Eight bytes of $1 (any bash integer, 0x... allowed), least significant
# first, as printf escapes.
le64_escapes() {
  local value=$(($1)) i out=
  for i in 0 1 2 3 4 5 6 7; do
    out+=$(printf '\\x%02x' $(((value >> (8 * i)) & 255)))
  done
  printf '%s' "$out"
}

# Appends a trailer with magic $2 (default QLMRINST) and lengths S=$3, P=$4
# to file $1.
append_trailer() {
  local file=$1 magic=$2 script_length=$3 package_length=$4
  # shellcheck disable=SC2059  # the escapes are the point
  printf "${magic}$(le64_escapes "$script_length")$(le64_escapes "$package_length")" >>"$file"
}

# Writes launcher + script + package to $1 without a trailer.
write_body() {
  cat "$LAUNCHER" "$WORK/install.sh" "$WORK/package.rpm" >"$1"
  chmod 755 "$1"
}

file_size() {
  stat -c %s "$1"
}

# Runs a command that must fail as the launcher fails: exit status 2,
# exactly the line $1 on standard error, nothing on standard output.
expect_launcher_failure() {
  local expected=$1
  shift
  run --separate-stderr "$@"
  # shellcheck disable=SC2154  # set by run
  if [ "$status" -ne 2 ] || [ "$stderr" != "$expected" ] || [ -n "$output" ]; then
    printf 'expected status 2 and stderr <%s>\n' "$expected" >&2
    printf 'got status %s, stderr <%s>, stdout <%s>\n' "$status" "$stderr" "$output" >&2
    return 1
  fi
}

# The unpack folders under base folder $1, one a line.
unpack_folders() {
  local folder
  for folder in "$1"/quillmere-installer-*; do
    [ -d "$folder" ] && printf '%s\n' "$folder"
  done
  return 0
}

# Checks that the unpacked files in folder $1 match the inputs byte for byte.
expect_unpacked_inputs() {
  cmp "$WORK/install.sh" "$1/install.sh"
  cmp "$WORK/package.rpm" "$1/quillmere.rpm"
}
