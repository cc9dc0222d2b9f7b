#!/usr/bin/env bats
# The install script's channel to the person: the dialogue mode, the terminal
# relaunch, `fail` and `ask`, the install log and the removal of the unpack
# folder.

load installer_helpers

setup() {
  new_case
}

@test "a terminal beats the dialog tools on a desktop" {
  add_stubs kdialog zenity
  start_in_pty DISPLAY=:0 WAYLAND_DISPLAY=wayland-0
  wait_for_pane "[Install = Return, Cancel = n]"
  type_line n
  wait_for_pty_status
  [ "$STATUS" = 0 ]
  log_has "installer started (mode text)"
  log_has "cancelled"
  not_called kdialog
  not_called zenity
}

@test "without a terminal the mode follows the display and the dialog tools" {
  # environment | stand-ins | expected mode
  local cases=(
    "DISPLAY=:0|kdialog zenity|kdialog"
    "WAYLAND_DISPLAY=wayland-0|kdialog|kdialog"
    "WAYLAND_DISPLAY=wayland-0|zenity|zenity"
    "DISPLAY=:0|zenity xterm|zenity"
    "DISPLAY=|kdialog zenity|none"
    "|kdialog zenity xterm|none"
    "DISPLAY=:0 QUILLMERE_IN_TERMINAL=1|xterm konsole|none"
  )
  local entry environment stubs mode
  for entry in "${cases[@]}"; do
    IFS='|' read -r environment stubs mode <<<"$entry"
    new_case
    read -ra stubs <<<"$stubs"
    add_stubs "${stubs[@]}"
    read -ra environment <<<"$environment"
    # Without its package the script stops right after reporting its mode,
    # and shows that failure through the mode's own channel.
    rm "$QUILLMERE_RPM"
    run_script "${environment[@]}"
    echo "case: $entry"
    [ "$STATUS" = 1 ]
    log_has "installer started (mode $mode)"
    log_has "FAILED: $MSG_INCOMPLETE"
    case "$mode" in
      kdialog)
        called kdialog --title "$TITLE" --error "$MSG_INCOMPLETE"
        [ ! -s "$CASE/stderr" ]
        ;;
      zenity)
        called zenity --error --title "$TITLE" --no-wrap --text "$MSG_INCOMPLETE"
        [ ! -s "$CASE/stderr" ]
        ;;
      none)
        expect_stderr_failure "$MSG_INCOMPLETE"
        ;;
    esac
    if [[ "${environment[*]}" == *QUILLMERE_IN_TERMINAL=1* ]]; then
      [ "$(cat "$CASE/stdout")" = $'\nPress Return to close this window. ' ]
    else
      [ ! -s "$CASE/stdout" ]
    fi
    local terminal
    for terminal in "${TERMINALS[@]}"; do not_called "$terminal"; done
  done
}

@test "a desktop without dialog tools reopens the script in the first terminal found" {
  local separators=(-e -- -e -- -e)
  local i terminal
  for i in "${!TERMINALS[@]}"; do
    new_case
    add_stubs "${TERMINALS[@]:i}"
    run_script DISPLAY=:0
    echo "expected: ${TERMINALS[i]}"
    [ "$STATUS" = 0 ]
    called "${TERMINALS[i]}" "${separators[i]}" /bin/bash "$SCRIPT"
    [ "$(wc -l <"$STUB_DIR/calls")" = 1 ]
    # This copy hands over before it says anything, and leaves the folder
    # to the copy in the terminal.
    grep -qx "QUILLMERE_IN_TERMINAL=1" "$STUB_DIR/terminal.env"
    grep -qx "unpack folder present" "$STUB_DIR/terminal.env"
    [ -d "$UNPACK" ]
    [ -f "$SCRIPT" ]
    [ -f "$QUILLMERE_RPM" ]
    [ ! -e "$LOG" ]
  done
}

@test "a terminal program that cannot start ends the script and leaves the folder" {
  printf '#!/nonexistent/interpreter\n' >"$CASE/bin/xterm"
  chmod +x "$CASE/bin/xterm"
  run_script DISPLAY=:0
  [ "$STATUS" = 127 ]
  [ -d "$UNPACK" ]
  [ -f "$QUILLMERE_RPM" ]
  [ ! -e "$LOG" ]
}

@test "the copy reopened in xterm talks in text, installs, and waits a second at the end" {
  add_stubs xterm
  echo "$TMUX_SOCKET" >"$STUB_DIR/terminal.pty"
  run_script DISPLAY=:0
  [ "$STATUS" = 0 ]
  called xterm -e /bin/bash "$SCRIPT"

  wait_for_pane "[Install = Return, Cancel = n]"
  type_line ""
  wait_for_pane "[Start Quillmere = Return, Close = n]"
  type_line n
  wait_for_file "$STUB_DIR/pty.status"
  [ "$(cat "$STUB_DIR/pty.status")" = 0 ]
  log_has "installer started (mode text)"
  called sudo dnf install -y "$QUILLMERE_RPM"
  called sleep 1
  not_called quillmere
  [ ! -e "$UNPACK" ]
}

