#!/bin/bash
# Installs the Debian 12 packages the build, the demo and the tests need.
# A no-op when everything is already there, so every developer command can
# call it first.
set -u

prog=install-deps

packages=(
  # build
  cmake ninja-build g++ make ccache pkg-config file
  libboost1.81-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
  libutf8proc-dev libgtest-dev libgmock-dev libbenchmark-dev
  # build: sd-bus, the service's own session-bus connection
  libsystemd-dev
  qt6-base-dev qt6-webengine-dev qt6-declarative-dev
  # fuzz targets: clang and libFuzzer's runtime, which clang only recommends
  clang libclang-rt-14-dev
  # run: the X11 platform plugin (only recommended by Qt's own packages)
  qt6-qpa-plugins
  # run: playerctl talks to Spotify over the session bus
  playerctl dbus dbus-daemon systemd xvfb xauth
  # tests: the window under a real window manager, and its state (active,
  # full screen, on top)
  openbox xdotool x11-utils
  # tests: the window read as a screen reader reads it (the accessibility bus
  # and its Python client)
  at-spi2-core python3-pyatspi
  # build: the tray's X11 selection is watched over libxcb
  libxcb1-dev
  # build: the window comes forward with the desktop's xdg-activation token
  # over Qt's own Wayland connection (its platform native interface, and the
  # protocol's client code made by wayland-scanner)
  qt6-base-private-dev libwayland-dev wayland-protocols
  # tests: a real system tray (XEmbed) and a real notification server
  trayer dunst
  # tests: GNOME's compositor (headless), Xwayland beside it, and Qt's Wayland
  # platform plugin (only recommended by Qt's own packages)
  mutter xwayland qt6-wayland
  # tests: a StatusNotifierItem panel's watcher and host (Debian's python3
  # with its GObject bindings)
  python3-gi
  # tests: numbers read under a locale with a decimal comma (generated below)
  locales
  # tests: shell, package, page
  bats shellcheck strace tmux rpm rpmlint dnf desktop-file-utils appstream chromium
  imagemagick procps curl ca-certificates
  # tests: the faces the page is measured with (GNOME's Cantarell, KDE's Noto
  # Sans; DejaVu, the fallback, comes with the toolkits)
  fonts-cantarell fonts-noto-core fonts-dejavu-core
  # package tests: the local repository, the payload, the private machine copy
  createrepo-c cpio sudo iproute2 python3
)

# The page tests run on Node. Only when there is none: Debian's npm conflicts
# with a Node installed from elsewhere (such as NodeSource's, which brings its
# own npm).
command -v node >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)

if [ "${#missing[@]}" -gt 0 ]; then
  echo "$prog: installing ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq || { echo "$prog: apt-get update failed" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    || { echo "$prog: apt-get install failed" >&2; exit 1; }
fi

# The text tests read numbers under de_DE.UTF-8, whose decimal mark is a
# comma, as the window's toolkit may set it for the whole process.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "$prog: generating the de_DE.UTF-8 locale" >&2
  "${sudo[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8 \
    || { echo "$prog: cannot generate the de_DE.UTF-8 locale" >&2; exit 1; }
fi
