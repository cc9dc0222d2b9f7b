#!/usr/bin/env bats
# shellcheck disable=SC2154  # run sets status and output
# The window beside the rest of the desktop: its icon in a real system tray
# (trayer, the XEmbed protocol) and its song notifications to a real
# notification server (dunst), with fake-spotify as the player, all on a
# private session bus and a private virtual display with openbox.
# QUILLMERE_PROGRAM, QUILLMERE_WINDOW_MODULE, QUILLMERE_FAKE_SPOTIFY and
# QUILLMERE_SOURCE_DIR name the built files and the source tree.

bats_require_minimum_version 1.5.0

load real_window

setup_file() { start_desktop; }
teardown_file() { stop_desktop; }

setup() {
  private_session
  private_bus_with_player
}
teardown() { stop_started; }

start_tray() {
  start_in_background trayer --edge top --align right --widthtype pixel --width 120 --height 32
  until_true 10 tray_owned
}
tray_owned() { xdotool search --class trayer >/dev/null 2>&1; }

parent_of() { xwininfo -tree -id "$1" 2>/dev/null | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p'; }
root_of() { xwininfo -tree -id "$1" 2>/dev/null | sed -n 's/.*Root window id: \(0x[0-9a-f]*\).*/\1/p'; }

# Whether window $1 sits inside one of trayer's windows.
inside_tray() {
  local win=$1 root trays
  root=$(root_of "$win")
  trays=$(xdotool search --class trayer 2>/dev/null | while read -r w; do printf '0x%x\n' "$w"; done)
  for _ in 1 2 3 4 5; do
    win=$(parent_of "$win")
    [ -z "$win" ] || [ "$win" = "$root" ] && return 1
    grep -qx "$win" <<<"$trays" && return 0
  done
  return 1
}

# The program's window that the tray embedded.
embedded_icon() {
  local win
  for win in $(xdotool search --all --pid "$1" '' 2>/dev/null); do
    inside_tray "$win" && { echo "$win"; return 0; }
  done
  return 1
}
has_embedded_icon() { embedded_icon "$1" >/dev/null; }

# menu_item PID N: opens the icon's menu with the right button and takes its
# Nth entry: 1 Play/Pause, 2 Next, 3 Previous, 4 Show Quillmere, 5 Quit.
# As a person does: once the menu is drawn, one Down, and the rest only after
# the highlight has moved, so keys typed before the menu takes them cannot
# pick the wrong entry or none.
menu_item() {
  local icon menu drawn
  icon=$(embedded_icon "$1") || return 1
  xdotool mousemove --window "$icon" 4 4 click 3
  menu=$(until_true 10 shown_menu "$1") || { echo "no menu after the click" >&2; return 1; }
  drawn=$(until_true 10 drawn_picture "$menu") || { echo "menu $menu was never drawn" >&2; return 1; }
  xdotool key Down
  until_true 10 picture_differs "$menu" "$drawn" || { echo "menu $menu took no key" >&2; return 1; }
  local keys=()
  for _ in $(seq $(($2 - 1))); do keys+=(Down); done
  xdotool key "${keys[@]}" Return
}

# The program's shown menu: an override-redirect window of its own straight
# on the root window, which leaves out the toolkit's 1×1 helper off screen
# (no class) and the icon's tooltip.
shown_menu() {
  local win root
  for win in $(xdotool search --onlyvisible --pid "$1" '' 2>/dev/null); do
    root=$(root_of "$win")
    [ "$(parent_of "$win")" = "$root" ] || continue
    xwininfo -id "$win" 2>/dev/null | grep -q 'Override Redirect State: yes' || continue
    xprop -id "$win" WM_CLASS 2>/dev/null | grep -q '"quillmere"' || continue
    xprop -id "$win" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP && continue
    echo "$win"
    return 0
  done
  return 1
}

picture_of() { import -window "$1" rgb:- 2>/dev/null | md5sum; }

# The window's picture once it has its entries drawn (more than a blank's
# colours) and holds still; prints the picture's sum.
drawn_picture() {
  local colours first
  colours=$(import -window "$1" png:- 2>/dev/null | identify -format '%k' - 2>/dev/null)
  [ "${colours:-0}" -gt 2 ] || return 1
  first=$(picture_of "$1")
  sleep 0.2
  [ "$(picture_of "$1")" = "$first" ] || return 1
  echo "$first"
}
picture_differs() { [ "$(picture_of "$1")" != "$2" ]; }

@test "a tray there before the window embeds its icon; the menu plays, skips, brings the window forward and quits" {
  start_tray
  start_copy a
  until_true 20 has_embedded_icon "$PID_a"
  # Paused first: a few seconds into a playing song Previous starts it again,
  # as Spotify does, and a slow machine can take that long between two menus.
  menu_item "$PID_a" 1
  until_true 10 status_is Paused
  menu_item "$PID_a" 2
  until_true 10 title_is 'Paper Comets'
  menu_item "$PID_a" 3
  until_true 10 title_is 'Harbour Lights'
  xdotool windowminimize "$WIN_a"
  until_true 10 is_minimised "$WIN_a"
  menu_item "$PID_a" 4
  until_true 10 is_shown "$WIN_a"
  until_true 10 is_active "$PID_a"
  menu_item "$PID_a" 5
  # Quit is a close request: the page fades and the program ends with 0.
  until_true 20 gone "$PID_a"
  local rc=0
  wait "$PID_a" || rc=$?
  [ "$rc" -eq 0 ]
}

@test "a click on the embedded icon puts an active window away and brings it back, also from behind another window" {
  start_tray
  start_copy a
  until_true 20 has_embedded_icon "$PID_a"
  until_true 10 is_active "$PID_a"
  click_icon "$PID_a"
  until_true 10 is_minimised "$WIN_a"
  click_icon "$PID_a"
  until_true 10 is_shown "$WIN_a"
  until_true 10 is_active "$PID_a"
  start_window_in_front
  click_icon "$PID_a"
  until_true 10 is_active "$PID_a"
  is_shown "$WIN_a"
}
# One click of the left button. Apart from the one before: two within the
# double-click time are a double click, which is not a click.
click_icon() {
  local icon
  icon=$(embedded_icon "$1") || return 1
  sleep 1
  xdotool mousemove --window "$icon" 4 4 click 1
}

@test "a tray that starts after the window gets the icon then; with the setting off it gets none" {
  settings off '{"trayIcon":false}'
  start_copy a
  start_copy off
  sleep 2
  run ! has_embedded_icon "$PID_a"
  start_tray
  until_true 20 has_embedded_icon "$PID_a"
  sleep 2
  run ! has_embedded_icon "$PID_off"
}

# --- notifications ---------------------------------------------------------

start_dunst() {
  cat >"$BATS_TEST_TMPDIR/dunstrc" <<'RC'
[global]
    markup = full
    format = "%s|%b"
RC
  start_in_background dunst -config "$BATS_TEST_TMPDIR/dunstrc"
  until_true 10 dunstctl is-paused >/dev/null 2>&1
}

# Every Notify call on the bus, as the monitor prints it.
watch_calls() {
  start_in_background dbus-monitor "interface='org.freedesktop.Notifications',member='Notify'"
  sleep 0.5
}
calls() { grep -c 'member=Notify' "$BATS_TEST_TMPDIR/dbus-monitor.log" || true; }
calls_are() { [ "$(calls)" -eq "$1" ]; }
displayed_are() { [ "$(dunstctl count displayed)" -eq "$1" ]; }
history() { dunstctl history; }
history_has() { history | grep -qF "$1"; }

next_song() { playerctl -p spotify next; }

# load_tracks JSON: fake-spotify's playlist from now on.
load_tracks() {
  busctl --user call com.quillmere.FakeSpotify /com/quillmere/FakeSpotify \
    com.quillmere.FakeSpotify LoadTracks s "$1"
}

# Four songs with a small PNG cover each, as a data: address.
load_covered_songs() {
  local png
  png=$(convert -size 16x16 xc:'#2a9d8f' png:- | base64 -w0) || return 1
  load_tracks "$(printf '[{"title":"One","artist":"Ann","album":"First","art":"data:image/png;base64,%s"},
    {"title":"Two","artist":"Bea","album":"Second","art":"data:image/png;base64,%s"},
    {"title":"Three","artist":"Cy","album":"Third","art":"data:image/png;base64,%s"},
    {"title":"Four","artist":"Di","album":"Fourth","art":"data:image/png;base64,%s"}]' "$png" "$png" "$png" "$png")"
  until_true 10 title_is One
}

