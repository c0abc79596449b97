#!/usr/bin/env bash
# The switches of the settings panel's desktop section, by real clicks and
# keys, in one run and a restart: the hide/show shortcut (Ctrl+Alt+N through
# the X key grab, pressed with xdotool) hides and shows the overlay, and so
# does another combination recorded in the panel (Ctrl+Alt+K); reduced
# motion holds the cat still (screenshots a few frames apart are identical
# with it on and differ with it off); the remembered place brings the dragged
# cat back where it was after quitting from the tray; and all of them are
# still on after the restart. Screenshots go to E2E_SHOTS when it names a folder.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"

start_xvfb 1920x1080
start_openbox
start_trayer
signed_in_profile me me@example.com
PX=1280 # the settings panel's default place (window x 1935 - 640), screen px
PY=76
SX=$((PX + 310 - 30)) # the switches' column
CAT_X=85 # the cat's box at logical (100, 100), screen (85, 100)
CAT_Y=100

shot() { [ -n "${E2E_SHOTS:-}" ] && import -window root "$E2E_SHOTS/switches-$1.png" || true; }

# on_rows — the centre lines (screen y) of the switches that are on: runs of
# the accent green in the panel's switch column (Save, taller, left out).
on_rows() {
  import -window root "$E2E_TMP/panel.png"
  convert "$E2E_TMP/panel.png" -crop "310x900+$PX+$PY" +repage -depth 8 txt:- | python3 -c '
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
    else:
        runs.append([y, y])
    last = y
print(" ".join(str(int(sys.argv[1]) + (a + b) // 2) for a, b in runs if 8 <= b - a <= 20))
' "$PY"
}

open_settings() {
  wait_for tray_icon_window || fail "no tray icon"
  choose_tray_entry 1 2
  wait_for pointer_on_overlay $((PX + 12)) $((PY + 12)) || fail "no settings panel"
  xdotool mousemove --sync 900 700 # off the panel and the cat
  sleep 0.5 # the knobs settle
}

# cat_frames N — how many different pictures of the cat N screenshots 0.2 s
# apart show (the idle loop is 1.5 s: frames 0, 4, 5 and 1, 2, 3 alike).
cat_frames() {
  local i
  for i in $(seq "$1"); do
    import -window root -crop "96x96+$CAT_X+$CAT_Y" +repage "$E2E_TMP/cat-$i.png"
    sleep 0.2
  done
  md5sum "$E2E_TMP"/cat-*.png | cut -d' ' -f1 | sort -u | wc -l
}

overlay_mapped() { xwininfo -id "$(overlay_window)" 2>/dev/null | grep -q IsViewable; }
overlay_unmapped() { xwininfo -id "$(overlay_window)" 2>/dev/null | grep -q IsUnMapped; }

# --- first run: every switch starts off ---
log="$E2E_TMP/one.log"
start_nookling "$log"
wait_for grep -qF '[click-through] init -> ON (empty area)' "$log" || fail "no first poll"
moving=$(cat_frames 8)
[ "$moving" -ge 2 ] || fail "the cat does not animate with reduced motion off ($moving picture)"
open_settings
read -ra on <<<"$(on_rows)"
# Chat status, Nudge notice, Nudge sound, Hide behind full-screen apps.
[ "${#on[@]}" = 4 ] || fail "expected 4 switches on at first, saw ${#on[@]} (${on[*]})"
pitch=$((on[2] - on[1]))
# Under "Start at log-in": "More switches", which unfolds the shortcut,
# "Record another shortcut", appear offline, reduce motion and remember the place.
more_y=$((on[3] + 2 * pitch))
shortcut_y=$((more_y + pitch))
record_y=$((more_y + 2 * pitch))
reduce_y=$((more_y + 4 * pitch))
remember_y=$((more_y + 5 * pitch))
click_at "$SX" "$more_y"
xdotool mousemove --sync 900 700
sleep 0.4
read -ra unfolded <<<"$(on_rows)"
[ "${#unfolded[@]}" = 4 ] || fail "the unfolded switches are not all off (${unfolded[*]})"
shot 1-panel-off

click_at "$SX" "$shortcut_y"
wait_for log_has "$log" '[host] shortcut Ctrl+Alt+N hides and shows the overlay' ||
  fail "the shortcut was not taken: $(grep -F '[host] shortcut' "$log")"
click_at "$SX" "$reduce_y"
click_at "$SX" "$remember_y"
xdotool mousemove --sync 900 700
sleep 0.5
read -ra on <<<"$(on_rows)"
[ "${#on[@]}" = 7 ] || fail "three more switches should show on, saw ${#on[@]} (${on[*]})"
shot 2-panel-on
stored() { # KEY — one value of the profile's local store
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get(sys.argv[2], ""))' \
    "$XDG_DATA_HOME/Nookling/localstore.json" "$1"
}
stored nookling.switches.v1 | grep -qF '"toggleShortcut":true' ||
  fail "the shortcut switch is not stored: $(stored nookling.switches.v1)"

# Reduced motion: the cat holds one frame.
still=$(cat_frames 8)
[ "$still" = 1 ] || fail "the cat still moves with reduced motion on ($still pictures)"
echo "ok: $moving pictures of the cat moving, $still held with reduced motion"

# The shortcut, pressed for real: hidden, then shown again.
xdotool key ctrl+alt+n
wait_for overlay_unmapped || fail "Ctrl+Alt+N did not hide the overlay"
sleep 0.3
shot 3-hidden
gone 0 0 1920 1000 || fail "something is still drawn with the overlay hidden: $(bbox_non_white 0 0 1920 1000)"
xdotool key ctrl+alt+n
wait_for overlay_mapped || fail "Ctrl+Alt+N did not show the overlay again"
wait_for cat_drawn_at "$CAT_X" "$CAT_Y" || fail "no cat after showing again: $(cat_bbox $CAT_X $CAT_Y)"
shot 4-shown
# Num Lock on: the grab still holds.
xdotool key Num_Lock
xdotool key ctrl+alt+n
wait_for overlay_unmapped || fail "Ctrl+Alt+N with Num Lock on did not hide the overlay"
xdotool key ctrl+alt+n
wait_for overlay_mapped || fail "Ctrl+Alt+N with Num Lock on did not show the overlay"
xdotool key Num_Lock
echo "ok: the shortcut hides and shows the overlay"

# Another combination, recorded in the panel: Ctrl+Alt+K from now on.
click_at "$SX" "$record_y"
sleep 0.3
xdotool key ctrl+alt+k
wait_for log_has "$log" '[host] shortcut Ctrl+Alt+K hides and shows the overlay' ||
  fail "the recorded shortcut was not taken: $(grep -F '[host] shortcut' "$log" | tail -n 2)"
overlay_mapped || fail "recording the keys hid the overlay"
xdotool mousemove --sync 900 700
sleep 0.4
shot 4b-recorded
xdotool key ctrl+alt+n
sleep 0.5
overlay_mapped || fail "the old combination still hides the overlay"
xdotool key ctrl+alt+k
wait_for overlay_unmapped || fail "Ctrl+Alt+K did not hide the overlay"
xdotool key ctrl+alt+k
wait_for overlay_mapped || fail "Ctrl+Alt+K did not show the overlay"
echo "ok: the recorded shortcut replaced the old one"

# The remembered place: drag the cat, quit from the tray, start again.
choose_tray_entry 1 2 # the settings panel closes with its "x"; the tray reopens it
xdotool mousemove --sync $((PX + 310 - 24)) $((PY + 24))
sleep 0.3
xdotool click 1 # "x"
sleep 0.3
drag $((CAT_X + 48)) $((CAT_Y + 60)) $((CAT_X + 48 + 500)) $((CAT_Y + 60 + 300))
wait_for cat_drawn_at $((CAT_X + 500)) $((CAT_Y + 300)) || fail "the drag did not move the cat"
stored nookling.catPlaces.v1 | grep -q 'places' || fail "no place stored"
choose_tray_entry 1 3 # quit
wait_for sh -c "! kill -0 $NOOKLING_PID" || fail "quit from the tray did not end the program"

log="$E2E_TMP/two.log"
start_nookling "$log"
wait_for grep -qF '[click-through] init -> ON (empty area)' "$log" || fail "no first poll (2)"
sleep 0.5
cat_drawn_at $((CAT_X + 500)) $((CAT_Y + 300)) ||
  fail "the cat is not back where it was left: $(cat_bbox $((CAT_X + 500)) $((CAT_Y + 300)))"
gone "$CAT_X" "$((CAT_Y + 12))" 96 84 || fail "a cat is still at the default place"
shot 5-restarted
echo "ok: the cat is back where it was left"
# The switches are still on: the shortcut works at once, the cat holds still.
wait_for log_has "$log" '[host] shortcut Ctrl+Alt+K hides and shows the overlay' ||
  fail "the shortcut is not taken again after the restart"
still=$(CAT_X=$((CAT_X + 500)) CAT_Y=$((CAT_Y + 300)) cat_frames 6)
[ "$still" = 1 ] || fail "reduced motion is off after the restart ($still pictures)"
xdotool key ctrl+alt+k
wait_for overlay_unmapped || fail "Ctrl+Alt+K after the restart did not hide the overlay"

# The desktop's own setting, where the user has not picked: GNOME's
# enable-animations off holds the cat still (read with gsettings, here from a
# key file in a fresh profile) and the panel shows reduce motion on.
stop_pid "$NOOKLING_PID"
use_profile gnome
seed_session gnome@example.com
export GSETTINGS_BACKEND=keyfile
gsettings set org.gnome.desktop.interface enable-animations false ||
  fail "gsettings cannot set enable-animations (scripts/install-deps.sh installs it)"
log="$E2E_TMP/three.log"
start_nookling "$log"
wait_for grep -qF '[click-through] init -> ON (empty area)' "$log" || fail "no first poll (3)"
still=$(cat_frames 8)
[ "$still" = 1 ] || fail "the cat moves although the desktop has animations off ($still pictures)"
open_settings
click_at "$SX" "$more_y"
xdotool mousemove --sync 900 700
sleep 0.4
read -ra on <<<"$(on_rows)"
[ "${#on[@]}" = 5 ] || fail "reduce motion does not show the desktop's setting (${on[*]})"
shot 6-desktop-reduced
echo "ok: the desktop's animation setting holds the cat still"
echo "1 passed, 0 failed"
