#!/usr/bin/env bats
# shellcheck disable=SC2154,SC2153  # run sets status, output and stderr; helpers set the globals
# Unpacking and the hand-off: the unpack folder, the two files, the
# environment and process the script gets, and every unpack failure.

load helpers

setup() {
  launcher_setup
}

teardown() {
  if [ -n "${MOUNTED-}" ]; then umount "$MOUNTED" || umount -l "$MOUNTED"; fi
  if [ -n "${OUTSIDE_FOLDER-}" ]; then rm -rf -- "$OUTSIDE_FOLDER"; fi
  return 0
}

readonly FOLDER_PATTERN='^quillmere-installer-[A-Za-z0-9]{6}$'

require_strace() {
  command -v strace >/dev/null || skip "strace is not installed"
  strace -o /dev/null true 2>/dev/null || skip "strace cannot trace processes here (ptrace not permitted)"
}

@test "the script runs as bash in the launcher's own process with the unpacked files" {
  make_installer
  SCRIPT_STATUS=7 "$WORK/installer" >"$WORK/out" 2>"$WORK/err" </dev/null &
  local pid=$!
  local status=0
  wait "$pid" || status=$?

  [ "$status" -eq 7 ]
  [ "$(reported pid)" = "$pid" ]
  [ "$(cat "$WORK/out")" = "script says hello" ]
  [ "$(cat "$WORK/err")" = "script warns" ]
  local folder
  folder=$(reported tmp)
  [ "$(dirname "$folder")" = "$BASE" ]
  [[ "$(basename "$folder")" =~ $FOLDER_PATTERN ]]
  [ "$(stat -c %a "$folder")" = 700 ]
  [ "$(reported zero)" = "$folder/install.sh" ]
  [ "$(reported vector)" = "bash $folder/install.sh" ]
  [ "$(reported rpm)" = "$folder/quillmere.rpm" ]
  # shellcheck disable=SC2012  # plain names, hidden ones included
  [ "$(ls -A "$folder" | tr '\n' ' ')" = "install.sh quillmere.rpm " ]
  expect_unpacked_inputs "$folder"
}

@test "standard input reaches the script, and arguments do not" {
  make_installer
  READ_STDIN=1 run --separate-stderr "$WORK/installer" --help -x "two words" '' <<<"typed by the person"
  [ "$status" -eq 0 ]
  [ "$output" = "script says hello" ]
  [ "$(reported stdin)" = "typed by the person" ]
  [ "$(reported argc)" = 0 ]
  [ "$(reported vector)" = "bash $(reported tmp)/install.sh" ]
}

@test "the two variables overwrite the caller's values and the rest of the environment passes" {
  make_installer
  QUILLMERE_RPM=/etc/passwd QUILLMERE_TMP=/ INHERITED="from the caller" \
    run --separate-stderr "$WORK/installer" </dev/null
  [ "$status" -eq 0 ]
  local folder
  folder=$(reported tmp)
  [ "$(dirname "$folder")" = "$BASE" ]
  [ "$(reported rpm)" = "$folder/quillmere.rpm" ]
  [ "$(reported inherited)" = "from the caller" ]
}

@test "each run makes its own unpack folder" {
  make_installer
  "$WORK/installer" </dev/null >/dev/null 2>&1
  "$WORK/installer" </dev/null >/dev/null 2>&1
  [ "$(unpack_folders "$BASE" | wc -l)" -eq 2 ]
}

