#!/usr/bin/env bash
# On a Wayland session (Debian's sway, headless, with Xwayland): the program
# runs through Xwayland by itself, the overlay, the cat and the tray icon in
# swaybar come up, and the idle time comes from the compositor (this
# Xwayland has no XScreenSaver extension): the cat falls asleep after the
# threshold without input and wakes on pointer motion sent with swaymsg.
# Headless sway has no pointer device here (no libinput devices, no uinput),
# so its seat offers X clients no pointer: clicks and drags cannot be given
# to the overlay in this test, only motion that sway itself counts as input.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"
source "$(dirname "$0")/sway_lib.sh"

shot() { [ -n "${E2E_SHOTS:-}" ] && cp "$E2E_TMP/shot.png" "$E2E_SHOTS/sway-$1.png" || true; }

start_sway 1920 1080
# X tools (xdotool, xwininfo) ask Xwayland.
export DISPLAY="$SWAY_DISPLAY"

signed_in_profile sway sway@example.com
mkdir -p "$XDG_DATA_HOME/Nookling"
echo '{"nookling.afkThresholdMs.v1":"60000"}' >"$XDG_DATA_HOME/Nookling/localstore.json"
log="$E2E_TMP/n.log"
# The session as a desktop's start-up leaves it; nothing says "xcb".
unset QT_QPA_PLATFORM
on_sway env "$NOOKLING" >"$log" 2>&1 &
NOOKLING_PID=$!
E2E_PIDS+=($NOOKLING_PID)

# Software rendering at 1920 x 1080 on a busy machine: up to 20 s.
wait_for grep -qF '[startup] first cat drawn' "$log" ||
  wait_for grep -qF '[startup] first cat drawn' "$log" || fail "no cat: $(tail -n 5 "$log")"
wait_for log_has "$log" "[host] pointer input limited to the interactive regions" ||
  fail "no input region"
# Through Xwayland: sway shows the overlay as an X11 client.
swaymsg -t get_tree | grep -q '"shell": "xwayland"' || fail "the overlay is not an Xwayland window"

# sway keeps floating windows on the output: the overlay sits at (0, 0), not
# at x = -15 as under an X11 window manager. The cat's box is at logical (100, 100).
read -r ox oy _ _ < <(window_geometry "$(overlay_window)")
[ "$ox" = 0 ] && [ "$oy" = 0 ] || fail "overlay at $ox,$oy"
cx=100 cy=100
cat_drawn_at $cx $cy || { shot 0-no-cat; fail "no awake cat: $(cat_bbox $cx $cy)"; }
tray_shown() { [ -n "$(tray_items)" ]; }
wait_for tray_shown || fail "no item in swaybar's tray"
bbox_non_white 0 0 1 1 >/dev/null
shot 1-overlay-cat-tray
# swaybar's last 40 px on the right hold the tray icon (no status text).
[ "$(count_non_black_in_shot 1880 1060 40 20)" -gt 20 ] || fail "no tray icon drawn in swaybar"

# The last input: the pointer parked on empty desktop.
seat set 1200 600
seat move 1 1
last_input=$(date +%s.%N)
for _ in $(seq 80); do
  grep -qF '[AFK] → sleep' "$log" && break
  sleep 1
done
asleep_at=$(date +%s.%N)
grep -qF '[AFK] → sleep' "$log" || fail "the cat did not fall asleep"
grep -qF '[AFK] → active' "$log" && fail "woke without input"
grep -qF '[idle] idle time from org_kde_kwin_idle' "$log" ||
  fail "idle time not from the compositor: $(grep -F '[idle]' "$log")"
slept_after=$(awk "BEGIN { printf \"%.1f\", $asleep_at - $last_input }")
echo "asleep ${slept_after}s after the last input (threshold 60 s, polled every 5 s)"
sleep 0.5
asleep=$(cat_bbox $cx $cy)
shot 2-asleep
top=${asleep##*+}
[ "$top" -ge 25 ] || fail "the cat is not in its sleep pose: $asleep"

# Motion over empty desktop.
seat move 40 20
moved_at=$(date +%s.%N)
for _ in $(seq 70); do
  grep -qF '[AFK] → active' "$log" && break
  sleep 0.1
done
grep -qF '[AFK] → active' "$log" || fail "the cat did not wake on input"
echo "awake $(awk "BEGIN { printf \"%.1f\", $(date +%s.%N) - $moved_at }")s after the pointer moved (polled every 5 s)"
sleep 0.5
cat_drawn_at $cx $cy || fail "woken cat: $(cat_bbox $cx $cy)"
shot 3-awake
[ "$(grep -c '\[AFK\] → sleep' "$log")" = 1 ] || fail "slept more than once"
echo "1 passed, 0 failed"
