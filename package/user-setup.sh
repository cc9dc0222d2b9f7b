#!/bin/bash
# Per-user setup: connects the installed Quillmere to one person's desktop.
# "install" (also the default, and any argument but "remove") runs once per
# user: it clears the leftovers of the old per-user installation, puts the
# desktop icon on the desktop and writes the setup marker. "remove" takes the
# icon and the autostart entry that "Start with the computer" wrote (each only
# if it is still ours) and the marker away again.
#
# It runs as the user it concerns (the package's scripts use runuser, the
# command launcher runs it as the person starting Quillmere), touches only the
# paths below inside that user's home, never fails and always ends with 0:
# callers discard its output and one user's trouble must not stop anything.
set -u

ENTRY=/usr/share/applications/com.quillmere.Player.desktop

# Never as root: root's "desktop" is nobody's, and the marker would hide the
# setup from a real user sharing that home.
[ "$(id -u 2>/dev/null)" = 0 ] && exit 0

home=${HOME-}
if [ -z "$home" ] || [ ! -d "$home" ] || [ "$home" = / ]; then
  exit 0
fi

if [ -n "${XDG_CONFIG_HOME-}" ]; then
  config=$XDG_CONFIG_HOME
else
  config=$home/.config
fi
cfg=$config/quillmere
mark=$cfg/.package-setup-1
autostart=$config/autostart/com.quillmere.Player.desktop

# xdg-user-dir answers HOME when the desktop folder is switched off; an icon
# must never land loose in the home folder.
desk=$(xdg-user-dir DESKTOP 2>/dev/null)
if [ -z "$desk" ] || [ "$desk" = "$home" ]; then
  desk=$home/Desktop
fi
icon=$desk/Quillmere.desktop

# Only our own entries go: one whose Exec line the person edited is theirs.
remove_if_ours() {
  if [ -f "$1" ] && [ ! -L "$1" ] && grep -Fqx 'Exec=quillmere' -- "$1" 2>/dev/null; then
    rm -f -- "$1"
  fi
}

if [ "${1-install}" = remove ]; then
  remove_if_ours "$icon"
  # Left behind, it would start a missing program at every login.
  remove_if_ours "$autostart"
  rm -f -- "$mark"
  exit 0
fi

[ -e "$mark" ] && exit 0

# Leftovers of the earlier per-user installation.
rm -rf -- "$home/.local/lib/quillmere"
rm -f -- "$home/.local/share/applications/com.quillmere.Player.desktop" \
  "$home/.local/share/applications/quillmere.desktop" \
  "$home/.local/share/icons/hicolor/512x512/apps/quillmere.png" \
  "$desk/Quillmere.exe.desktop"

# A missing desktop folder is not created. install replaces a file already
# there instead of writing through it, so a link named like the icon cannot
# redirect the copy.
if [ -d "$desk" ]; then
  install -m 0755 -- "$ENTRY" "$icon"
fi

# The marker follows even a failed copy, so the icon is not tried again; it
# is missing only when the configuration folder cannot be made, and then the
# command launcher tries again at the next start.
# The folder is the person's data folder: nobody else may list it.
mkdir -p -- "$cfg" && { chmod go-rwx -- "$cfg" 2>/dev/null; : >"$mark"; }
exit 0