@test "TMPDIR unset, empty or relative means /tmp; an absolute TMPDIR is used as it is" {
  make_installer
  mkdir -p "$WORK/cwd/tmp"
  # how TMPDIR is set | expected base folder
  local cases=(
    "unset|/tmp"
    "empty|/tmp"
    "relative|/tmp"
    "var-tmp|/var/tmp"
  )
  local case how expected folder
  for case in "${cases[@]}"; do
    IFS='|' read -r how expected <<<"$case"
    rm -f "$REPORT_TO"
    case $how in
      unset) (cd "$WORK/cwd" && env -u TMPDIR "$WORK/installer" </dev/null >/dev/null 2>&1) ;;
      empty) (cd "$WORK/cwd" && TMPDIR='' "$WORK/installer" </dev/null >/dev/null 2>&1) ;;
      relative) (cd "$WORK/cwd" && TMPDIR=tmp "$WORK/installer" </dev/null >/dev/null 2>&1) ;;
      var-tmp) TMPDIR=/var/tmp "$WORK/installer" </dev/null >/dev/null 2>&1 ;;
    esac
    folder=$(reported tmp)
    OUTSIDE_FOLDER=$folder
    [ "$(dirname "$folder")" = "$expected" ] || { echo "$how: $folder" >&2; return 1; }
    [[ "$(basename "$folder")" =~ $FOLDER_PATTERN ]]
    expect_unpacked_inputs "$folder"
    rm -rf -- "$folder"
    OUTSIDE_FOLDER=
  done
  [ -z "$(ls -A "$WORK/cwd/tmp")" ]
  [ -z "$(unpack_folders "$BASE")" ]
}

@test "a TMPDIR that does not exist gives the folder message with the system's text" {
  make_installer
  expect_launcher_failure \
    "Quillmere installer: cannot create a temporary folder (No such file or directory)." \
    env TMPDIR="$WORK/no-such-folder" "$WORK/installer"
}

