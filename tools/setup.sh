#!/usr/bin/env bash
# Installs the Debian packages that building and testing murmelo_helper need.
# Safe to run again: only missing packages are installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-dev
  nlohmann-json3-dev libsodium-dev libsecret-1-dev libglib2.0-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  libx11-dev libxtst-dev libxrandr-dev libxext-dev libxi-dev libxdamage-dev libturbojpeg0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  dbus dbus-x11 gnome-keyring xvfb xauth xdotool wmctrl xinput x11-utils x11-xkb-utils x11-xserver-utils openbox imagemagick libjpeg-turbo-progs ffmpeg
  bubblewrap xdg-dbus-proxy
  dunst fonts-noto-color-emoji
  libcurl4-openssl-dev minisign
  # UnicodeData.txt, which the format-character list of peer names is checked against.
  unicode-data
  # UTS 46 conformance data (IdnaTestV2.txt) ships with the source of Rust's idna crate.
  librust-idna-dev
  # The Debian package: its dependencies (dpkg-shlibdeps, in dpkg-dev), its checks.
  dpkg-dev lintian desktop-file-utils appstream
  # The Windows program: cross compiler, Wine to run its tests, and what the dependency
  # script (tools/windows-deps.sh) needs to build libsodium, libjpeg-turbo, libidn2 and curl.
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 autoconf automake libtool nasm wixl
  # The local HTTPS server of the Windows TLS test, with its certificates made per run.
  openssl python3
  # Wayland sessions: the desktop portals over D-Bus and frames from PipeWire; the headless GNOME
  # compositor, PipeWire and the portals the Wayland tests run against (tests/tools/with_gnome_headless.sh).
  libpipewire-0.3-dev libxkbcommon-dev
  mutter pipewire pipewire-bin wireplumber xdg-desktop-portal xdg-desktop-portal-gnome
  libgl1-mesa-dri libegl-mesa0 wev util-linux python3-gi python3-dbus
  # What answers GNOME's permission dialog in those tests reads it through AT-SPI.
  at-spi2-core gir1.2-atspi-2.0
  # A wlroots desktop for the same tests (with_gnome_headless.sh --sway).
  sway xdg-desktop-portal-wlr
)
# Node.js runs the bridge-script tests; any recent one will do, Debian's included.
command -v node >/dev/null 2>&1 || packages+=(nodejs)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
