#!/usr/bin/env bash
# The overlay covers the monitor: physical width + 15 at (-15, 0), at scale 1
# on 1920 × 1080 and at scale 1.5 on 2560 × 1440, as the X server reports it,
# with and without a window manager. The program's own scale line proves that
# the 144 dpi run really is at 1.5.
source "$(dirname "$0")/lib.sh"

check() {
  local size=$1 dpi=$2 scale=$3 expected=$4 wm=$5
  start_xvfb "$size" "$dpi"
  local xvfb_pid=${E2E_PIDS[-1]}
  local wm_pid=""
  if [ "$wm" = openbox ]; then
    start_openbox
    wm_pid=$OPENBOX_PID
  fi
  use_profile "p$dpi$wm"
  local log="$E2E_TMP/n$dpi$wm.log"
  start_nookling "$log"
  wait_for overlay_window || fail "no overlay window on $size"
  wait_for log_has "$log" "[host] overlay -15,0" || fail "no geometry line"
  log_has "$log" ", scale $scale" || fail "$size at dpi $dpi ($wm): $(grep -F '[host] overlay' "$log")"
  local geometry=""
  for _ in $(seq 50); do
    geometry=$(window_geometry "$(overlay_window)")
    [ "$geometry" = "$expected" ] && break
    sleep 0.1
  done
  [ "$geometry" = "$expected" ] || fail "$size at dpi $dpi ($wm): got '$geometry', want '$expected'"
  # Still so a moment later (nothing re-sends a rounded logical size).
  sleep 1
  geometry=$(window_geometry "$(overlay_window)")
  [ "$geometry" = "$expected" ] || fail "$size at dpi $dpi ($wm): later '$geometry'"
  echo "ok: $size dpi $dpi $wm -> $geometry at scale $scale"
  kill "$NOOKLING_PID"
  wait "$NOOKLING_PID" || fail "SIGTERM did not end the program with status 0"
  [ -n "$wm_pid" ] && stop_pid "$wm_pid"
  stop_pid "$xvfb_pid"
}

for wm in none openbox; do
  check 1920x1080 96 1 "-15 0 1935 1080" "$wm"
  check 2560x1440 144 1.5 "-15 0 2575 1440" "$wm"
done
echo "1 passed, 0 failed"
