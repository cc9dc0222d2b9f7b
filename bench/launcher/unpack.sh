#!/bin/bash
# Unpacking speed of the installer launcher: the wall time of an installer
# with a 200 MB package (its script exits at once) against cat writing the
# same two regions into files in the same folder, measured alternately in one
# run. Also reports the launcher's size. The figures are on the last line.
#
# usage: bench/launcher/unpack.sh [BUILD_BIN] [ROUNDS]
set -u

prog=bench-launcher
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${1:-$root/build/bin}
rounds=${2:-7}
package_mb=200

launcher=$bin/quillmere-launcher
assemble=$bin/quillmere-assemble
for tool in "$launcher" "$assemble"; do
  [ -x "$tool" ] || { echo "$prog: $tool is not built (cmake --build build --target $(basename "$tool"))" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-bench.XXXXXX") || { echo "$prog: cannot make a work folder" >&2; exit 1; }
trap 'rm -rf -- "$work"' EXIT
mkdir "$work/base"

printf '#!/bin/bash\nexit 0\n' >"$work/install.sh"
head -c "$((package_mb * 1024 * 1024))" /dev/urandom >"$work/package.rpm" || { echo "$prog: cannot write the package" >&2; exit 1; }
"$assemble" "$launcher" "$work/install.sh" "$work/package.rpm" "$work/installer" || exit 1

# Microseconds since the epoch, from bash's own clock.
now_us() {
  local t=${EPOCHREALTIME/./}
  printf '%s' "$((10#$t))"
}

run_launcher() {
  TMPDIR=$work/base "$work/installer" </dev/null || { echo "$prog: the installer failed" >&2; exit 1; }
}

run_cat() {
  if ! { mkdir "$work/base/cat" &&
    cat "$work/install.sh" >"$work/base/cat/install.sh" &&
    cat "$work/package.rpm" >"$work/base/cat/quillmere.rpm"; }; then
    echo "$prog: cat failed" >&2
    exit 1
  fi
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# One untimed pass of each warms the page cache for both readers.
run_launcher; rm -rf -- "${work:?}"/base/*
run_cat; rm -rf -- "${work:?}"/base/*

launcher_times=()
cat_times=()
for ((i = 0; i < rounds; i++)); do
  start=$(now_us); run_launcher; end=$(now_us)
  launcher_times+=($((end - start)))
  rm -rf -- "${work:?}"/base/*
  start=$(now_us); run_cat; end=$(now_us)
  cat_times+=($((end - start)))
  rm -rf -- "${work:?}"/base/*
done

launcher_us=$(printf '%s\n' "${launcher_times[@]}" | median)
cat_us=$(printf '%s\n' "${cat_times[@]}" | median)
size=$(stat -c %s "$launcher")
echo "rounds: $rounds; launcher us: ${launcher_times[*]}; cat us: ${cat_times[*]}"
awk -v l="$launcher_us" -v c="$cat_us" -v s="$size" -v mb="$package_mb" 'BEGIN {
  printf "launcher unpack of %d MB: launcher %.1f ms, cat %.1f ms, ratio %.2f (goal <= 1.20); launcher size %d bytes = %.2f MiB (goal < 1 MiB)\n",
    mb, l / 1000, c / 1000, l / c, s, s / 1048576 }'
