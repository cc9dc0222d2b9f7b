#!/usr/bin/env bats
# The installation flow: preconditions, confirmation, dnf under sudo or
# pkexec, the progress windows, the outcome and the start offer.

load installer_helpers

setup() {
  new_case
}

# The dnf failure message, built from the log as it stood when the
# "dnf finished" entry was the last one.
dnf_failure_message() {
  local code=$1 last
  last=$(sed -n "1,/^[0-9-]* [0-9:]* dnf finished with code $code\$/p" "$LOG" | tail -n 6)
  printf 'dnf could not install Quillmere (code %s).\n\nDetails were saved in:\n%s\n\nThe last lines:\n%s' \
    "$code" "$LOG" "$last"
}

@test "each failure is reported, logged with FAILED: and ends with status 1" {
  # case | expected message
  local cases=(
    "rpm unset|$MSG_INCOMPLETE"
    "rpm a folder|$MSG_INCOMPLETE"
    "rpm missing|$MSG_INCOMPLETE"
    "no dnf|$MSG_NO_DNF"
    "root|$MSG_ROOT"
    "root, with the former test allowance|$MSG_ROOT"
    "no sudo, no pkexec|$MSG_NO_ELEVATION"
    "sudo refused 126|$MSG_REFUSED"
    "sudo refused 127|$MSG_REFUSED"
    "no quillmere command|dnf reported success, but the 'quillmere' command is not there. Details: %LOG%"
  )
  local entry name message
  for entry in "${cases[@]}"; do
    IFS='|' read -r name message <<<"$entry"
    new_case
    message=${message//%LOG%/$LOG}
    local environment=()
    case "$name" in
      "rpm unset") environment=(-u QUILLMERE_RPM) ;;
      "rpm a folder") environment=(QUILLMERE_RPM="$UNPACK") ;;
      "rpm missing") rm "$QUILLMERE_RPM" ;;
      "no dnf") remove_stubs dnf ;;
      root*)
        echo 0 >"$STUB_DIR/id.uid"
        # No variable lets root through any more.
        [ "$name" = root ] || environment=(QUILLMERE_TEST_ALLOW_ROOT=1)
        ;;
      "no sudo, no pkexec") remove_stubs sudo pkexec ;;
      "sudo refused "*) echo "${name##* }" >"$STUB_DIR/sudo.status" ;;
      "no quillmere command") remove_stubs quillmere ;;
    esac
    run_script "${environment[@]}"
    echo "case $name: status $STATUS"
    [ "$STATUS" = 1 ]
    expect_stderr_failure "$message"
    log_has "FAILED: $message"
    [ ! -e "$UNPACK" ]
  done
}

@test "a normal user goes on, whichever user id it has" {
  local uid
  for uid in 1 1000 65534; do
    new_case
    echo "$uid" >"$STUB_DIR/id.uid"
    run_script
    echo "uid $uid: status $STATUS"
    [ "$STATUS" = 0 ]
    called id -u
    called sudo dnf install -y "$QUILLMERE_RPM"
  done
}

@test "in mode none nothing is asked: installed, started, status 0" {
  run_script
  [ "$STATUS" = 0 ]
  [ "$(cat "$CASE/stdout")" = "$(printf '\nInstalling Quillmere with dnf...\ndnf: installing %s\ndnf: a warning on standard error' "$QUILLMERE_RPM")" ]
  [ ! -s "$CASE/stderr" ]
  called sudo dnf install -y "$QUILLMERE_RPM"
  not_called pkexec
  wait_for_file "$STUB_DIR/quillmere.proc"
  [ "$(log_entries | grep -v '^dnf: ')" = "$(printf '%s\n' \
    "installer started (mode none)" "dnf finished with code 0" "starting quillmere")" ]
  grep -qx "dnf: a warning on standard error" "$LOG"
}

