#!/usr/bin/env bash
# Runs a Win32 test program under Wine: a throw-away WINEPREFIX, booted once,
# on an Xvfb display of its own. Exits 77 (skipped) only when Wine is not
# installed outside CI; on CI, where scripts/install-deps.sh installs it, a
# missing Wine fails.
#   run-wine.sh PROGRAM.exe [filter]
set -euo pipefail

exe=$1
shift
screen=1280x800

wine=""
for candidate in ${WINE:-} wine64 /usr/lib/wine/wine64 wine /usr/lib/wine/wine; do
  if command -v "$candidate" >/dev/null 2>&1; then
    wine=$(command -v "$candidate")
    break
  fi
done
if [ -z "$wine" ]; then
  if [ -n "${CI:-}" ]; then
    echo "FAIL: Wine is not installed (scripts/install-deps.sh installs wine64)" >&2
    exit 1
  fi
  echo "SKIP: Wine is not installed; bash scripts/install-deps.sh installs wine64"
  exit 77
fi
wineserver=""
for candidate in "$(dirname "$wine")/wineserver" /usr/lib/wine/wineserver wineserver; do
  if command -v "$candidate" >/dev/null 2>&1; then
    wineserver=$(command -v "$candidate")
    break
  fi
done

tmp=$(mktemp -d /tmp/nookling-wine.XXXXXX)
xvfb_pid=""
cleanup() {
  # Ends the wine server of this prefix only, and with it its programs.
  if [ -n "$wineserver" ] && [ -d "$tmp/prefix" ]; then
    WINEPREFIX="$tmp/prefix" "$wineserver" -k 2>/dev/null || true
    WINEPREFIX="$tmp/prefix" timeout 10 "$wineserver" -w 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$tmp/display" ] && break
  sleep 0.05
done
[ -s "$tmp/display" ] || { echo "FAIL: Xvfb did not start" >&2; exit 1; }

export DISPLAY=":$(head -n1 "$tmp/display")"
export WINEPREFIX="$tmp/prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko: the tests need neither, and their installers would ask. No
# menu builder: it writes desktop entries and MIME types into the home folder.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Whatever else Wine writes for the desktop stays in the throw-away folder.
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_CONFIG_HOME="$tmp/home/.config"
export XDG_CACHE_HOME="$tmp/home/.cache"
mkdir -p "$HOME"
# A sound device that plays into nothing (ALSA's null plugin), so the wave
# output runs on a device where the machine has no sound card.
printf 'pcm.!default { type null }\n' >"$HOME/.asoundrc"
export NOOKLING_TEST_SCREEN=$screen

start=$SECONDS
if ! timeout 90 "$wine" wineboot -i >"$tmp/wineboot.log" 2>&1; then
  cat "$tmp/wineboot.log" >&2
  echo "FAIL: wineboot of a fresh prefix failed" >&2
  exit 1
fi
echo "wine: $("$wine" --version 2>/dev/null || echo unknown), prefix booted in $((SECONDS - start)) s"
timeout 60 "$wine" "$exe" "$@"
