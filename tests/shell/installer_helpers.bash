# Shared set-up for the install script's tests: a private home, cache and
# unpack folder per case, stand-ins first on a PATH that otherwise holds only
# the plain tools the script may use, and a tmux pseudo-terminal for the text
# dialogue.
# shellcheck disable=SC2034  # the names are used by the test files

REPO_ROOT=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
INSTALL_SH=$REPO_ROOT/installer/install.sh
STUB_SRC=$BATS_TEST_DIRNAME/stubs/stub
export STUB_PTY_RUN=$BATS_TEST_DIRNAME/stubs/pty-run

# Everything the script runs besides the stand-ins. `id` is always a
# stand-in: the test machine may run as root (CI does).
SCRIPT_TOOLS=(bash cat chmod date mkdir rm sed setsid tail tee)
TERMINALS=(konsole gnome-terminal xfce4-terminal kgx xterm)

TITLE="Quillmere Installer"
PROGRESS_TEXT="Installing Quillmere...  This can take a few minutes."
CONFIRM_QUESTION=$'Install Quillmere?\n\nQuillmere is a player window for the Spotify app, so Spotify must be installed too.\n\nThe installer uses dnf. It adds Quillmere to the app menu and puts an icon on your desktop. Your settings, Liked Songs and playlists are kept if you had Quillmere before.\n\nYou will be asked for your password once.'
START_QUESTION=$'Quillmere is installed.\n\nYou will find it in the app menu and on your desktop. To remove it later, uninstall \'quillmere\' in Discover or run: sudo dnf remove quillmere\n\nStart Quillmere now?'
MSG_INCOMPLETE="The installer is incomplete (its package is missing). Download it again."
MSG_NO_DNF="This installer is for Fedora-based systems such as Duzero and Fedora: it needs the 'dnf' package manager, which this computer does not have."
MSG_ROOT="Start the installer as your normal user, not as root. It asks for the administrator password itself."
MSG_NO_ELEVATION="Neither sudo nor pkexec is available, so the installer cannot get administrator rights."
MSG_NO_PKEXEC="The password window (pkexec) is not available. Open a terminal and run this installer from there instead."
MSG_REFUSED="The password was not accepted or the request was cancelled, so nothing was installed."

STUB_NAMES=(dnf sudo pkexec kdialog zenity "${TERMINALS[@]}" quillmere sleep id)

# The plain tools and the stand-ins are linked once per test file; a case
# copies the links it wants (one process, which matters on a busy machine).
setup_file() {
  local shared=$BATS_FILE_TMPDIR tool name
  mkdir -p "$shared/tools" "$shared/stubs"
  for tool in "${SCRIPT_TOOLS[@]}"; do
    ln -s "$(command -v "$tool")" "$shared/tools/$tool"
  done
  for name in "${STUB_NAMES[@]}"; do
    ln -s "$STUB_SRC" "$shared/stubs/$name"
  done
}

