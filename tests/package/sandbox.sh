#!/bin/bash
# sandbox.sh COMMAND [ARG...]: runs COMMAND as root on a private copy of this
# machine. /etc, /usr, /opt, /var, /home and /root are overlays whose changes
# live in memory and vanish with the command, the network is a private
# loopback, the process list is private (whatever the command leaves running
# ends with it), and the account list holds the system accounts only. So the
# tests can install packages for real, add users and run what they install,
# and the machine is left exactly as it was, even when a test dies halfway.
# Ends with 77 (a skipped test for ctest) where that cannot be done.
set -u
prog=sandbox

if [ "${QUILLMERE_SANDBOX_SCRATCH-}" = "" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "$prog: these tests install packages and add users, so they run as root only; skipped" >&2
    exit 77
  fi
  if ! unshare --mount --net --pid --fork --mount-proc true 2>/dev/null; then
    echo "$prog: this machine does not allow private mount and network namespaces; skipped" >&2
    exit 77
  fi
  scratch=$(mktemp -d /tmp/quillmere-sandbox.XXXXXX) || exit 1
  QUILLMERE_SANDBOX_SCRATCH=$scratch unshare --mount --net --pid --fork --mount-proc --propagation private -- "$0" "$@"
  status=$?
  rmdir -- "$scratch" 2>/dev/null
  exit "$status"
fi

scratch=$QUILLMERE_SANDBOX_SCRATCH
unset QUILLMERE_SANDBOX_SCRATCH
mount -t tmpfs -o mode=0755 quillmere-sandbox "$scratch" || exit 1
for folder in etc usr opt var home root; do
  mkdir -p "/$folder" "$scratch/upper/$folder" "$scratch/work/$folder" || exit 1
  mount -t overlay overlay \
    -o "lowerdir=/$folder,upperdir=$scratch/upper/$folder,workdir=$scratch/work/$folder" \
    "/$folder" || {
    echo "$prog: cannot overlay /$folder" >&2
    exit 1
  }
done
ip link set lo up || exit 1

# Only system accounts: the package's scripts walk every regular user, and
# the tests decide who those are.
awk -F: '$3 < 1000 || $3 >= 60000' /etc/passwd >"$scratch/passwd" &&
  cat "$scratch/passwd" >/etc/passwd || exit 1

# One rpm database for rpm and dnf alike, wherever HOME points.
mkdir -p /etc/rpm /var/lib/rpm &&
  printf '%%_dbpath /var/lib/rpm\n' >/etc/rpm/macros.quillmere-sandbox || exit 1

export HOME=/root
exec "$@"
