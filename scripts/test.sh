#!/bin/bash
# Installs what is missing, builds, and runs every test suite through ctest.
set -u
cd "$(dirname "$0")/.." || exit 1
bash scripts/install-deps.sh || exit 1
bash scripts/build.sh || exit 1
ctest --preset default "$@"
