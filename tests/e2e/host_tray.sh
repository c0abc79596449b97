#!/usr/bin/env bash
# The tray menu driven with real input on a tray host: after Alt+F4 hid the
# overlay, "Settings..." brings it back; "종료" ends the program with status 0.
# The program starts before any tray area exists: it warns, runs on, and its
# icon appears once a tray host starts.
source "$(dirname "$0")/lib.sh"

start_xvfb 1920x1080
start_openbox
use_profile user
start_nookling "$E2E_TMP/n.log"
wait_for overlay_window || fail "no overlay window"
wait_for grep -qF '[tray] no tray area' "$E2E_TMP/n.log" || fail "no warning without a tray area"
start_trayer
wait_for tray_icon_window || fail "no tray icon embedded in the tray host"
w=$(overlay_window)

hide_overlay() { press_alt_f4 "$w"; }

hide_overlay
choose_tray_entry 1 2 # left click, "Settings..."
wait_for sh -c "xwininfo -id $w | grep -q IsViewable" || fail "Settings... did not show the overlay"
read -r _ _ width _ < <(window_geometry "$w")
[ "$width" = 1935 ] || fail "overlay lost its geometry when shown again ($width)"

hide_overlay
choose_tray_entry 3 3 # right click, "종료"
for _ in $(seq 50); do kill -0 "$NOOKLING_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$NOOKLING_PID" 2>/dev/null && fail "종료 did not end the program"
wait "$NOOKLING_PID" || fail "exit status $? after 종료"
echo "1 passed, 0 failed"
