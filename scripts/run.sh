#!/bin/bash
# The main job: installs what is missing, builds everything (the installer
# file included, once the package can be built) and starts Quillmere.
set -u
cd "$(dirname "$0")/.." || exit 1
bash scripts/install-deps.sh || exit 1
bash scripts/build.sh || exit 1

echo "run: starting the Quillmere service; press Ctrl+C to stop" >&2
exec build/bin/quillmere-serve
