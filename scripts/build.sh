#!/bin/bash
# Configures and builds everything into build/ (binaries in build/bin).
set -u
cd "$(dirname "$0")/.." || exit 1
cmake --preset default >/dev/null || { echo "build: configure failed" >&2; exit 1; }
cmake --build --preset default -j "$(nproc)" || { echo "build: build failed" >&2; exit 1; }