@test "a notification per song while the window is put away, each replacing the last, with its cover; none while it is in use" {
  start_dunst
  settings a '{"songNotifications":true}'
  # From before the start: the song already playing then is no change.
  watch_calls
  start_copy a
  until_true 10 is_active "$PID_a"
  load_covered_songs
  next_song
  until_true 10 title_is Two
  sleep 1.5
  calls_are 0
  xdotool windowminimize "$WIN_a"
  until_true 10 is_minimised "$WIN_a"
  next_song
  until_true 10 calls_are 1
  until_true 10 displayed_are 1
  next_song
  until_true 10 calls_are 2
  sleep 0.5
  # Replaced, not stacked.
  displayed_are 1
  local log="$BATS_TEST_TMPDIR/dbus-monitor.log"
  grep -q 'string "Quillmere"' "$log"
  grep -q 'string "Four"' "$log"
  grep -q 'string "Di — Fourth"' "$log"
  grep -q 'string "image-data"' "$log"
  grep -q 'string "com.quillmere.Player"' "$log"
  grep -q 'string "x-gnome.music"' "$log"
  # The second call names the first one's id in replaces_id.
  local ids
  ids=$(grep -A1 'string "Quillmere"' "$log" | sed -n 's/^ *uint32 \([0-9]*\)$/\1/p' | tr '\n' ' ')
  echo "replaces_id: $ids" >&2
  [[ "$ids" =~ ^0\ [1-9][0-9]*\ $ ]]
}