@test "a folder path of 4095 characters is tried, one of 4096 is refused as too long" {
  make_installer
  # A base folder of 4068 characters makes the folder path exactly 4095
  # characters long; every component stays short enough for the system.
  local base=$WORK/no-such-folder remaining piece
  while remaining=$((4068 - ${#base})) && [ "$remaining" -gt 0 ]; do
    piece=$((remaining < 200 ? remaining : 200))
    base+=/$(head -c "$((piece - 1))" /dev/zero | tr '\0' 'a')
  done
  [ "${#base}" -eq 4068 ]

  expect_launcher_failure \
    "Quillmere installer: cannot create a temporary folder (No such file or directory)." \
    env TMPDIR="$base" "$WORK/installer"
  expect_launcher_failure \
    "Quillmere installer: cannot create a temporary folder (File name too long)." \
    env TMPDIR="${base}a" "$WORK/installer"
}

@test "file modes are 0700 and 0644 as reduced by the umask" {
  make_installer
  # umask | script | package
  local cases=(
    "022 700 644"
    "077 700 600"
    "027 700 640"
    "002 700 644"
    "000 700 644"
  )
  local case mask script package folder
  for case in "${cases[@]}"; do
    read -r mask script package <<<"$case"
    rm -f "$REPORT_TO"
    (umask "$mask" && "$WORK/installer" </dev/null >/dev/null 2>&1)
    folder=$(reported tmp)
    [ "$(stat -c %a "$folder" "$folder/install.sh" "$folder/quillmere.rpm" | tr '\n' ' ')" \
      = "700 $script $package " ] || {
      echo "umask $mask: $(stat -c '%n %a' "$folder"/*)" >&2
      return 1
    }
  done
}

@test "the container works through a symbolic link and under other names" {
  make_installer
  mkdir -p "$WORK/elsewhere" "$WORK/bin"
  ln -s "$WORK/installer" "$WORK/elsewhere/link to installer"
  cp "$WORK/installer" "$WORK/bin/Quillmere Setup (1).run"
  ln -s ../installer "$WORK/bin/relative-link"

  local how
  for how in "$WORK/elsewhere/link to installer" "$WORK/bin/Quillmere Setup (1).run" by-path; do
    rm -f "$REPORT_TO"
    if [ "$how" = by-path ]; then
      PATH="$WORK/bin:$PATH" relative-link </dev/null >/dev/null 2>&1
    else
      "$how" </dev/null >/dev/null 2>&1
    fi
    expect_unpacked_inputs "$(reported tmp)"
  done
}

@test "an installer it cannot read gives the read-itself message" {
  make_installer
  # An execute-only file can be started but not opened for reading, unless
  # the caller is root: then the run drops to the unprivileged nobody.
  OUTSIDE_FOLDER=$(mktemp -d /tmp/quillmere-exec-only.XXXXXX)
  chmod 755 "$OUTSIDE_FOLDER"
  cp "$WORK/installer" "$OUTSIDE_FOLDER/installer"
  chmod 111 "$OUTSIDE_FOLDER/installer"
  local as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    command -v setpriv >/dev/null || skip "setpriv is needed to drop root"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
  expect_launcher_failure "Quillmere installer: cannot read itself." \
    "${as_user[@]}" "$OUTSIDE_FOLDER/installer"
}

@test "a full file system stops unpacking with the system's text and leaves the folder" {
  [ "$(id -u)" -eq 0 ] || skip "mounting a small tmpfs needs root"
  mkdir "$WORK/small"
  mount -t tmpfs -o size=256k tmpfs "$WORK/small" ||
    skip "cannot mount a tmpfs here"
  MOUNTED=$WORK/small
  make_installer 1048576

  expect_launcher_failure "Quillmere installer: cannot unpack (No space left on device)." \
    env TMPDIR="$WORK/small" "$WORK/installer"
  local folder written
  folder=$(unpack_folders "$WORK/small")
  [ -n "$folder" ]
  cmp "$WORK/install.sh" "$folder/install.sh"
  written=$(file_size "$folder/quillmere.rpm")
  [ "$written" -gt 0 ]
  [ "$written" -lt 1048576 ]
  cmp -n "$written" "$WORK/package.rpm" "$folder/quillmere.rpm"
  [ ! -e "$REPORT_TO" ]
}

@test "a source that ends early stops unpacking and leaves what was written" {
  require_strace
  make_installer 300000
  # The fourth positioned read (trailer, script, two package chunks) is made
  # to meet the end of the file, as if the file shrank while being read.
  expect_launcher_failure "Quillmere installer: cannot unpack (Unexpected end of file)." \
    strace -o /dev/null -e trace=pread64 -e inject=pread64:retval=0:when=4 "$WORK/installer"
  local folder
  folder=$(unpack_folders "$BASE")
  cmp "$WORK/install.sh" "$folder/install.sh"
  [ "$(file_size "$folder/quillmere.rpm")" -eq 65536 ]
  cmp -n 65536 "$WORK/package.rpm" "$folder/quillmere.rpm"
}

@test "an error reported when closing an unpacked file is a failure" {
  require_strace
  make_installer
  expect_launcher_failure "Quillmere installer: cannot unpack (Input/output error)." \
    strace -o /dev/null -e trace=close -e inject=close:error=EIO:when=1 "$WORK/installer"
  [ ! -e "$REPORT_TO" ]
}

@test "the regions are copied with positioned reads of at most 65536 bytes and no seeking" {
  require_strace
  make_installer 300000
  strace -o "$WORK/trace" -s 0 -e trace=execve,read,pread64,lseek \
    "$WORK/installer" </dev/null >/dev/null 2>&1
  # Only the launcher's part: the calls before it executes bash.
  awk '/^execve\(/ { n++; next } n == 1' "$WORK/trace" >"$WORK/launcher-calls"
  run grep -cE '^(read|lseek)\(' "$WORK/launcher-calls"
  [ "$output" = 0 ]
  local s p f total=0 count calls=0
  s=$(file_size "$WORK/install.sh")
  p=$(file_size "$WORK/package.rpm")
  f=$(file_size "$WORK/installer")
  while read -r count; do
    [ "$count" -le 65536 ]
    total=$((total + count))
    calls=$((calls + 1))
  done < <(sed -nE 's/^pread64\(.*, ([0-9]+), [0-9]+\) += [0-9]+$/\1/p' "$WORK/launcher-calls")
  [ "$total" -eq $((24 + s + p)) ]
  # trailer, one script chunk, five package chunks
  [ "$calls" -eq 7 ]
  grep -qE "^pread64\(.*, 24, $((f - 24))\) += 24$" "$WORK/launcher-calls"
  grep -qE "^pread64\(.*, $s, $((f - 24 - p - s))\) += $s$" "$WORK/launcher-calls"
}
