#!/usr/bin/env bash
# The monitor shrinks under the running program (2560 x 1440 to 1920 x 1080,
# as a resolution change or undocking does): within a second the overlay is
# at (-15, 0) and as large as the new monitor again, and the cat and the
# settings panel, both near the old right edge, are
# moved back on screen as a drag would clamp them.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"

XVFB_ARGS="+extension RANDR" start_xvfb 2560x1440
start_openbox
# The tray host at the top left, clear of the corner the cat goes to.
trayer --edge top --align left --widthtype pixel --width 120 --heighttype pixel --height 32 \
  --expand false --transparent false >/dev/null 2>&1 &
E2E_PIDS+=($!)
sleep 0.5
signed_in_profile monitor monitor@example.com
log="$E2E_TMP/nookling.log"
start_nookling "$log"
wait_for grep -qF '[click-through] init -> ON (empty area)' "$log" || fail "no first poll"
wait_for sh -c "[ \"\$(xwininfo -id $(overlay_window) | awk '/Width:/{print \$2}')\" = 2575 ]" ||
  fail "no 2575-wide overlay at start: $(window_geometry "$(overlay_window)")"
[ "$(window_geometry "$(overlay_window)")" = "-15 0 2575 1440" ] ||
  fail "start geometry $(window_geometry "$(overlay_window)")"

# The cat, dragged with real input to the right edge, low down: logical
# (2575 - 96, 1140), screen x 15 less.
xdotool mousemove --sync 133 160
sleep 0.2
xdotool mousedown 1
for p in "900 600" "1800 1000" "2559 1200"; do
  # shellcheck disable=SC2086
  xdotool mousemove --sync $p
  sleep 0.1
done
xdotool mouseup 1
sleep 0.5
cat_drawn_at 2464 1140 || fail "the cat did not reach the right edge: $(cat_bbox 2464 1140)"

# The settings panel from the tray opens at logical x = 2575 - 640 (screen 1920).
wait_for tray_icon_window || fail "no tray icon"
choose_tray_entry 1 2
wait_for pointer_on_overlay 1932 88 || fail "no settings panel at (1920, 76)"

xrandr --fb 1920x1080 >/dev/null 2>&1 || true # the output keeps its old mode; the screen shrinks
start=$(date +%s%N)
geometry=""
while :; do
  geometry=$(window_geometry "$(overlay_window)")
  [ "$geometry" = "-15 0 1935 1080" ] && break
  [ $(($(date +%s%N) - start)) -gt 1500000000 ] && break
  sleep 0.05
done
took=$((($(date +%s%N) - start) / 1000000))
[ "$geometry" = "-15 0 1935 1080" ] || fail "after the shrink: '$geometry' ($took ms)"
echo "overlay -15,0 1935x1080 after $took ms"
wait_for log_has "$log" "[host] overlay -15,0 1935x1080 on a 1920x1080 monitor" ||
  fail "no geometry line for the new monitor"

# The cat, clamped to (1935 - 96, 1080 - 96): screen (1824, 984), drawn there.
wait_for cat_drawn_at 1824 984 || fail "the cat is not back on screen: $(cat_bbox 1824 984)"
# The panel, clamped to x = 1935 - 310 (screen 1610), still takes the pointer.
wait_for pointer_on_overlay 1622 88 || fail "the settings panel is not back on screen"
pointer_on_overlay 1600 88 && fail "the settings panel reaches left of x = 1610"
import -window root "$E2E_TMP/shrunk.png"
[ -n "${E2E_SHOTS:-}" ] && cp "$E2E_TMP/shrunk.png" "$E2E_SHOTS/monitor-shrunk.png"
echo "1 passed, 0 failed"
