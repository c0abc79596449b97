#!/usr/bin/env bash
# Under a window manager, a compositor and a tray host: with always-on-top
# switched off from the tray, the overlay closed with Alt+F4 and brought back
# with "상태 편집...", empty space lets the mouse through at once and the cat
# takes it, at scale 1 and at scale 1.5.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"

check() {
  local size=$1 dpi=$2 scale=$3 cat_x=$4 cat_y=$5 empty_x=$6 empty_y=$7
  start_xvfb "$size" "$dpi"
  local xvfb_pid=${E2E_PIDS[-1]}
  local first=${#E2E_PIDS[@]}
  start_openbox
  start_xcompmgr
  start_trayer
  signed_in_profile "reshow$dpi" "reshow$dpi@example.com"
  local log="$E2E_TMP/reshow$dpi.log"
  start_nookling "$log"
  wait_for grep -qF '[click-through] init -> ON (empty area)' "$log" || fail "$dpi: no first poll"
  log_has "$log" ", scale $scale" || fail "$dpi: not at scale $scale: $(grep -F '[host] overlay' "$log")"
  wait_for tray_icon_window || fail "$dpi: no tray icon"
  local w
  w=$(overlay_window)

  pointer_on_overlay "$empty_x" "$empty_y" && fail "$dpi: empty space blocked before anything happened"
  pointer_on_overlay "$cat_x" "$cat_y" || fail "$dpi: the cat does not take the mouse at start"

  choose_tray_entry 1 1 # "가시/비가시 전환": always-on-top off
  sleep 0.3
  press_alt_f4 "$w"
  choose_tray_entry 1 0 # "상태 편집...": shown again, always-on-top on
  # Qt may have made a new native window for it: look it up again.
  wait_for overlay_viewable || fail "$dpi: not shown again"
  w=$(overlay_window)

  # At once: no waiting for the pointer to cross the cat first.
  pointer_on_overlay "$empty_x" "$empty_y" && fail "$dpi: empty space takes the mouse after re-show"
  pointer_on_overlay "$cat_x" "$cat_y" || fail "$dpi: the cat does not take the mouse after re-show"
  pointer_on_overlay "$empty_x" "$empty_y" && fail "$dpi: empty space blocked after the cat"
  [ "$(window_geometry "$w" | cut -d' ' -f1,2)" = "-15 0" ] || fail "$dpi: moved: $(window_geometry "$w")"
  echo "ok: re-shown at scale $scale"

  kill "$NOOKLING_PID"
  wait "$NOOKLING_PID" || fail "$dpi: exit status $? on SIGTERM"
  local i
  for ((i = ${#E2E_PIDS[@]} - 1; i >= first; i--)); do stop_pid "${E2E_PIDS[i]}"; done
  stop_pid "$xvfb_pid"
}

start_devserver "$E2E_TMP/devserver.log"
export NOOKLING_PRESENCE_URL="$DEV_URL" NOOKLING_SUPABASE_URL="$DEV_URL"

# The cat's box is logical (100, 100) to (196, 196) and the window starts at
# physical x = -15: its lower middle is at screen (133, 160) at scale 1 and
# (207, 240) at scale 1.5.
check 1920x1080 96 1 133 160 900 700
check 2560x1440 144 1.5 207 240 1500 900
echo "1 passed, 0 failed"
