#!/usr/bin/env bash
# With no input the cat falls asleep once the idle threshold has passed
# (sleep strip, drawn lower), and wakes on the next real input.
source "$(dirname "$0")/lib.sh"

start_xvfb 1920x1080
use_profile idle
# The shortest threshold the program accepts: one minute.
mkdir -p "$XDG_DATA_HOME/Nookling"
echo '{"nookling.afkThresholdMs.v1":"60000"}' >"$XDG_DATA_HOME/Nookling/localstore.json"
xdotool mousemove --sync 900 700
start_nookling "$E2E_TMP/n.log"
wait_for grep -qF '[startup] first cat drawn' "$E2E_TMP/n.log" || fail "no cat"
awake=$(bbox_non_white 85 100 96 96)
case "$awake" in 63x*+18+15 | 63x*+18+18) ;; *) fail "awake cat: $awake" ;; esac

for _ in $(seq 90); do
  grep -qF '[AFK] → sleep' "$E2E_TMP/n.log" && break
  sleep 1
done
grep -qF '[AFK] → sleep' "$E2E_TMP/n.log" || fail "the cat did not fall asleep"
grep -qF '[AFK] → active' "$E2E_TMP/n.log" && fail "woke without input"
sleep 0.5
# The sleep strip lies within sprite rows 12..27, 6 px lower at 0.88 x 3.
asleep=$(bbox_non_white 85 100 96 96)
top=${asleep##*+}
[ "$top" -ge 37 ] || fail "the cat is not in its sleep pose: $asleep"

xdotool mousemove --sync 1000 800
for _ in $(seq 12); do
  grep -qF '[AFK] → active' "$E2E_TMP/n.log" && break
  sleep 1
done
grep -qF '[AFK] → active' "$E2E_TMP/n.log" || fail "the cat did not wake on input"
sleep 0.5
awake=$(bbox_non_white 85 100 96 96)
case "$awake" in 63x*+18+15 | 63x*+18+18) ;; *) fail "woken cat: $awake" ;; esac
[ "$(grep -c '\[AFK\] → sleep' "$E2E_TMP/n.log")" = 1 ] || fail "slept more than once"
echo "1 passed, 0 failed"