@test "markup in a title shows as text; the Next action skips the song" {
  start_dunst
  settings a '{"songNotifications":true}'
  start_copy a
  load_tracks '[{"title":"Intro","artist":"A","album":"B"},{"title":"<b>Bold</b> & Co","artist":"X <i>Y</i>","album":"Z"},{"title":"After","artist":"C","album":"D"},{"title":"Last","artist":"E","album":"F"}]'
  until_true 10 title_is Intro
  xdotool windowminimize "$WIN_a"
  until_true 10 is_minimised "$WIN_a"
  next_song
  until_true 10 displayed_are 1
  # Closed, it shows in the history as dunst drew it.
  dunstctl close
  until_true 10 history_has '<b>Bold</b> & Co'
  history >&2
  history | grep -qF '&lt;b&gt;Bold&lt;/b&gt; &amp; Co'
  history | grep -qF 'X &lt;i&gt;Y&lt;/i&gt; — Z'
  next_song
  until_true 10 displayed_are 1
  dunstctl action 0
  until_true 10 title_is Last
}

@test "nothing with the setting off, and nothing but a working window without a server" {
  settings a '{"songNotifications":false}'
  settings b '{"songNotifications":true}'
  start_copy b
  watch_calls
  xdotool windowminimize "$WIN_b"
  next_song
  until_true 10 title_is 'Paper Comets'
  sleep 1.5
  calls_are 0
  kill -0 "$PID_b"
  start_dunst
  start_copy a
  xdotool windowminimize "$WIN_a"
  kill -KILL "$PID_b"
  next_song
  until_true 10 title_is 'Northbound Train'
  sleep 1.5
  calls_are 0
}

