#!/usr/bin/env bash
# The parts of app/ meet only where their CMake targets let them: a file
# names another folder's header by its name alone, which resolves only when
# that folder's library is linked (app/service/CMakeLists.txt says which
# layer links which), so a service layer that reaches upwards does not
# compile. An include with a path would get past that, so no include of the
# project's own headers has one; nothing under app/window names a header
# of app/main, the program that loads the window; and the window neither
# links the player library or the launching library above it nor names
# their headers: it has the player as the service reads it (player_link.h),
# no reading of its own.
#
#   includes.sh SOURCE_DIR
set -u

root=${1:?usage: includes.sh SOURCE_DIR}
status=0

while IFS= read -r hit; do
  printf 'includes: %s: names a project header by a path, past the layers\n' "$hit" >&2
  status=1
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*/' \
  "$root/app" "$root/launcher" --include='*.cpp' --include='*.h')

for header in "$root"/app/main/*.h; do
  name=$(basename "$header")
  while IFS= read -r hit; do
    printf 'includes: %s: the window includes %s of app/main\n' "$hit" "$name" >&2
    status=1
  done < <(grep -rnF "\"$name\"" "$root/app/window" --include='*.cpp' --include='*.h')
done

for layer in player launching; do
  for header in "$root/app/service/$layer"/*.h; do
    name=$(basename "$header")
    while IFS= read -r hit; do
      printf 'includes: %s: the window includes %s of the %s library\n' "$hit" "$name" "$layer" >&2
      status=1
    done < <(grep -rnF "\"$name\"" "$root/app/window" --include='*.cpp' --include='*.h')
  done
  while IFS= read -r hit; do
    printf 'includes: app/window/CMakeLists.txt:%s: the window links the %s library\n' "$hit" "$layer" >&2
    status=1
  done < <(grep -nE "(^|[^#]*[[:space:]])quillmere_$layer([[:space:]]|\)|\$)" "$root/app/window/CMakeLists.txt")
done

exit "$status"
