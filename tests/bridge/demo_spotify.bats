#!/usr/bin/env bats
# scripts/demo-spotify.sh: the demo player that the main command adds when
# no Spotify is on the session bus, and the private bus it starts when there
# is no bus at all. Real dbus-run-session, playerctl and fake-spotify.

bats_require_minimum_version 1.5.0

load ../support/private_home

setup() {
  FAKE=${QUILLMERE_FAKE_SPOTIFY:?QUILLMERE_FAKE_SPOTIFY must name the built fake-spotify}
  SOURCE=${QUILLMERE_SOURCE_DIR:?QUILLMERE_SOURCE_DIR must name the source tree}
  WORK=$BATS_TEST_TMPDIR
  private_home
  mkdir -p "$WORK/root/scripts" "$WORK/root/build/bin"
  cp "$SOURCE/scripts/demo-spotify.sh" "$WORK/root/scripts/"
  ln -s "$FAKE" "$WORK/root/build/bin/fake-spotify"
  DEMO=$WORK/root/scripts/demo-spotify.sh
  # A desktop bus in the usual place must not be found by accident.
  private_runtime
  unset DBUS_SESSION_BUS_ADDRESS

  # The program the demo hands over to: reports what it sees on the bus.
  cat >"$WORK/probe" <<'PROBE'
#!/bin/bash
echo "address=${DBUS_SESSION_BUS_ADDRESS:-}"
echo "players=$(playerctl -l 2>/dev/null | tr '\n' ' ')"
echo "title=$(playerctl -p spotify metadata xesam:title 2>/dev/null)"
echo "bus_pid=$(busctl --user --json=short call org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus GetConnectionUnixProcessID s org.freedesktop.DBus | tr -dc '0-9')"
echo "controls=$(busctl --user --no-legend list 2>/dev/null | awk '{print $1}' | grep -c FakeSpotify)"
PROBE
  chmod +x "$WORK/probe"
}

# Waits up to 3 s for a process to end.
gone() {
  for _ in $(seq 30); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

fake_count() {
  local n=0 pid
  for pid in $(pgrep -x fake-spotify); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$FAKE")" ] || continue
    tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- "--exit-with" && n=$((n + 1))
  done
  echo "$n"
}

@test "without a session bus it starts a private one and the demo player, and both end with the program" {
  before=$(fake_count)
  run --separate-stderr bash "$DEMO" "$WORK/probe"
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"no session bus; starting a private one"* ]]
  [[ "$stderr" == *"playing the demo playlist"* ]]
  [[ "$output" == *"players=spotify "* ]]
  [[ "$output" == *"title=Harbour Lights"* ]]
  [[ "$output" == *"address=unix:"* ]]
  bus_pid=$(sed -n 's/^bus_pid=//p' <<<"$output")
  [ -n "$bus_pid" ]
  gone "$bus_pid"
  for _ in $(seq 30); do [ "$(fake_count)" -le "$before" ] && break; sleep 0.1; done
  [ "$(fake_count)" -le "$before" ]
}

@test "with Spotify already on the bus it starts no demo player" {
  run --separate-stderr dbus-run-session -- bash -c '
    "$1" --control-name com.example.StandIn --paused &
    stand_in=$!
    for _ in $(seq 50); do playerctl -l 2>/dev/null | grep -q spotify && break; sleep 0.1; done
    bash "$2" "$3"
    code=$?
    kill "$stand_in"; wait "$stand_in"
    exit "$code"' demo "$FAKE" "$DEMO" "$WORK/probe"
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"Spotify is on the session bus; showing it"* ]]
  [[ "$output" == *"controls=0"* ]]
  [[ "$output" == *"title=Harbour Lights"* ]]
}

@test "on a bus without Spotify the demo player leaves the bus when the program ends" {
  run --separate-stderr dbus-run-session -- bash -c '
    bash "$1" "$2" || exit 1
    for _ in $(seq 30); do
      playerctl -l 2>/dev/null | grep -q spotify || { echo left; exit 0; }
      sleep 0.1
    done
    echo stayed' demo "$DEMO" "$WORK/probe"
  [ "$status" -eq 0 ]
  [[ "$output" == *"players=spotify "* ]]
  [[ "$output" == *"controls=1"* ]]
  [[ "$output" == *"left"* ]]
}

@test "without a built demo player the program still starts" {
  rm "$WORK/root/build/bin/fake-spotify"
  run --separate-stderr dbus-run-session -- bash "$DEMO" "$WORK/probe"
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"is not built; starting without a demo player"* ]]
  [[ "$output" == *"players= "* || "$output" == *"players="$'\n'* ]]
}

@test "the program's arguments and exit status pass through" {
  run --separate-stderr dbus-run-session -- bash "$DEMO" bash -c 'echo "args=$*"; exit 7' sh "a b" c
  [ "$status" -eq 7 ]
  [[ "$output" == *"args=a b c"* ]]
}
