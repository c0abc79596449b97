#!/usr/bin/env bash
# Installs everything Nookling needs to build, run and test on Debian 12.
# Idempotent: packages already present are left alone.
set -euo pipefail

PKGS=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang-format ccache
  # Qt 6.4 and friends
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev
  qt6-multimedia-dev qt6-tools-dev-tools libqt6sql6-sqlite
  qtkeychain-qt6-dev libqt6opengl6-dev qt6-qpa-plugins
  # X11 with the XScreenSaver and Shape extensions
  libx11-dev libxext-dev libxss-dev libxfixes-dev libxrandr-dev libxkbcommon-dev
  # Win32 sources are cross-compiled with mingw-w64
  g++-mingw-w64-x86-64-posix
  # the Windows installer (scripts/build-windows.sh) and the Qt source package it builds from
  nsis dpkg-dev
  # the Win32 platform tests (ctest label win32) run under Wine
  wine64
  # a display, a window manager, a tray host and input for the desktop tests
  xvfb xauth x11-utils x11-xserver-utils xdotool wmctrl openbox trayer xcompmgr imagemagick
  # fonts with Hangul and colour emoji
  fonts-noto-cjk fonts-noto-color-emoji fonts-dejavu-core fontconfig
  # peers for the conformance tests
  nodejs npm
  # a Secret Service for the keychain test: gnome-keyring in a private D-Bus session
  gnome-keyring dbus-daemon dbus-bin libsecret-tools
  # the server mails sign-in links through libcurl; its test runs aiosmtpd
  libcurl4-openssl-dev python3-aiosmtpd openssl
  # the cluster: PostgreSQL, Redis and a load balancer, and the TLS proxy in front
  postgresql-15 libpq-dev libqt6sql6-psql redis-server libhiredis-dev haproxy nginx
  # the documented Caddyfile is checked with Caddy's own parser
  caddy
  # packages: the Debian package checks and the desktop entry and metainfo checks
  lintian desktop-file-utils appstream xdg-utils systemd
  # Wayland sessions: sway with Xwayland, screenshots and the Qt Wayland platform
  sway xwayland grim qt6-wayland wlr-randr
  # the compositor's idle notices: libwayland-client and the protocol
  # descriptions the build generates its client code from
  libwayland-dev wayland-protocols plasma-wayland-protocols
  # reduced motion: GNOME's animation setting, read (and set in tests) with gsettings
  libglib2.0-bin gsettings-desktop-schemas
  # misc
  procps psmisc sqlite3 ca-certificates curl python3
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # nodejs/npm may come from elsewhere on a developer machine
    if { [ "$p" = nodejs ] && command -v node >/dev/null; } || { [ "$p" = npm ] && command -v npm >/dev/null; }; then
      continue
    fi
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
