#!/bin/bash
# Builds the fuzz targets (tests/fuzz, clang's libFuzzer with ASan and UBSan)
# into build-fuzz/ and runs each for SECONDS (20 by default), starting from
# its seed corpus. Inputs it finds new go to build-fuzz/corpus/<target>; a
# crash, a broken property, a leak or a hang fails the run and is kept in
# build-fuzz/findings/.
#   bash scripts/fuzz.sh            # 20 s each
#   bash scripts/fuzz.sh 600        # 10 minutes each
#   bash scripts/fuzz.sh 60 lyrics_text_fuzz
set -u
prog=fuzz
cd "$(dirname "$0")/.." || exit 1

seconds=${1:-20}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "$prog: usage: fuzz.sh [SECONDS [TARGET...]]" >&2
  exit 2
fi
shift $(($# > 0 ? 1 : 0))
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  targets=(http_request_fuzz json_body_fuzz lyrics_text_fuzz lyric_file_fuzz settings_fuzz container_fuzz)
fi

bash scripts/install-deps.sh || exit 1
cmake --preset fuzz >/dev/null || { echo "$prog: configure failed" >&2; exit 1; }
jobs=()
[ -n "${QUILLMERE_BUILD_JOBS:-}" ] && jobs=(-j "$QUILLMERE_BUILD_JOBS")
cmake --build --preset fuzz "${jobs[@]}" || { echo "$prog: build failed" >&2; exit 1; }

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
status=0
for target in "${targets[@]}"; do
  program=build-fuzz/bin/$target
  seeds=tests/fuzz/corpus/$target
  if [ ! -x "$program" ] || [ ! -d "$seeds" ]; then
    echo "$prog: no fuzz target $target" >&2
    status=1
    continue
  fi
  corpus=build-fuzz/corpus/$target
  mkdir -p "$corpus" build-fuzz/findings
  echo "$prog: $target for ${seconds} s" >&2
  # -max_len keeps an HTTP request within a socket pair's buffer; -timeout
  # is far past the slowest input, so only a real hang trips it.
  if ! "$program" -max_total_time="$seconds" -max_len=16384 -timeout=30 \
      -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/findings/$target-" "$corpus" "$seeds"; then
    echo "$prog: $target found a fault; the input is in build-fuzz/findings/" >&2
    status=1
  fi
done
exit "$status"
