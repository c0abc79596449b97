#!/usr/bin/env bash
# Clicks that follow a fast pointer move land where the pointer is, without
# waiting for the click-through poll: 20 times the pointer jumps from empty
# space onto the cat and presses at once (a drag of 30 px follows; the cat
# moves only when the press reached it), and 20 times it jumps from the cat to
# a window beside it and clicks at once (that window must get the click).
# Under openbox, without and with a compositing manager.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"

run() {
  local mode=$1 log="$E2E_TMP/$1.log" events="$E2E_TMP/$1.events"
  signed_in_profile "$mode" "$mode@example.com"
  start_nookling "$log"
  wait_for grep -qF '[click-through] init -> ON (empty area)' "$log" || fail "$mode: no first poll"
  wait_for log_has "$log" "[host] pointer input limited to the interactive regions" ||
    fail "$mode: no input region"
  # The overlay sits at x = -15: logical (100, 100) is screen (85, 100).
  local x=85 y=100 reached=0
  cat_drawn_at "$x" "$y" || fail "$mode: no cat at the start: $(cat_bbox "$x" "$y")"
  for _ in $(seq 20); do
    xdotool mousemove --sync 1500 800
    sleep 0.15 # the poll has seen empty space: it lets the mouse through
    xdotool mousemove --sync $((x + 48)) $((y + 60)) mousedown 1
    xdotool mousemove --sync $((x + 78)) $((y + 60))
    sleep 0.05
    xdotool mouseup 1
    sleep 0.1
    if cat_drawn_at $((x + 30)) "$y"; then
      reached=$((reached + 1))
      x=$((x + 30))
    fi
  done
  echo "$mode: $reached/20 presses right after a move reached the cat"
  [ "$reached" = 20 ] || fail "$mode: only $reached/20 presses reached the cat"

  # A window beside the cat (under the overlay, which stays on top).
  xev -name beside -geometry 300x300+$((x + 140))+$((y - 20)) -event button >"$events" 2>&1 &
  local xev_pid=$!
  E2E_PIDS+=("$xev_pid")
  wait_for sh -c "wmctrl -l | grep -q ' beside\$'" || fail "$mode: no window beside the cat"
  sleep 0.3
  : >"$events"
  for _ in $(seq 20); do
    xdotool mousemove --sync $((x + 48)) $((y + 60))
    sleep 0.15 # the poll has seen the cat: it takes the mouse
    xdotool mousemove --sync $((x + 200)) $((y + 100)) click 1
    sleep 0.05
  done
  sleep 0.3
  local got
  got=$(grep -c '^ButtonPress' "$events" || true)
  echo "$mode: $got/20 clicks beside the cat reached the window below"
  [ "$got" = 20 ] || fail "$mode: only $got/20 clicks beside the cat reached the window below"
  stop_pid "$xev_pid"
  stop_pid "$NOOKLING_PID"
}

start_xvfb 1920x1080
start_openbox
run plain
start_xcompmgr
run composited
echo "1 passed, 0 failed"
