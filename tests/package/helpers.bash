# Shared set-up for the package tests. The suites that install or add users
# run inside sandbox.sh, so they may change /etc, /usr, /opt, /var and /home
# freely: all of it vanishes when the suite ends.
# shellcheck shell=bash disable=SC2034  # the suites use these names

bats_require_minimum_version 1.5.0

# shellcheck source=tests/support/private_home.bash
source "$BATS_TEST_DIRNAME/../support/private_home.bash"

SETUP=/opt/quillmere/user-setup.sh
ENTRY=/usr/share/applications/com.quillmere.Player.desktop

package_setup() {
  RPM_FILE=${QUILLMERE_RPM:?QUILLMERE_RPM must name the built package}
  SOURCE=${QUILLMERE_SOURCE_DIR:?QUILLMERE_SOURCE_DIR must name the source tree}
  [ -f "$RPM_FILE" ] || {
    echo "not built: $RPM_FILE (run the build first)" >&2
    return 1
  }
  WORK=$BATS_TEST_TMPDIR
  private_home
  umask 022
}

# unpack_payload: the package's files, unpacked once per suite into $PAYLOAD.
unpack_payload() {
  export PAYLOAD=$BATS_FILE_TMPDIR/payload
  mkdir -p "$PAYLOAD"
  (cd "$PAYLOAD" && rpm2cpio "$QUILLMERE_RPM" | cpio -idm --quiet) || return 1
}

# add_user NAME UID [HOME]: a real account with its own home folder (made
# unless HOME is given, which is then left as the caller arranges it).
add_user() {
  local name=$1 uid=$2 home=${3-}
  if [ -n "$home" ]; then
    useradd -M -d "$home" -u "$uid" -s /bin/bash "$name" 2>/dev/null
  else
    useradd -m -u "$uid" -s /bin/bash "$name" 2>/dev/null
  fi || {
    echo "useradd $name ($uid) failed" >&2
    return 1
  }
}

home_of() {
  getent passwd "$1" | cut -d: -f6
}

# as_user NAME COMMAND...: runs COMMAND as NAME with NAME's home as HOME,
# keeping the rest of the environment (PATH with its stubs included).
as_user() {
  local name=$1
  shift
  runuser -u "$name" -- env HOME="$(home_of "$name")" "$@"
}

# Folder names made by the account itself, as a person would make them.
make_user_folder() {
  local name=$1 folder=$2
  runuser -u "$name" -- mkdir -p -- "$folder"
}

marker_of() {
  printf '%s/.config/quillmere/.package-setup-1\n' "$(home_of "$1")"
}

icon_of() {
  printf '%s/Desktop/Quillmere.desktop\n' "$(home_of "$1")"
}

autostart_of() {
  printf '%s/.config/autostart/com.quillmere.Player.desktop\n' "$(home_of "$1")"
}

# The autostart entry as "Start with the computer" writes it, at path $2,
# made by account $1.
plant_autostart() {
  local name=$1 file=$2
  make_user_folder "$name" "$(dirname "$file")"
  runuser -u "$name" -- sh -c 'cat >"$1"' sh "$file" <<'ENTRY'
[Desktop Entry]
Type=Application
Name=Quillmere
Comment=A player window for the Spotify app
Exec=quillmere
Icon=quillmere
Terminal=false
X-GNOME-Autostart-enabled=true
ENTRY
}

# Fails with a message unless path $1 exists (-e), or with "!" first, does not.
expect_present() {
  [ -e "$1" ] || {
    echo "expected to exist: $1" >&2
    return 1
  }
}
expect_absent() {
  if [ -e "$1" ] || [ -L "$1" ]; then
    echo "expected to be absent: $1" >&2
    return 1
  fi
}

# The icon as the setup installs it: a copy of the desktop entry, mode 0755,
# owned by the user.
expect_icon_for() {
  local name=$1 icon
  icon=$(icon_of "$name")
  expect_present "$icon" || return 1
  cmp -- "$ENTRY" "$icon" || return 1
  [ "$(stat -c '%a %U' -- "$icon")" = "755 $name" ] || {
    echo "icon $icon has $(stat -c '%a %U' -- "$icon"), expected 755 $name" >&2
    return 1
  }
}

# Builds the stand-ins for Fedora's runtime packages into folder $1.
build_standins() {
  local out=$1 work
  work=$(mktemp -d "${BATS_FILE_TMPDIR:-/tmp}/standins.XXXXXX") || return 1
  mkdir -p "$work/home" "$out" || return 1
  HOME=$work/home rpmbuild -bb --quiet \
    --define "_topdir $work" \
    --define "_rpmdir $out" \
    --define "_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm" \
    "$BATS_TEST_DIRNAME/standins.spec" >"$work/log" 2>&1 || {
    cat "$work/log" >&2
    return 1
  }
}

# Debian's rpm warns that it is not the system's package manager; that is
# known here and is all it says on success.
rpm_quiet() {
  local out status
  out=$(rpm "$@" 2>&1)
  status=$?
  if [ "$status" -ne 0 ]; then
    printf 'rpm %s failed (%s):\n%s\n' "$*" "$status" "$out" >&2
  fi
  return "$status"
}