@test "no terminal program on the desktop: the script goes on without asking" {
  run_script DISPLAY=:0
  [ "$STATUS" = 0 ]
  log_has "installer started (mode none)"
  called sudo dnf install -y "$QUILLMERE_RPM"
  wait_for_file "$STUB_DIR/quillmere.proc"
  [ ! -e "$UNPACK" ]
}

@test "in the terminal copy a failure waits for Return before the window closes" {
  rm "$QUILLMERE_RPM"
  start_in_pty QUILLMERE_IN_TERMINAL=1
  wait_for_pane "Press Return to close this window."
  pane_shows "Quillmere was NOT installed."
  pane_shows "$MSG_INCOMPLETE"
  [ ! -e "$CASE/pty.status" ]
  [ -d "$UNPACK" ]
  type_line ""
  wait_for_pty_status
  [ "$STATUS" = 1 ]
  log_has "FAILED: $MSG_INCOMPLETE"
  [ ! -e "$UNPACK" ]
}

@test "in the terminal copy a cancel ends at once, without a pause or a message" {
  start_in_pty QUILLMERE_IN_TERMINAL=1
  wait_for_pane "[Install = Return, Cancel = n]"
  type_line No
  wait_for_pty_status
  [ "$STATUS" = 0 ]
  log_has "cancelled"
  refute pane_shows "Press Return"
  refute pane_shows "NOT installed"
  not_called sleep
  not_called sudo
  [ ! -e "$UNPACK" ]
}

@test "in text mode only n, N, no and No mean no" {
  # answer | expected status (with no way to get administrator rights, a
  # yes ends in that failure right away)
  local cases=("n|0" "N|0" "no|0" "No|0" "|1" "y|1" "nO|1" "NO|1" "nope|1" " n|1" "EOF|1")
  local entry answer expected
  for entry in "${cases[@]}"; do
    IFS='|' read -r answer expected <<<"$entry"
    new_case
    remove_stubs sudo pkexec
    start_in_pty
    wait_for_pane "[Install = Return, Cancel = n]"
    if [ "$answer" = EOF ]; then
      tmux -S "$TMUX_SOCKET" send-keys C-d
    else
      type_line "$answer"
    fi
    wait_for_pty_status
    echo "answer '$answer': status $STATUS"
    [ "$STATUS" = "$expected" ]
    if [ "$expected" = 0 ]; then
      log_has "cancelled"
    else
      log_has "FAILED: $MSG_NO_ELEVATION"
    fi
  done
}

@test "the text question shows the question and both labels" {
  start_in_pty
  wait_for_pane "[Install = Return, Cancel = n]"
  local screen
  screen=$(pane)
  [[ "$screen" == *$'\n'"$CONFIRM_QUESTION"$'\n'"[Install = Return, Cancel = n]"* ]]
  type_line n
  wait_for_pty_status
}

@test "the unpack folder is removed at every end" {
  local cases=(installed failed cancelled incomplete refused)
  local outcome
  for outcome in "${cases[@]}"; do
    new_case
    local environment=()
    case "$outcome" in
      failed) echo 1 >"$STUB_DIR/dnf.status" ;;
      cancelled)
        add_stubs kdialog
        echo 1 >"$STUB_DIR/kdialog.answers"
        environment=(DISPLAY=:0)
        ;;
      incomplete) remove_stubs dnf ;;
      refused) echo 126 >"$STUB_DIR/sudo.status" ;;
    esac
    echo "${UNPACK}/result" >"$UNPACK/result"
    run_script "${environment[@]}"
    echo "outcome $outcome: status $STATUS"
    case "$outcome" in
      installed | cancelled) [ "$STATUS" = 0 ] ;;
      *) [ "$STATUS" = 1 ] ;;
    esac
    [ "$outcome" != cancelled ] || log_has "cancelled"
    [ ! -e "$UNPACK" ]
  done
}

@test "a terminating signal removes the unpack folder too" {
  local signal
  for signal in TERM HUP; do
    new_case
    touch "$STUB_DIR/dnf.block"
    env PATH="$INSTALLER_PATH" /bin/bash "$SCRIPT" </dev/null >"$CASE/stdout" 2>&1 &
    local pid=$!
    wait_for_file "$STUB_DIR/dnf.pid"
    kill -s "$signal" "$pid"
    local status=0
    wait "$pid" || status=$?
    echo "$signal: status $status"
    [ "$status" -gt 128 ]
    [ ! -e "$UNPACK" ]
  done
}

