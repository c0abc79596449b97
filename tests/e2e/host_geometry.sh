#!/usr/bin/env bash
# The overlay covers the monitor: physical width + 15 at (-15, 0), at scale 1
# on 1920 × 1080 and at scale 1.5 on 2560 × 1440, as the X server reports it.
source "$(dirname "$0")/lib.sh"

check() {
  local size=$1 dpi=$2 expected=$3
  start_xvfb "$size" "$dpi"
  use_profile "p$dpi"
  start_nookling "$E2E_TMP/n$dpi.log"
  wait_for overlay_window || fail "no overlay window on $size"
  local geometry=""
  for _ in $(seq 50); do
    geometry=$(window_geometry "$(overlay_window)")
    [ "$geometry" = "$expected" ] && break
    sleep 0.1
  done
  [ "$geometry" = "$expected" ] || fail "$size at dpi $dpi: got '$geometry', want '$expected'"
  echo "ok: $size dpi $dpi -> $geometry"
  kill "$NOOKLING_PID"
  wait "$NOOKLING_PID" || fail "SIGTERM did not end the program with status 0"
}

check 1920x1080 96 "-15 0 1935 1080"
check 2560x1440 144 "-15 0 2575 1440"
echo "1 passed, 0 failed"
