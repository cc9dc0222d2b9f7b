#!/usr/bin/env bats
# shellcheck disable=SC2154,SC2153  # run sets status, output and stderr; helpers set the globals
# quillmere_assemble_installer as another part of the build uses it: a
# package made by a custom command, assembled into an installer that runs.

load helpers

setup() {
  launcher_setup
  SOURCE=${QUILLMERE_SOURCE_DIR:?QUILLMERE_SOURCE_DIR must name the source tree}
}

@test "the CMake rule assembles an installer and rebuilds it when the package changes" {
  mkdir -p "$WORK/project"
  write_recording_script "$WORK/install.sh"
  printf 'first package\n' >"$WORK/package-source"
  cat >"$WORK/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(rule_check LANGUAGES C CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY \${CMAKE_BINARY_DIR}/bin)
add_subdirectory($SOURCE/launcher launcher)
add_custom_command(OUTPUT \${CMAKE_BINARY_DIR}/made.rpm
  COMMAND \${CMAKE_COMMAND} -E copy $WORK/package-source \${CMAKE_BINARY_DIR}/made.rpm
  DEPENDS $WORK/package-source)
quillmere_assemble_installer(dist/quillmere-installer $WORK/install.sh \${CMAKE_BINARY_DIR}/made.rpm)
add_custom_target(installer ALL DEPENDS \${CMAKE_BINARY_DIR}/dist/quillmere-installer)
CMAKE
  local launcher_cache=()
  command -v ccache >/dev/null && launcher_cache=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$WORK/project" -B "$WORK/build" -G Ninja "${launcher_cache[@]}" >/dev/null
  cmake --build "$WORK/build" >/dev/null

  local installer=$WORK/build/dist/quillmere-installer
  [ -x "$installer" ]
  run --separate-stderr "$installer" </dev/null
  [ "$status" -eq 0 ]
  [ "$(cat "$(reported rpm)")" = "first package" ]

  printf 'second package\n' >"$WORK/package-source"
  cmake --build "$WORK/build" >/dev/null
  run --separate-stderr "$installer" </dev/null
  [ "$status" -eq 0 ]
  [ "$(cat "$(reported rpm)")" = "second package" ]
}
