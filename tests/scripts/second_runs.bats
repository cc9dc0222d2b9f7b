#!/usr/bin/env bats
# A suite that passes only when ctest runs it again is named after the run;
# suites that pass or fail outright are not. Real ctest on a project of three
# small tests, run with the same repeat rule as the test preset.

SECOND_RUNS="$BATS_TEST_DIRNAME/../../scripts/second-runs.sh"

setup() {
  export HOME="$BATS_TEST_TMPDIR/home"
  mkdir -p "$HOME"
  project="$BATS_TEST_TMPDIR/project"
  mkdir -p "$project"
  # "flaky" fails on its first run and passes on its second.
  cat > "$project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(second_runs NONE)
enable_testing()
add_test(NAME flaky COMMAND sh -c "if [ -e '$BATS_TEST_TMPDIR/ran' ]; then exit 0; fi; touch '$BATS_TEST_TMPDIR/ran'; exit 1")
add_test(NAME steady COMMAND true)
add_test(NAME broken COMMAND false)
CMAKE
  cmake -S "$project" -B "$project/build" > /dev/null
}

@test "only the suite that needed its second run is named" {
  cd "$project/build"
  run ctest --repeat until-pass:2 -j2
  [ "$status" -ne 0 ]
  printf '%s\n' "$output" > ctest.out
  run bash "$SECOND_RUNS" ctest.out
  [ "$status" -eq 0 ]
  [ "${lines[0]}" = "Suites that passed only on their second run (flaky):" ]
  [ "${lines[1]}" = "  flaky" ]
  [ "${#lines[@]}" -eq 2 ]
}

@test "a clean run says none" {
  cd "$project/build"
  run ctest --repeat until-pass:2 -R steady
  [ "$status" -eq 0 ]
  printf '%s\n' "$output" > ctest.out
  run bash "$SECOND_RUNS" ctest.out
  [ "$status" -eq 0 ]
  [ "$output" = "Suites that passed only on their second run: none" ]
}

@test "a missing log is a usage error" {
  run bash "$SECOND_RUNS" "$BATS_TEST_TMPDIR/nothing-here"
  [ "$status" -eq 2 ]
  [[ "$output" == "second-runs: usage: "* ]]
}