@test "sudo comes before pkexec without dialogs, pkexec alone in the dialog modes" {
  # mode | stand-ins present | expected elevation
  local cases=(
    "none|sudo pkexec|sudo"
    "none|pkexec|pkexec"
    "kdialog|sudo pkexec|pkexec"
    "zenity|sudo pkexec|pkexec"
  )
  local entry mode present expected
  for entry in "${cases[@]}"; do
    IFS='|' read -r mode present expected <<<"$entry"
    new_case
    remove_stubs sudo pkexec
    read -ra present <<<"$present"
    add_stubs "${present[@]}"
    local environment=()
    if [ "$mode" != none ]; then
      add_stubs "$mode"
      environment=(DISPLAY=:0)
    fi
    run_script "${environment[@]}"
    echo "case $entry: status $STATUS"
    [ "$STATUS" = 0 ]
    log_has "installer started (mode $mode)"
    called "$expected" dnf install -y "$QUILLMERE_RPM"
    [ "$(grep -c '^\(sudo\|pkexec\) ' "$STUB_DIR/calls")" = 1 ]
  done
}

@test "in text mode sudo is used, and dnf's output shows on the screen and in the log" {
  start_in_pty DISPLAY=:0
  wait_for_pane "[Install = Return, Cancel = n]"
  type_line ""
  wait_for_pane "[Start Quillmere = Return, Close = n]"
  pane_shows "Installing Quillmere with dnf..."
  pane_shows "dnf: installing $QUILLMERE_RPM"
  pane_shows "dnf: a warning on standard error"
  type_line n
  wait_for_pty_status
  [ "$STATUS" = 0 ]
  called sudo dnf install -y "$QUILLMERE_RPM"
  not_called pkexec
  not_called quillmere
  # Not the terminal copy: no pause at the end.
  not_called sleep
  log_lacks "starting quillmere"
  grep -qx "dnf: installing $QUILLMERE_RPM" "$LOG"
}

@test "a failed installation reports the elevation command's code with the last six log lines" {
  # what fails | its status
  local cases=("dnf|1" "sudo|1" "sudo|3" "dnf|2")
  local entry who code
  for entry in "${cases[@]}"; do
    IFS='|' read -r who code <<<"$entry"
    new_case
    printf 'dnf: line %s\n' 1 2 3 4 5 6 7 8 >"$STUB_DIR/dnf.output"
    echo "$code" >"$STUB_DIR/$who.status"
    run_script
    echo "case $entry: status $STATUS"
    [ "$STATUS" = 1 ]
    log_has "dnf finished with code $code"
    local message
    message=$(dnf_failure_message "$code")
    expect_stderr_failure "$message"
    [[ "$(cat "$LOG")" == *" FAILED: $message"* ]]
  done
  # The six lines themselves, for the last case: five of dnf's, then the
  # closing entry.
  [[ "$message" == *$'\nDetails were saved in:\n'"$LOG"$'\n\nThe last lines:\ndnf: line 4\ndnf: line 5\ndnf: line 6\ndnf: line 7\ndnf: line 8\n'* ]]
  [[ "$message" =~ [0-9]{2}:[0-9]{2}:[0-9]{2}\ dnf\ finished\ with\ code\ 2$ ]]
}

@test "kdialog: questions, the progress window closed by its process id, errors" {
  add_stubs kdialog
  run_script DISPLAY=:0
  [ "$STATUS" = 0 ]
  called kdialog --title "$TITLE" --yes-label Install --no-label Cancel --yesno "$CONFIRM_QUESTION"
  called kdialog --title "$TITLE" --progressbar "$PROGRESS_TEXT" 0
  called pkexec dnf install -y "$QUILLMERE_RPM"
  called kdialog --title "$TITLE" --yes-label "Start Quillmere" --no-label Close --yesno "$START_QUESTION"
  wait_for_file "$STUB_DIR/progress.closed"
  # dnf talks to the log only.
  [ ! -s "$CASE/stdout" ]
  [ ! -s "$CASE/stderr" ]
  grep -qx "dnf: installing $QUILLMERE_RPM" "$LOG"
  grep -qx "dnf: a warning on standard error" "$LOG"
  wait_for_file "$STUB_DIR/quillmere.proc"
}

