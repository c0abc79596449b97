#!/usr/bin/env bash
# The running program shows the cat at (100, 100); the mouse passes through
# everywhere else, for real, with and without a compositing manager; dragging
# with real pointer input moves the cat and stops at the window's edges.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"

# The overlay sits at physical x = -15, so logical (100, 100) is screen (85, 100).
CAT_X=85
CAT_Y=100

check_scene() {
  local mode=$1 log=$2
  wait_for grep -qF '[click-through] init -> ON (empty area)' "$log" ||
    fail "$mode: no click-through line on the first poll"
  local w
  w=$(overlay_window)

  # The cat is drawn inside its box and nothing else is on screen (the root
  # is white: an unshaped translucent window without a compositor is black).
  cat_drawn_at "$CAT_X" "$CAT_Y" || fail "$mode: cat not where expected: $(cat_bbox "$CAT_X" "$CAT_Y")"
  # Only the cat and its bubble (above it) are on screen.
  local all
  all=$(bbox_non_white 0 0 1920 1080)
  bbox_within "$all" $((CAT_X - 10)) $((CAT_Y - 60)) $((CAT_X + 110)) $((CAT_Y + 96)) ||
    fail "$mode: something besides the cat and its bubble is visible: $all"

  # Over empty space the X server delivers the pointer to what lies beneath.
  local under
  under=$(window_under_pointer 900 700)
  [ "$under" != "$w" ] || fail "$mode: the overlay takes the mouse over empty space"
  # Over the cat it is the overlay's.
  under=$(window_under_pointer $((CAT_X + 48)) $((CAT_Y + 60)))
  [ "$under" = "$w" ] || fail "$mode: the cat does not take the mouse ($under vs $w)"
  wait_for grep -qF '[click-through] ON -> OFF (avatar)' "$log" || fail "$mode: no ON -> OFF line"
  window_under_pointer 900 700 >/dev/null
  wait_for grep -qF '[click-through] OFF -> ON (empty area)' "$log" || fail "$mode: no OFF -> ON line"
}

# --- without a compositor: the window is shaped to the cat ---
start_xvfb 1920x1080
signed_in_profile plain plain@example.com
start_nookling "$E2E_TMP/plain.log"
check_scene "no compositor" "$E2E_TMP/plain.log"
log_has "$E2E_TMP/plain.log" '[host] no compositor: window shape clipped' ||
  fail "no-compositor path not taken"

# Drag with real input: press on the cat, move far past the bottom-right.
xdotool mousemove --sync $((CAT_X + 48)) $((CAT_Y + 60))
sleep 0.2
xdotool mousedown 1
for p in "400 300" "900 600" "1500 900" "1919 1079"; do
  # shellcheck disable=SC2086
  xdotool mousemove --sync $p
  sleep 0.1
done
xdotool mouseup 1
sleep 0.5
# Clamped at W - 96, H - 96 (logical 1839, 984 → screen 1824, 984).
cat_drawn_at 1824 984 || fail "the cat did not stop at the bottom-right edge: $(cat_bbox 1824 984)"
[ "$(cat_bbox "$CAT_X" "$CAT_Y")" = "0x0+96+84" ] || fail "the cat is still at its start"

kill "$NOOKLING_PID"
wait "$NOOKLING_PID" || fail "exit status $? on SIGTERM"

# --- with a compositor: no shape, input switched by the controller ---
xcompmgr >/dev/null 2>&1 &
E2E_PIDS+=($!)
sleep 0.5
signed_in_profile composited composited@example.com
start_nookling "$E2E_TMP/comp.log"
check_scene "compositor" "$E2E_TMP/comp.log"
log_has "$E2E_TMP/comp.log" '[host] no compositor' && fail "shaped although a compositor runs"
echo "1 passed, 0 failed"
