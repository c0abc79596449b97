#!/usr/bin/env bash
# With no input the cat falls asleep once the idle threshold has passed
# (sleep strip, drawn lower), and wakes on the next real input.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"

start_xvfb 1920x1080
signed_in_profile idle idle@example.com
# The shortest threshold the program accepts: one minute.
mkdir -p "$XDG_DATA_HOME/Nookling"
echo '{"nookling.afkThresholdMs.v1":"60000"}' >"$XDG_DATA_HOME/Nookling/localstore.json"
xdotool mousemove --sync 900 700
start_nookling "$E2E_TMP/n.log"
wait_for grep -qF '[startup] first cat drawn' "$E2E_TMP/n.log" || fail "no cat"
cat_drawn_at 85 100 || fail "awake cat: $(cat_bbox 85 100)"

for _ in $(seq 90); do
  grep -qF '[AFK] → sleep' "$E2E_TMP/n.log" && break
  sleep 1
done
grep -qF '[AFK] → sleep' "$E2E_TMP/n.log" || fail "the cat did not fall asleep"
grep -qF '[AFK] → active' "$E2E_TMP/n.log" && fail "woke without input"
sleep 0.5
# The sleep strip lies within sprite rows 12..27, 6 px lower at 0.88 x 3:
# its top is at least 37 px below the box's top (25 in the area cat_bbox reads).
asleep=$(cat_bbox 85 100)
top=${asleep##*+}
[ "$top" -ge 25 ] || fail "the cat is not in its sleep pose: $asleep"

xdotool mousemove --sync 1000 800
for _ in $(seq 12); do
  grep -qF '[AFK] → active' "$E2E_TMP/n.log" && break
  sleep 1
done
grep -qF '[AFK] → active' "$E2E_TMP/n.log" || fail "the cat did not wake on input"
sleep 0.5
cat_drawn_at 85 100 || fail "woken cat: $(cat_bbox 85 100)"
[ "$(grep -c '\[AFK\] → sleep' "$E2E_TMP/n.log")" = 1 ] || fail "slept more than once"
echo "1 passed, 0 failed"
