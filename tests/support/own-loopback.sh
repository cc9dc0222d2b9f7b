#!/bin/bash
# Runs a command with a loopback interface of its own, when the system lets
# us make one (root, or unprivileged user namespaces).
#
# The page's local storage belongs to its origin, and the origin holds the
# service's port. A suite that restarts the window must see the same port on
# both starts; on a shared machine another copy of Quillmere (another
# developer's suite) can take the preferred port in between, and the second
# start then sees an empty local storage. A private network namespace keeps
# other processes off our loopback; everything the suite talks to (the bus,
# Xvfb, the window's remote debugging) is started inside it. The display too:
# a client reaches an X server of another namespace only through the socket
# file, which the next namespace's server with the same number takes over.
# QUILLMERE_OWN_LOOPBACK=1 tells the suite that it has its own.
set -u

if [ "$#" -eq 0 ]; then
  echo "own-loopback.sh: usage: own-loopback.sh command [argument...]" >&2
  exit 2
fi

namespace_flags=(--net)
if [ "$(id -u)" -ne 0 ]; then namespace_flags=(--map-root-user --net); fi

# The probe brings up lo the same way the real run does, so a system that
# refuses either step falls back before the suite starts, not halfway.
if unshare "${namespace_flags[@]}" ip link set lo up 2>/dev/null; then
  QUILLMERE_OWN_LOOPBACK=1 exec unshare "${namespace_flags[@]}" /bin/sh -c 'ip link set lo up && exec "$@"' own-loopback "$@"
fi

echo "own-loopback.sh: no private network namespace here; running on the shared loopback" >&2
exec "$@"
