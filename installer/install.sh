#!/bin/bash
# Quillmere's install script. The launcher unpacks it next to the package and
# runs it; it talks to the person in whatever way this desktop offers, has dnf
# install the package under the system's own password prompt, and removes the
# unpack folder whenever it ends.
set -u

RPM="${QUILLMERE_RPM:-}"
TMPD="${QUILLMERE_TMP:-}"
TITLE="Quillmere Installer"
if [ -n "${XDG_CACHE_HOME:-}" ]; then
  LOGDIR="$XDG_CACHE_HOME/quillmere"
else
  LOGDIR="${HOME:-}/.cache/quillmere"
fi
LOG="$LOGDIR/install.log"
# The application's log lands in this folder too: nobody else may list it.
mkdir -p -- "$LOGDIR" 2>/dev/null && chmod go-rwx -- "$LOGDIR" 2>/dev/null

# Only a folder that looks like one the launcher made is ever removed; the
# last path element must be the whole "quillmere-installer-XXXXXX" name, so a
# value such as ".../quillmere-installer-a/../" can never reach rm.
# shellcheck disable=SC2317  # runs from the exit trap only
cleanup() {
  case "$TMPD" in
    */quillmere-installer-??????) ;;
    *) return 0 ;;
  esac
  case "${TMPD##*/}" in
    quillmere-installer-??????) ;;
    *) return 0 ;;
  esac
  if [ -d "$TMPD" ]; then
    rm -rf -- "$TMPD"
  fi
}
trap cleanup EXIT

have() {
  command -v "$1" >/dev/null 2>&1
}

# The log is a convenience: a folder or file that cannot be written must
# never stop the installation or put noise on the screen.
log() {
  { printf '%s %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$*" >>"$LOG"; } 2>/dev/null
  return 0
}

fail() {
  log "FAILED: $1"
  case "$MODE" in
    kdialog) kdialog --title "$TITLE" --error "$1" ;;
    zenity) zenity --error --title "$TITLE" --no-wrap --text "$1" ;;
    *) printf '\nQuillmere was NOT installed.\n%s\n' "$1" >&2 ;;
  esac
  # The terminal window closes with the script; keep the message readable.
  if [ -n "${QUILLMERE_IN_TERMINAL:-}" ]; then
    printf '\nPress Return to close this window. '
    read -r
  fi
  exit 1
}

# ask QUESTION YES-LABEL NO-LABEL: succeeds when the person chose yes.
ask() {
  local answer=""
  case "$MODE" in
    kdialog)
      kdialog --title "$TITLE" --yes-label "$2" --no-label "$3" --yesno "$1"
      ;;
    zenity)
      zenity --question --title "$TITLE" --no-wrap --ok-label "$2" --cancel-label "$3" --text "$1"
      ;;
    text)
      printf '\n%s\n[%s = Return, %s = n] ' "$1" "$2" "$3"
      IFS= read -r answer
      case "$answer" in
        n | N | no | No) return 1 ;;
      esac
      return 0
      ;;
    *)
      return 0
      ;;
  esac
}

MODE=none
if [ -t 0 ] && [ -t 1 ]; then
  MODE=text
elif [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  if have kdialog; then
    MODE=kdialog
  elif have zenity; then
    MODE=zenity
  fi
fi

# A double click on a desktop without dialog tools: reopen in a terminal
# window. The copy there owns the unpack folder from now on, so this one must
# not remove it on its way out.
if [ "$MODE" = none ] && [ -z "${QUILLMERE_IN_TERMINAL:-}" ] &&
  { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  terminal=""
  for candidate in konsole gnome-terminal xfce4-terminal kgx xterm; do
    if have "$candidate"; then
      terminal=$candidate
      break
    fi
  done
  if [ -n "$terminal" ]; then
    case "$terminal" in
      gnome-terminal | kgx) separator=-- ;;
      *) separator=-e ;;
    esac
    export QUILLMERE_IN_TERMINAL=1
    trap - EXIT
    # A terminal that cannot be started ends the script here (exec fails in
    # a non-interactive shell), leaving the folder in place.
    exec "$terminal" "$separator" /bin/bash "$0"
  fi
fi

PROGRESS_TEXT="Installing Quillmere...  This can take a few minutes."

log "installer started (mode $MODE)"

