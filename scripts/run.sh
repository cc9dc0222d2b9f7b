#!/bin/bash
# The main job: installs what is missing, builds everything (the installer
# file included, once the package can be built) and starts the Quillmere
# window (on a virtual display when there is none, printing the page address).
set -u
cd "$(dirname "$0")/.." || exit 1
bash scripts/install-deps.sh || exit 1
bash scripts/build.sh || exit 1

# Without Spotify on the session bus, a simulated one plays a demo playlist.
exec bash scripts/demo-spotify.sh bash scripts/start-window.sh
