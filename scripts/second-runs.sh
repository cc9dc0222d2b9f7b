#!/bin/bash
# Names every suite in a ctest log that failed first and passed when run
# again (the preset's repeat until-pass), or says that none did.
# Usage: second-runs.sh CTEST_OUTPUT
set -u
if [ $# -ne 1 ] || [ ! -r "$1" ]; then
  echo "second-runs: usage: second-runs.sh CTEST_OUTPUT" >&2
  exit 2
fi
# Result lines look like "12/40 Test #12: page.boot ....   Passed  3.1 sec"
# (a rerun's line has no "12/40" in front).
awk '
  match($0, /^[ 0-9\/]*Test +#[0-9]+: [^ ]+ /) {
    line = substr($0, RSTART, RLENGTH)
    sub(/^[ 0-9\/]*Test +#[0-9]+: /, "", line)
    sub(/ $/, "", line)
    rest = substr($0, RSTART + RLENGTH)
    sub(/^[. ]+/, "", rest)
    if (rest ~ /^Passed/) {
      if (line in failed && !(line in listed)) { order[++n] = line; listed[line] = 1 }
    } else if (rest ~ /^\*\*\*/) {
      failed[line] = 1
    }
  }
  END {
    if (n == 0) { print "Suites that passed only on their second run: none"; exit }
    print "Suites that passed only on their second run (flaky):"
    for (i = 1; i <= n; i++) print "  " order[i]
  }
' "$1"
