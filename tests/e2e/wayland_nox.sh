#!/usr/bin/env bash
# With no X server to draw on (a Wayland session without Xwayland, a DISPLAY
# that nobody answers, no display at all) the program says why on stderr and
# in its log and ends with status 1, instead of Qt's abort.
source "$(dirname "$0")/lib.sh"

use_profile nox
# A display number no X server listens on.
n=90
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done

expect_refusal() {
  local name=$1 why=$2 status=0
  shift 2
  rm -f "$PROFILE_LOG"
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE "$@" "$NOOKLING" \
    >"$E2E_TMP/$name.out" 2>&1 || status=$?
  [ "$status" = 1 ] || fail "$name: exit status $status: $(cat "$E2E_TMP/$name.out")"
  grep -qF "Nookling cannot run here: $why" "$E2E_TMP/$name.out" ||
    fail "$name: stderr says: $(cat "$E2E_TMP/$name.out")"
  grep -qF "Nookling cannot run here: $why" "$PROFILE_LOG" || fail "$name: not in the log"
  grep -q 'qt.qpa' "$E2E_TMP/$name.out" && fail "$name: Qt tried a platform: $(cat "$E2E_TMP/$name.out")"
  return 0
}

expect_refusal wayland "this Wayland session has no Xwayland" WAYLAND_DISPLAY=wayland-9
expect_refusal wayland-type "this Wayland session has no Xwayland" XDG_SESSION_TYPE=wayland
expect_refusal stale-display "no X server answers at DISPLAY=:$n" DISPLAY=":$n"
expect_refusal xwayland-gone "no X server answers at DISPLAY=:$n" DISPLAY=":$n" WAYLAND_DISPLAY=wayland-9
expect_refusal nothing "no display to run on"
echo "1 passed, 0 failed"