# new_case: a fresh, self-contained installation scene; bats runs each test
# in its own process, so the exports stay within the test.
CASE_COUNT=0
new_case() {
  CASE=$BATS_TEST_TMPDIR/case-$((++CASE_COUNT))
  # The launcher's folder name: the prefix and six characters.
  local suffix="" chars=abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 i
  for ((i = 0; i < 6; i++)); do suffix+=${chars:RANDOM % ${#chars}:1}; done
  # Blanks in every path the script handles keep its quoting honest.
  UNPACK="$CASE/tmp dir/quillmere-installer-$suffix"
  export HOME="$CASE/home dir" XDG_CACHE_HOME="$CASE/cache dir" STUB_DIR=$CASE/records
  mkdir -p "$HOME" "$XDG_CACHE_HOME" "$STUB_DIR" "$CASE/bin" "$UNPACK"
  LOG=$XDG_CACHE_HOME/quillmere/install.log
  SCRIPT=$UNPACK/install.sh
  cp "$INSTALL_SH" "$SCRIPT"
  echo "stand-in package" >"$UNPACK/quillmere.rpm"
  export QUILLMERE_RPM=$UNPACK/quillmere.rpm QUILLMERE_TMP=$UNPACK
  unset DISPLAY WAYLAND_DISPLAY QUILLMERE_IN_TERMINAL
  INSTALLER_PATH=$CASE/bin:$BATS_FILE_TMPDIR/tools
  add_stubs dnf sudo pkexec quillmere sleep id
  # A normal user, whoever runs the tests; the root check has its own test.
  echo 1000 >"$STUB_DIR/id.uid"
  TMUX_SOCKET=$CASE/tmux.sock
}

add_stubs() {
  local name links=()
  for name in "$@"; do links+=("$BATS_FILE_TMPDIR/stubs/$name"); done
  cp -P "${links[@]}" "$CASE/bin/"
}

remove_stubs() {
  local name paths=()
  for name in "$@"; do paths+=("$CASE/bin/$name"); done
  rm -f "${paths[@]}"
}

# run_script [env options, then assignments...]: runs the unpacked copy with no terminal, as a
# double click does. Sets STATUS; output lands in $CASE/stdout and stderr.
run_script() {
  STATUS=0
  env "$@" PATH="$INSTALLER_PATH" /bin/bash "$SCRIPT" \
    </dev/null >"$CASE/stdout" 2>"$CASE/stderr" || STATUS=$?
}

# start_in_pty [env options, then assignments...]: starts the unpacked copy in a tmux pane.
start_in_pty() {
  tmux -S "$TMUX_SOCKET" -f /dev/null new-session -d -x 200 -y 60 \
    env "$@" PATH="$INSTALLER_PATH" "$STUB_PTY_RUN" "$CASE/pty.status" /bin/bash "$SCRIPT"
}

pane() {
  tmux -S "$TMUX_SOCKET" capture-pane -p -J -S - 2>/dev/null
}

# type_line TEXT: types the text and Return into the pane.
type_line() {
  if [ -n "$1" ]; then
    tmux -S "$TMUX_SOCKET" send-keys -l -- "$1"
  fi
  tmux -S "$TMUX_SOCKET" send-keys Enter
}

wait_until() {
  local i
  for ((i = 0; i < 400; i++)); do
    "$@" && return 0
    sleep 0.025
  done
  return 1
}

wait_for_file() {
  wait_until test -e "$1" && return 0
  echo "timed out waiting for $1"
  echo "--- calls:"; cat "$STUB_DIR/calls" 2>/dev/null
  echo "--- screen:"; pane
  return 1
}

pane_shows() {
  pane | grep -qF -- "$1"
}

wait_for_pane() {
  wait_until pane_shows "$1" && return 0
  echo "timed out waiting for '$1' on the screen:"
  pane
  return 1
}

# wait_for_pty_status: waits for the script in the pane to end; sets STATUS.
wait_for_pty_status() {
  wait_for_file "$CASE/pty.status" || return 1
  STATUS=$(cat "$CASE/pty.status")
}

# refute COMMAND...: fails when the command succeeds (a bare "!" would not
# fail a bats test).
refute() {
  if "$@"; then
    echo "expected to fail: $*"
    return 1
  fi
}

# The line a stand-in records for a call with these arguments.
call_line() {
  printf '%s' "$1"
  shift
  printf ' %q' "$@"
  printf '\n'
}

called() {
  local line
  line=$(call_line "$@")
  grep -qFx -- "$line" "$STUB_DIR/calls" 2>/dev/null && return 0
  echo "expected call: $line"
  echo "--- calls:"; cat "$STUB_DIR/calls" 2>/dev/null
  return 1
}

not_called() {
  if grep -q -- "^$1\( \|$\)" "$STUB_DIR/calls" 2>/dev/null; then
    echo "unexpected call of $1:"; cat "$STUB_DIR/calls"
    return 1
  fi
}

# Log entries without their time stamps; continuation lines stay as they are.
log_entries() {
  sed -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} //' "$LOG" 2>/dev/null
}

log_has() {
  log_entries | grep -qFx -- "$1" && return 0
  echo "expected log entry: $1"
  echo "--- log:"; cat "$LOG" 2>/dev/null
  return 1
}

log_lacks() {
  if log_entries | grep -qFx -- "$1"; then
    echo "unexpected log entry: $1"
    return 1
  fi
}

# The exact text `fail` writes to standard error in the text and none modes.
expect_stderr_failure() {
  local expected
  expected=$(printf '\nQuillmere was NOT installed.\n%s\nx' "$1")
  local actual
  actual=$(cat "$CASE/stderr"; printf x)
  [ "$actual" = "$expected" ] && return 0
  echo "expected on standard error: $expected"
  echo "got: $actual"
  return 1
}

# Ends what a case left running: the tmux server and any lingering stand-in
# processes, each by its recorded id.
teardown() {
  local socket file
  for socket in "$BATS_TEST_TMPDIR"/case-*/tmux.sock; do
    [ -S "$socket" ] && tmux -S "$socket" kill-server 2>/dev/null
  done
  for file in "$BATS_TEST_TMPDIR"/case-*/records/{progress,dnf}.pid; do
    [ -e "$file" ] && kill "$(cat "$file")" 2>/dev/null
  done
  for file in "$BATS_TEST_TMPDIR"/case-*/records/quillmere.proc; do
    [ -e "$file" ] && touch "${file%/*}/quillmere.release"
  done
  return 0
}
