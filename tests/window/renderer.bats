#!/usr/bin/env bats
# shellcheck disable=SC2154  # run sets status and output
# How the window is drawn: a GL renderer that draws on the CPU (or no GL at
# all) takes Qt Quick's software scene graph, QUILLMERE_RENDERER=software|gl
# forces either way, and every choice shows the page. On a virtual display
# there is never a GPU, so the program's own choice is the software one.
# QUILLMERE_PROGRAM, QUILLMERE_WINDOW_MODULE and QUILLMERE_SOURCE_DIR name the
# built files and the source tree.

bats_require_minimum_version 1.5.0

load real_window

setup_file() {
  start_desktop
  cp "$BATS_TEST_DIRNAME/page/colour.html" "$APP/web/index.html"
}
teardown_file() { stop_desktop; }
setup() {
  private_session
  unset QUILLMERE_RENDERER
}
teardown() { stop_started; }

# The colour the window shows at its middle, as #RRGGBB.
middle_colour() {
  import -silent -window "$1" -gravity center -crop 1x1+0+0 +repage -depth 8 txt:- 2>/dev/null |
    sed -n '2s/.* \(#[0-9A-Fa-f]\{6\}\).*/\1/p'
}

shows_the_page() { [ "$(middle_colour "$1")" = "#28B45A" ]; }

# renderer_entries NAME: the renderer lines of NAME's log.
renderer_entries() { log_of "$1" | grep ' renderer: '; }

@test "each forced renderer starts the window and shows the page" {
  local choice line
  for choice in software gl; do
    QUILLMERE_RENDERER=$choice start_copy "$choice"
    local win="WIN_$choice"
    until_true 30 shows_the_page "${!win}" ||
      { echo "$choice: the window shows $(middle_colour "${!win}")" >&2; false; }
    line=$(renderer_entries "$choice")
    # Written once, saying why.
    [ "$(wc -l <<<"$line")" -eq 1 ]
    case $choice in
      software) [[ "$line" == *" renderer: software scene graph (QUILLMERE_RENDERER=software)" ]] ;;
      gl) [[ "$line" == *" renderer: GL (QUILLMERE_RENDERER=gl)" ]] ;;
    esac || { echo "$choice: logged: $line" >&2; false; }
  done
}

@test "left to itself on a display without a GPU it takes the software scene graph, naming the GL renderer" {
  start_copy own
  until_true 30 shows_the_page "$WIN_own"
  run renderer_entries own
  [ "${#lines[@]}" -eq 1 ]
  [[ "${lines[0]}" =~ \ renderer:\ software\ scene\ graph\ \((GL\ renderer\ .*(llvmpipe|softpipe|SwiftShader).*|no\ GL)\)$ ]] ||
    { echo "logged: ${lines[0]}" >&2; false; }
}

@test "an unknown QUILLMERE_RENDERER is named in the log and the program chooses by itself" {
  QUILLMERE_RENDERER=fast start_copy odd
  until_true 30 shows_the_page "$WIN_odd"
  run renderer_entries odd
  [ "${#lines[@]}" -eq 1 ]
  [[ "${lines[0]}" == *" renderer: software scene graph ("*"; QUILLMERE_RENDERER=fast ignored, use software or gl)" ]] ||
    { echo "logged: ${lines[0]}" >&2; false; }
}
