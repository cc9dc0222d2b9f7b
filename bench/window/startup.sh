#!/bin/bash
# Time from starting quillmere to its page's first request, next to a bare
# Qt WebEngine window loading the same page from the same service, on a
# virtual display; medians of ROUNDS alternating runs after one warm-up each.
# Usage: bash bench/window/startup.sh [BUILD_BIN] [ROUNDS]
set -u
prog=bench-window-startup
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
bin=$(cd "${1:-$source_dir/build/bin}" && pwd) || exit 1
rounds=${2:-5}

if [ -z "${QUILLMERE_BENCH_INNER:-}" ]; then
  QUILLMERE_BENCH_INNER=1 exec bash "$source_dir/tests/window/with-xvfb.sh" \
    bash "$0" "$bin" "$rounds"
fi

for f in quillmere libquillmere-window.so quillmere-serve web/index.html; do
  [ -e "$bin/$f" ] || { echo "$prog: $bin/$f is missing; build first" >&2; exit 1; }
done

work=$(mktemp -d) || exit 1
serve_pid=
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

echo "$prog: compiling the timer and the bare window" >&2
g++ -O2 -o "$work/first_request" "$here/first_request.cpp" || exit 1
# shellcheck disable=SC2046  # pkg-config prints separate words
g++ -O2 -fPIC -o "$work/bare_window" "$here/bare_window.cpp" \
  $(pkg-config --cflags --libs Qt6WebEngineWidgets Qt6Widgets) || exit 1

# A private copy, so the watched page is opened by nobody else.
mkdir -p "$work/app"
cp -r "$bin/quillmere" "$bin/libquillmere-window.so" "$bin/quillmere-serve" "$bin/web" "$work/app/"
page="$work/app/web/index.html"

"$work/app/quillmere-serve" --port 0 >"$work/serve-address" &
serve_pid=$!
for _ in $(seq 50); do [ -s "$work/serve-address" ] && break; sleep 0.1; done
address=$(head -n 1 "$work/serve-address")
[ -n "$address" ] || { echo "$prog: quillmere-serve did not start" >&2; exit 1; }

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

time_app() {
  "$work/first_request" "$page" "$work/app/quillmere" 2>/dev/null ||
    { echo "$prog: quillmere run failed" >&2; return 1; }
}
time_bare() {
  "$work/first_request" "$page" "$work/bare_window" "$address" 2>/dev/null ||
    { echo "$prog: bare window run failed" >&2; return 1; }
}

app_times=()
bare_times=()
for round in $(seq 0 "$rounds"); do
  # Alternating which goes first keeps the order out of the figures.
  if [ $((round % 2)) -eq 0 ]; then
    a=$(time_app) || exit 1
    b=$(time_bare) || exit 1
  else
    b=$(time_bare) || exit 1
    a=$(time_app) || exit 1
  fi
  [ "$round" -eq 0 ] && continue  # warm-up
  echo "$prog: round $round: quillmere $a ms, bare window $b ms" >&2
  app_times+=("$a")
  bare_times+=("$b")
done

app=$(printf '%s\n' "${app_times[@]}" | median)
bare=$(printf '%s\n' "${bare_times[@]}" | median)
ratio=$(awk -v a="$app" -v b="$bare" 'BEGIN { printf "%.2f", a / b }')
echo "quillmere start to first page request: median ${app} ms; bare Qt WebEngine window: ${bare} ms; ratio ${ratio}"