@test "kdialog: a reference of another form leaves the window open, the outcome still comes" {
  local forms=(
    ':1.77 /ProgressDialog %s'
    'x org.kde.kdialog-%s /ProgressDialog'
    'org.kde.kdialog-/ProgressDialog %s'
    'org.kde.kdialogue-%s /ProgressDialog'
    ''
  )
  local form
  for form in "${forms[@]}"; do
    new_case
    add_stubs kdialog
    echo "$form" >"$STUB_DIR/kdialog.ref"
    echo 1 >"$STUB_DIR/dnf.status"
    run_script DISPLAY=:0
    echo "form '$form': status $STATUS"
    [ "$STATUS" = 1 ]
    called pkexec dnf install -y "$QUILLMERE_RPM"
    called kdialog --title "$TITLE" --error "$(dnf_failure_message 1)"
    # Had the script signalled it, the window process would be gone by now.
    sleep 0.2
    kill -0 "$(cat "$STUB_DIR/progress.pid")"
    [ ! -e "$STUB_DIR/progress.closed" ]
  done
}

@test "dialog modes: refusals and failures are shown in the mode's window" {
  # mode | arrangement | expected message
  local cases=(
    "kdialog|pkexec 126|$MSG_REFUSED"
    "zenity|pkexec 127|$MSG_REFUSED"
    "kdialog|no pkexec|$MSG_NO_PKEXEC"
    "zenity|no pkexec|$MSG_NO_PKEXEC"
    "zenity|dnf 4|dnf failure"
  )
  local entry mode arrangement message
  for entry in "${cases[@]}"; do
    IFS='|' read -r mode arrangement message <<<"$entry"
    new_case
    add_stubs "$mode"
    case "$arrangement" in
      "no pkexec") remove_stubs pkexec ;;
      *) echo "${arrangement#* }" >"$STUB_DIR/${arrangement%% *}.status" ;;
    esac
    run_script DISPLAY=:0
    echo "case $entry: status $STATUS"
    [ "$STATUS" = 1 ]
    [ "$message" != "dnf failure" ] || message=$(dnf_failure_message 4)
    if [ "$mode" = kdialog ]; then
      called kdialog --title "$TITLE" --error "$message"
    else
      called zenity --error --title "$TITLE" --no-wrap --text "$message"
    fi
    not_called sudo
    [ ! -s "$CASE/stderr" ]
    log_has "FAILED: ${message%%$'\n'*}"
  done
}

@test "zenity: questions, a pulsating progress fed only 100, the status through the result file" {
  add_stubs zenity
  run_script WAYLAND_DISPLAY=wayland-0
  [ "$STATUS" = 0 ]
  called zenity --question --title "$TITLE" --no-wrap --ok-label Install --cancel-label Cancel --text "$CONFIRM_QUESTION"
  called zenity --progress --pulsate --auto-close --no-cancel --title "$TITLE" --text "$PROGRESS_TEXT"
  called pkexec dnf install -y "$QUILLMERE_RPM"
  called zenity --question --title "$TITLE" --no-wrap --ok-label "Start Quillmere" --cancel-label Close --text "$START_QUESTION"
  [ "$(cat "$STUB_DIR/zenity.input")" = 100 ]
  [ "$(cat "$STUB_DIR/zenity.result")" = 0 ]
  grep -qx "dnf: installing $QUILLMERE_RPM" "$LOG"
  [ ! -s "$CASE/stdout" ]
  [ ! -s "$CASE/stderr" ]
  wait_for_file "$STUB_DIR/quillmere.proc"
  # The result file went with the unpack folder.
  [ ! -e "$UNPACK" ]
}