@test "a round of three songs: a song that comes back after the others is announced again; a repeat and an advert are not" {
  start_dunst
  settings a '{"songNotifications":true}'
  load_tracks '[{"title":"Red","artist":"Ann","album":"R"},{"title":"Blue","artist":"Bea","album":"B"},{"title":"Green","artist":"Cy","album":"G"}]'
  until_true 10 title_is Red
  watch_calls
  # Red plays at the start, then Blue and Green while the window is in use.
  start_copy a
  until_true 10 is_active "$PID_a"
  next_song
  until_true 10 title_is Blue
  next_song
  until_true 10 title_is Green
  sleep 1.5
  calls_are 0
  xdotool windowminimize "$WIN_a"
  until_true 10 is_minimised "$WIN_a"
  next_song
  until_true 10 title_is Red
  until_true 10 calls_are 1
  grep -q 'string "Red"' "$BATS_TEST_TMPDIR/dbus-monitor.log"
  # Red once more on its own: the same track, no change.
  load_tracks '[{"title":"Red","artist":"Ann","album":"R"}]'
  sleep 1
  next_song
  sleep 1
  load_tracks '[{"title":"Advertisement"},{"title":"Blue","artist":"Bea","album":"B"}]'
  until_true 10 title_is Advertisement
  sleep 1
  next_song
  until_true 10 title_is Blue
  until_true 10 calls_are 2
  sleep 1.5
  calls_are 2
  grep -q 'string "Blue"' "$BATS_TEST_TMPDIR/dbus-monitor.log"
}

# The orders fake-spotify took, as busctl prints the list: "<method> <the
# sender's program>", one a line.
callers() {
  busctl --user call com.quillmere.FakeSpotify /com/quillmere/FakeSpotify \
    com.quillmere.FakeSpotify CommandCallers
}
page_address() { head -n 1 "$BATS_TEST_TMPDIR/$1.out"; }

@test "the tray's command reaches the player the way the page's does" {
  start_tray
  start_copy a
  until_true 20 has_embedded_icon "$PID_a"
  menu_item "$PID_a" 2
  until_true 10 title_is 'Paper Comets'
  run curl -sS -X POST "$(page_address a)api/control?cmd=next"
  [ "$status" -eq 0 ]
  [[ "$output" == *'"ok":true'* ]]
  until_true 10 title_is 'Northbound Train'
  run callers
  echo "$output" >&2
  [ "$output" = 's "Next playerctl\nNext playerctl"' ]
}

# The port of the picture server that start_covers started.
covers_port() {
  sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\).*/\1/p' "$BATS_TEST_TMPDIR/python3.log" | grep .
}
# A stand-in for Spotify's picture server on loopback, with one cover.
start_covers() {
  mkdir -p "$BATS_TEST_TMPDIR/covers/image"
  convert -size 16x16 xc:'#e76f51' png:"$BATS_TEST_TMPDIR/covers/image/$1" || return 1
  start_in_background python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$BATS_TEST_TMPDIR/covers"
  until_true 10 covers_port >/dev/null
}

@test "a cover on Spotify's old host arrives in the notification from where the page shows it" {
  start_dunst
  settings a '{"songNotifications":true}'
  start_covers ab67616d00001e02ff
  QUILLMERE_SPOTIFY_COVERS="http://127.0.0.1:$(covers_port)"
  export QUILLMERE_SPOTIFY_COVERS
  load_tracks '[{"title":"Before","artist":"Ann","album":"A"},{"title":"Old Host","artist":"Bea","album":"B","art":"https://open.spotify.com/image/ab67616d00001e02ff"}]'
  until_true 10 title_is Before
  watch_calls
  start_copy a
  xdotool windowminimize "$WIN_a"
  until_true 10 is_minimised "$WIN_a"
  next_song
  until_true 10 calls_are 1
  grep -q 'string "Old Host"' "$BATS_TEST_TMPDIR/dbus-monitor.log"
  grep -q 'string "image-data"' "$BATS_TEST_TMPDIR/dbus-monitor.log"
  grep -q 'GET /image/ab67616d00001e02ff ' "$BATS_TEST_TMPDIR/python3.log"
}
