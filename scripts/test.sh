#!/bin/bash
# Installs what is missing, builds, and runs every test suite through ctest.
set -u
cd "$(dirname "$0")/.." || exit 1
bash scripts/install-deps.sh || exit 1
bash scripts/build.sh || exit 1
# The page suites' playwright-core, exactly as package-lock.json pins it;
# npm ci again whenever the lock file changed since the last install.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund || { echo "test: npm ci failed" >&2; exit 1; }
fi
# The preset runs a failed suite once more; a suite that needs that second
# run is flaky, so it is named after ctest's own summary. ctest's exit
# status stays the script's.
log=$(mktemp) || exit 1
trap 'rm -f "$log"' EXIT
ctest --preset default "$@" | tee "$log"
status=${PIPESTATUS[0]}
bash scripts/second-runs.sh "$log"
exit "$status"