@test "zenity: the installation status travels through the result file" {
  local code
  for code in 0 5 126; do
    new_case
    add_stubs zenity
    echo "$code" >"$STUB_DIR/dnf.status"
    # Install, then decline the start.
    printf '0\n1\n' >"$STUB_DIR/zenity.answers"
    run_script DISPLAY=:0
    echo "code $code: status $STATUS"
    [ "$(cat "$STUB_DIR/zenity.result")" = "$code" ]
    log_has "dnf finished with code $code"
    case "$code" in
      0) [ "$STATUS" = 0 ] ;;
      126)
        [ "$STATUS" = 1 ]
        log_has "FAILED: $MSG_REFUSED"
        ;;
      *)
        [ "$STATUS" = 1 ]
        log_has "FAILED: dnf could not install Quillmere (code $code)."
        ;;
    esac
  done
}

@test "zenity: a missing result file counts as status 1" {
  add_stubs zenity
  touch "$STUB_DIR/zenity.lose_result"
  run_script DISPLAY=:0
  [ "$STATUS" = 1 ]
  [ "$(cat "$STUB_DIR/zenity.result")" = 0 ]
  log_has "dnf finished with code 1"
  called zenity --error --title "$TITLE" --no-wrap --text "$(dnf_failure_message 1)"
}

@test "zenity: a window closed early still waits for dnf" {
  add_stubs zenity
  touch "$STUB_DIR/zenity.close_early"
  echo 0.3 >"$STUB_DIR/dnf.delay"
  run_script DISPLAY=:0
  [ "$STATUS" = 0 ]
  [ -e "$STUB_DIR/dnf.done" ]
  [ ! -e "$STUB_DIR/zenity.input" ]
  log_has "dnf finished with code 0"
}

@test "declining the start offer ends quietly with status 0" {
  add_stubs kdialog
  printf '0\n1\n' >"$STUB_DIR/kdialog.answers"
  run_script DISPLAY=:0
  [ "$STATUS" = 0 ]
  called kdialog --title "$TITLE" --yes-label "Start Quillmere" --no-label Close --yesno "$START_QUESTION"
  not_called quillmere
  refute grep -q -- '--error' "$STUB_DIR/calls"
  [ "$(tail -n 1 "$STUB_DIR/calls")" = "$(call_line kdialog --title "$TITLE" --yes-label "Start Quillmere" --no-label Close --yesno "$START_QUESTION")" ]
  log_lacks "starting quillmere"
  [ ! -e "$UNPACK" ]
}

@test "the start offer starts quillmere detached from the script and its terminal" {
  touch "$STUB_DIR/quillmere.linger"
  start_in_pty
  wait_for_pane "[Install = Return, Cancel = n]"
  type_line ""
  wait_for_pane "[Start Quillmere = Return, Close = n]"
  type_line ""
  wait_for_pty_status
  [ "$STATUS" = 0 ]
  log_has "starting quillmere"
  wait_for_file "$STUB_DIR/quillmere.proc"

  # Fields: state ppid pgrp sid tty; sudo ran as the script's child, on its
  # terminal.
  local sudo_fields app_fields
  read -ra sudo_fields <"$STUB_DIR/sudo.proc"
  read -ra app_fields < <(head -n 1 "$STUB_DIR/quillmere.proc")
  local script_pid=${sudo_fields[1]} script_tty=${sudo_fields[4]}
  local app_pid
  app_pid=$(sed -n 's/^pid //p' "$STUB_DIR/quillmere.proc")
  echo "script $script_pid on tty $script_tty; quillmere ${app_fields[*]} as $app_pid"
  [ "$script_tty" != 0 ]
  [ "${app_fields[1]}" != "$script_pid" ]
  [ "${app_fields[3]}" = "$app_pid" ]
  [ "${app_fields[2]}" = "$app_pid" ]
  [ "${app_fields[4]}" = 0 ]
  grep -qx "stdout /dev/null" "$STUB_DIR/quillmere.proc"
  grep -qx "stderr /dev/null" "$STUB_DIR/quillmere.proc"

  # The script is gone and the application still runs; closing the terminal
  # does not take it along either.
  [ ! -e "$STUB_DIR/quillmere.after" ]
  tmux -S "$TMUX_SOCKET" kill-server
  kill -0 "$app_pid"
  touch "$STUB_DIR/quillmere.release"
  wait_for_file "$STUB_DIR/quillmere.after"
}