if [ -z "$RPM" ] || [ ! -f "$RPM" ]; then
  fail "The installer is incomplete (its package is missing). Download it again."
fi
have dnf ||
  fail "This installer is for Fedora-based systems such as Duzero and Fedora: it needs the 'dnf' package manager, which this computer does not have."
if [ "$(id -u)" = 0 ]; then
  fail "Start the installer as your normal user, not as root. It asks for the administrator password itself."
fi

if ! ask $'Install Quillmere?\n\nQuillmere is a player window for the Spotify app, so Spotify must be installed too.\n\nThe installer uses dnf. It adds Quillmere to the app menu and puts an icon on your desktop. Your settings, Liked Songs and playlists are kept if you had Quillmere before.\n\nYou will be asked for your password once.' \
  "Install" "Cancel"; then
  log "cancelled"
  exit 0
fi

# dnf's output goes to the log; when the log cannot be opened it goes nowhere,
# since a failed redirection would otherwise skip the installation itself.
DNF_OUTPUT="$LOG"
{ : >>"$DNF_OUTPUT"; } 2>/dev/null || DNF_OUTPUT=/dev/null

RESULT=1
case "$MODE" in
  text | none)
    if have sudo; then
      ELEVATE=sudo
    elif have pkexec; then
      ELEVATE=pkexec
    else
      fail "Neither sudo nor pkexec is available, so the installer cannot get administrator rights."
    fi
    printf '\nInstalling Quillmere with dnf...\n'
    "$ELEVATE" dnf install -y "$RPM" 2>&1 | tee -a "$LOG" 2>/dev/null
    RESULT=${PIPESTATUS[0]}
    ;;
  kdialog)
    have pkexec ||
      fail "The password window (pkexec) is not available. Open a terminal and run this installer from there instead."
    REF=$(kdialog --title "$TITLE" --progressbar "$PROGRESS_TEXT" 0 2>/dev/null)
    PROGRESS_PID=$(printf '%s\n' "$REF" | sed -n 's/^org\.kde\.kdialog-\([0-9][0-9]*\).*/\1/p')
    pkexec dnf install -y "$RPM" >>"$DNF_OUTPUT" 2>&1
    RESULT=$?
    if [ -n "$PROGRESS_PID" ]; then
      kill "$PROGRESS_PID" 2>/dev/null
    fi
    ;;
  zenity)
    have pkexec ||
      fail "The password window (pkexec) is not available. Open a terminal and run this installer from there instead."
    RESULT_FILE="$TMPD/result"
    (
      pkexec dnf install -y "$RPM" >>"$DNF_OUTPUT" 2>&1
      printf '%s\n' "$?" >"$RESULT_FILE"
      echo 100
    ) | zenity --progress --pulsate --auto-close --no-cancel --title "$TITLE" --text "$PROGRESS_TEXT" 2>/dev/null
    RESULT=$(cat -- "$RESULT_FILE" 2>/dev/null) || RESULT=1
    # Anything but a status number means the subshell never finished its write.
    case "$RESULT" in
      '' | *[!0-9]*) RESULT=1 ;;
    esac
    ;;
esac

log "dnf finished with code $RESULT"

if [ "$RESULT" != 0 ]; then
  case "$RESULT" in
    126 | 127)
      fail "The password was not accepted or the request was cancelled, so nothing was installed."
      ;;
  esac
  fail "$(printf 'dnf could not install Quillmere (code %s).\n\nDetails were saved in:\n%s\n\nThe last lines:\n%s' \
    "$RESULT" "$LOG" "$(tail -n 6 -- "$LOG" 2>/dev/null)")"
fi

have quillmere ||
  fail "dnf reported success, but the 'quillmere' command is not there. Details: $LOG"

if ask $'Quillmere is installed.\n\nYou will find it in the app menu and on your desktop. To remove it later, uninstall \'quillmere\' in Discover or run: sudo dnf remove quillmere\n\nStart Quillmere now?' \
  "Start Quillmere" "Close"; then
  log "starting quillmere"
  # Its own session and no terminal: the application outlives this script and
  # the terminal window it may be running in.
  (setsid quillmere >/dev/null 2>&1 &)
fi

if [ -n "${QUILLMERE_IN_TERMINAL:-}" ]; then
  sleep 1
fi
exit 0