@test "Ctrl+C in the terminal removes the unpack folder" {
  touch "$STUB_DIR/dnf.block"
  start_in_pty
  wait_for_pane "[Install = Return, Cancel = n]"
  type_line ""
  wait_for_file "$STUB_DIR/dnf.pid"
  tmux -S "$TMUX_SOCKET" send-keys C-c
  wait_for_pty_status
  [ "$STATUS" = 130 ]
  [ ! -e "$UNPACK" ]
}

@test "a QUILLMERE_TMP of any other form is never touched" {
  local cases=(
    "HOME"
    "quillmere-installer-abcde"
    "quillmere-installer-abcdefg"
    "xquillmere-installer-abcdef"
    "quillmere-installer-ab/cdef"
    "other/quillmere-installer-abcde/"
    "relative:quillmere-installer-abcdef"
    "file:quillmere-installer-abcdef"
    "empty:"
  )
  local entry target value
  for entry in "${cases[@]}"; do
    new_case
    case "$entry" in
      HOME) target=$HOME value=$HOME ;;
      relative:*) target=$CASE/${entry#*:} value=${entry#*:} ;;
      file:*) target=$CASE/${entry#*:} value=$target ;;
      empty:) target=$UNPACK value="" ;;
      *) target=$CASE/$entry value=$target ;;
    esac
    if [[ "$entry" == file:* ]]; then
      echo keep >"$target"
    else
      mkdir -p "$target"
      echo keep >"$target/keep"
    fi
    # With the package outside the folder; the run itself succeeds.
    mv "$QUILLMERE_RPM" "$CASE/quillmere.rpm"
    cd "$CASE"
    run_script QUILLMERE_TMP="$value" QUILLMERE_RPM="$CASE/quillmere.rpm"
    echo "case $entry: status $STATUS"
    [ "$STATUS" = 0 ]
    called sudo dnf install -y "$CASE/quillmere.rpm"
    if [[ "$entry" == file:* ]]; then
      [ -f "$target" ]
    else
      [ -f "$target/keep" ]
    fi
    [ -d "$UNPACK" ]
  done
}

@test "log entries carry the local time, and an empty XDG_CACHE_HOME means ~/.cache" {
  echo 1 >"$STUB_DIR/dnf.status"
  run_script XDG_CACHE_HOME=
  [ "$STATUS" = 1 ]
  local log=$HOME/.cache/quillmere/install.log
  [ -f "$log" ]
  [ ! -e "$LOG" ]
  LOG=$log
  log_has "installer started (mode none)"
  log_has "dnf finished with code 1"
  # The failure message spans several lines and is written as it is.
  grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} FAILED: dnf could not install Quillmere \(code 1\)\.$' "$log"
  grep -qx "Details were saved in:" "$log"
  # dnf's own output is appended as it is.
  grep -qx "dnf: installing $QUILLMERE_RPM" "$log"
  grep -qx "dnf: a warning on standard error" "$log"
}

@test "the log is appended to, never truncated" {
  mkdir -p "${LOG%/*}"
  echo "an earlier line" >"$LOG"
  run_script
  [ "$STATUS" = 0 ]
  [ "$(head -n 1 "$LOG")" = "an earlier line" ]
  log_has "installer started (mode none)"
}

@test "the log folder is the person's alone: made 0700, an open one closed" {
  run_script
  [ "$STATUS" = 0 ]
  [ "$(stat -c %a -- "$XDG_CACHE_HOME/quillmere")" = 700 ]
  # As an older install left it, with the umask.
  new_case
  mkdir -m 0755 -- "$XDG_CACHE_HOME/quillmere"
  run_script
  [ "$STATUS" = 0 ]
  [ "$(stat -c %a -- "$XDG_CACHE_HOME/quillmere")" = 700 ]
  log_has "installer started (mode none)"
}

@test "a log that cannot be written changes nothing" {
  # A cache "folder" that is a plain file defeats even root.
  local mode
  for mode in none kdialog zenity; do
    new_case
    echo "not a folder" >"$CASE/cache-file"
    local environment=(XDG_CACHE_HOME="$CASE/cache-file")
    [ "$mode" = none ] || environment+=(DISPLAY=:0)
    [ "$mode" = none ] || add_stubs "$mode"
    run_script "${environment[@]}"
    echo "mode $mode: status $STATUS"
    [ "$STATUS" = 0 ]
    [ ! -s "$CASE/stderr" ]
    called dnf install -y "$QUILLMERE_RPM"
    [ -e "$STUB_DIR/dnf.done" ]
    wait_for_file "$STUB_DIR/quillmere.proc"
  done
}
