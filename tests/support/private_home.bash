# shellcheck shell=bash
# The bats suites' private places: every test gets its own empty HOME (and,
# where a program needs one, its own runtime folder) inside the test's own
# folder, which bats removes afterwards, so no test reads or writes the
# person's real ones. Load it (`load ../support/private_home`) or source it
# from a layer's helpers.

# private_home: HOME is $BATS_TEST_TMPDIR/home, made empty.
private_home() {
  export HOME="$BATS_TEST_TMPDIR/home"
  mkdir -p "$HOME"
}

# private_runtime: XDG_RUNTIME_DIR is $BATS_TEST_TMPDIR/run, its owner's
# alone as a session's is.
private_runtime() {
  export XDG_RUNTIME_DIR="$BATS_TEST_TMPDIR/run"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
}
