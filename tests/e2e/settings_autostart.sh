#!/usr/bin/env bash
# "Start at log-in" in the settings panel, by real clicks: switching it on
# writes the XDG autostart entry (Exec: the program's path, quoted); the
# switch shows what is on disk when the panel opens in a new run; switching it
# off removes the entry.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"

start_xvfb 1920x1080
start_openbox
start_trayer
signed_in_profile me me@example.com
entry="$XDG_CONFIG_HOME/autostart/com.nookling.app.desktop"

# The settings panel opens at screen (1280, 76) (window x 1935 - 640).
PX=1280
PY=76

# switch_rows — the centre lines (screen y) of the switches that are on: runs
# of the accent green down the panel's switch column (its right 50 px, clear
# of the slider's thumb), the footer's green "Save" left out (wider).
switch_rows() {
  import -window root "$E2E_TMP/panel.png"
  convert "$E2E_TMP/panel.png" -crop "310x700+$PX+$PY" +repage -depth 8 txt:- | python3 -c '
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
# a switch track is 30-odd px wide and under 20 high; the Save button is taller
switches = [r for r in runs if r[2] < 40 and 8 <= r[1] - r[0] <= 20]
print(" ".join(str(int(sys.argv[1]) + (r[0] + r[1]) // 2) for r in switches))
' "$PY"
}

# switch_x — the switches are at the row's right end, 24 px inside the panel.
SX=$((PX + 310 - 30))

open_settings() {
  wait_for tray_icon_window || fail "no tray icon"
  choose_tray_entry 1 2
  wait_for pointer_on_overlay $((PX + 12)) $((PY + 12)) || fail "no settings panel"
  sleep 0.5 # the knobs settle
}


log="$E2E_TMP/one.log"
start_nookling "$log"
wait_for grep -qF '[click-through] init -> ON (empty area)' "$log" || fail "no first poll"
open_settings
read -ra on <<<"$(switch_rows)"
# Chat status, Nudge notice, Nudge sound, Hide behind full-screen apps: on.
[ "${#on[@]}" = 4 ] || fail "expected 4 switches on at first, saw ${#on[@]} (${on[*]})"
[ -e "$entry" ] && fail "an autostart entry exists before the switch was used"
# "Start at log-in" is the row under "Hide behind full-screen apps".
start_y=$((on[3] + on[2] - on[1]))
click_at "$SX" "$start_y"
wait_for test -s "$entry" || fail "switching on wrote no autostart entry"
grep -qxF "Exec=\"$NOOKLING\"" "$entry" || fail "Exec line: $(grep Exec "$entry")"
grep -qxF "Type=Application" "$entry" || fail "no Type line"
wait_for log_has "$log" "[host] start at log-in on" || fail "no log line"
sleep 0.4
read -ra on <<<"$(switch_rows)"
[ "${#on[@]}" = 5 ] || fail "the switch does not show on after the click (${on[*]})"
echo "ok: switched on, $entry written"
stop_pid "$NOOKLING_PID"

# A new run shows what is on disk, and switching off removes the entry.
log="$E2E_TMP/two.log"
start_nookling "$log"
wait_for grep -qF '[click-through] init -> ON (empty area)' "$log" || fail "no first poll (2)"
open_settings
read -ra on <<<"$(switch_rows)"
[ "${#on[@]}" = 5 ] || fail "a new run does not show start at log-in on (${on[*]})"
click_at "$SX" "${on[4]}"
wait_for sh -c "! test -e '$entry'" || fail "switching off left the entry"
sleep 0.4
read -ra on <<<"$(switch_rows)"
[ "${#on[@]}" = 4 ] || fail "the switch does not show off after the click (${on[*]})"
echo "ok: switched off, entry removed"
echo "1 passed, 0 failed"
