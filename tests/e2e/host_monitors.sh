#!/usr/bin/env bash
# Two monitors side by side (RandR 1.5 monitors on one Xvfb screen, which Qt
# reports as two screens): A (1280 x 720, the primary) and B (1600 x 900) to
# its right. With real input the user picks B in the settings panel: the
# overlay covers B and the cat is drawn there. B goes (xrandr --delmonitor):
# the overlay covers A and the cat and the panel, near B's far corner, come
# back inside it. B returns: the overlay covers B again. A new run starts on
# B, remembered.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"

start_xvfb 2880x900
MON_A="1280/338x720/190+0+0"
MON_B="1600/423x900/238+1280+0"
# A takes the screen's one output, so no third monitor spans both.
xrandr --setmonitor A "$MON_A" screen >/dev/null
xrandr --setmonitor B "$MON_B" none >/dev/null
start_openbox
trayer --edge top --align left --widthtype pixel --width 120 --heighttype pixel --height 32 \
  --expand false --transparent false >/dev/null 2>&1 &
E2E_PIDS+=($!)
sleep 0.5
signed_in_profile monitors monitors@example.com

shot() {
  import -window root "$E2E_TMP/$1.png"
  [ -n "${E2E_SHOTS:-}" ] && cp "$E2E_TMP/$1.png" "$E2E_SHOTS/monitors-$1.png"
  return 0
}

# overlay_at "X Y W H" — waits for the overlay's geometry.
overlay_at() {
  wait_for sh -c "[ \"\$(xwininfo -id $(overlay_window) | awk '/Absolute upper-left X/{x=\$4} /Absolute upper-left Y/{y=\$4} /Width:/{w=\$2} /Height:/{h=\$2} END{print x, y, w, h}')\" = '$1' ]"
}

# The overlay keeps its state on the new monitor: above other windows, and
# the X server hands it the pointer over the cat (its input shape) but not
# over empty space. check_native_state NAME CAT_X CAT_Y EMPTY_X EMPTY_Y
check_native_state() {
  xprop -id "$(overlay_window)" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE ||
    fail "$1: the overlay is not kept above: $(xprop -id "$(overlay_window)" _NET_WM_STATE)"
  wait_for pointer_on_overlay "$2" "$3" || fail "$1: the cat at ($2, $3) takes no pointer"
  pointer_on_overlay "$4" "$5" && fail "$1: empty space at ($4, $5) takes the pointer"
  return 0
}

log="$E2E_TMP/one.log"
start_nookling "$log"
wait_for grep -qF '[click-through] init -> ON (empty area)' "$log" || fail "no first poll"
overlay_at "-15 0 1295 720" || fail "not on A at start: $(window_geometry "$(overlay_window)")"
log_has "$log" "[host] overlay on monitor A" || fail "no line for monitor A"
wait_for cat_drawn_at 85 100 || fail "no cat on A: $(cat_bbox 85 100)"

# The settings panel from the tray, at window (1295 - 640, 76): screen (640, 76).
wait_for tray_icon_window || fail "no tray icon"
choose_tray_entry 1 2
wait_for pointer_on_overlay 652 88 || fail "no settings panel"
sleep 0.5 # the switches settle
# The rows of the switches that are on (green tracks in the panel's right
# column): chat status, nudge notice, nudge sound, hide behind full-screen
# apps. The monitor row stands right above the last; its options open under it.
read -ra on <<<"$(import -window root png:- | convert - -crop 310x640+640+76 +repage -depth 8 txt:- |
  python3 -c '
import re, sys
rows = {}
for line in sys.stdin:
    m = re.match(r"(\d+),(\d+):.*#([0-9A-Fa-f]{6})", line)
    if m and m.group(3).upper() == "10B981" and int(m.group(1)) >= 260:
        rows.setdefault(int(m.group(2)), []).append(int(m.group(1)))
runs, last = [], None
for y in sorted(rows):
    if last is not None and y == last + 1:
        runs[-1][1] = y
        runs[-1][2] = max(runs[-1][2], max(rows[y]) - min(rows[y]))
    else:
        runs.append([y, y, max(rows[y]) - min(rows[y])])
    last = y
print(" ".join(str(76 + (r[0] + r[1]) // 2) for r in runs if r[2] < 40 and 8 <= r[1] - r[0] <= 20))
')"
[ "${#on[@]}" -ge 4 ] || fail "expected 4 switches on, saw ${#on[@]} (${on[*]})"
pitch=$((on[1] - on[0]))
row_y=$((on[3] - pitch))
click_at 795 "$row_y"
sleep 0.4
shot picker-open
# Option B, the second under the row.
click_at 795 $((row_y + 2 * pitch))

overlay_at "1265 0 1615 900" || fail "not on B after the choice: $(window_geometry "$(overlay_window)")"
wait_for log_has "$log" "[host] overlay on monitor B" || fail "no line for monitor B"
# The cat keeps its place in the window: logical (100, 100) is screen (1365, 100).
wait_for cat_drawn_at 1365 100 || fail "no cat on B: $(cat_bbox 1365 100)"
shot on-b
check_native_state "on B" 1413 148 1700 500

# The cat to B's bottom edge, below A's: logical (300, 900 - 96), screen
# (1565, 804); the panel by its title to window x 1155 (screen 2420), right of A's.
drag 1413 148 1613 890
wait_for cat_drawn_at 1565 804 || fail "the cat did not reach B's bottom: $(cat_bbox 1565 804)"
drag 1940 90 2440 90
wait_for pointer_on_overlay 2432 88 || fail "the panel did not follow the drag"

xrandr --delmonitor B >/dev/null
overlay_at "-15 0 1295 720" || fail "not back on A: $(window_geometry "$(overlay_window)")"
wait_for log_has "$log" "[host] monitor B is not connected: overlay on A" ||
  fail "no line for B's going"
# The cat clamped to (300, 720 - 96): screen (285, 624); the panel to window
# x 1295 - 310 (screen 970).
wait_for cat_drawn_at 285 624 || fail "the cat is not inside A: $(cat_bbox 285 624)"
wait_for pointer_on_overlay 976 88 || fail "the panel is not inside A"
pointer_on_overlay 960 88 && fail "the panel reaches left of screen x 970"
shot b-gone
check_native_state "back on A" 333 672 600 500

xrandr --setmonitor B "$MON_B" none >/dev/null
overlay_at "1265 0 1615 900" || fail "not on B on its return: $(window_geometry "$(overlay_window)")"
wait_for cat_drawn_at 1565 624 || fail "no cat on B on its return: $(cat_bbox 1565 624)"
[ "$(grep -cF '[host] overlay on monitor B' "$log")" = 2 ] || fail "no line for B's return"
shot b-back
check_native_state "B back" 1613 672 1900 500
stop_pid "$NOOKLING_PID"

# A new run starts on B.
log="$E2E_TMP/two.log"
start_nookling "$log"
wait_for grep -qF '[click-through] init -> ON (empty area)' "$log" || fail "no first poll (2)"
overlay_at "1265 0 1615 900" || fail "a new run is not on B: $(window_geometry "$(overlay_window)")"
log_has "$log" "[host] overlay on monitor B" || fail "no line for monitor B (2)"
wait_for cat_drawn_at 1365 100 || fail "no cat on B in the new run: $(cat_bbox 1365 100)"
shot restarted
echo "1 passed, 0 failed"
