#!/bin/bash
# Installs what is missing, builds the C++ suites with a sanitizer preset
# (asan by default, or tsan) into build-<preset>/ and runs them. Any
# sanitizer report fails its suite, and so this script. Extra arguments go to
# ctest, e.g. `bash scripts/test-sanitized.sh asan -R lyrics`.
set -u
prog=test-sanitized
cd "$(dirname "$0")/.." || exit 1

preset=asan
if [ "$#" -gt 0 ] && [[ "$1" != -* ]]; then
  preset=$1
  shift
fi
case "$preset" in
  asan | tsan) ;;
  *)
    echo "$prog: unknown preset '$preset': use asan or tsan" >&2
    exit 2
    ;;
esac

bash scripts/install-deps.sh || exit 1
cmake --preset "$preset" >/dev/null || { echo "$prog: configure failed" >&2; exit 1; }
# QUILLMERE_BUILD_JOBS keeps a shared machine usable; ninja's own choice
# otherwise.
jobs=()
[ -n "${QUILLMERE_BUILD_JOBS:-}" ] && jobs=(-j "$QUILLMERE_BUILD_JOBS")
cmake --build --preset "$preset" "${jobs[@]}" || { echo "$prog: build failed" >&2; exit 1; }
ctest --preset "$preset" "$@"
