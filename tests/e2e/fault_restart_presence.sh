#!/usr/bin/env bash
# Two real programs see each other's true state after the development server
# restarts. Mina and Bo share a group and stand in each other's rows; the
# server dies (kill -9). While it is down Mina's program falls asleep (her
# away time is one minute, Bo's the default three), which it can tell no one.
# The server comes back on the same port and data; Mina's program reconnects
# first (Bo's is held with SIGSTOP), so her announcement reaches no one. Then
# Bo's program goes on and reconnects: within two seconds his row shows Mina
# "AFK", and hers still shows him awake.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"
source "$(dirname "$0")/friends_lib.sh"

shot() { [ -n "${E2E_SHOTS:-}" ] && import -window root -crop 700x260+60+40 +repage "$E2E_SHOTS/restart-presence-$1.png" || true; }
crop_sum() { # X Y W H
  import -window root -crop "${3}x${4}+$1+$2" +repage "$E2E_TMP/crop.png"
  md5sum <"$E2E_TMP/crop.png"
}
count_in() { grep -cF -- "$2" "$1" || true; }
connected_times() { count_in "$1" "[PresenceSocketLayer] connected"; }

start_xvfb 1280x720
start_openbox

signed_in_profile mina mina@example.com
mina_token=$(profile_token)
mina_profile=$XDG_DATA_HOME
signed_in_profile bo bo@example.com
bo_token=$(profile_token)
group=$(group_of "$mina_token" "$bo_token" Crew)
show_groups "$group" # Bo's profile
XDG_DATA_HOME=$mina_profile show_groups "$group"
python3 - "$mina_profile/Nookling/localstore.json" <<'PY'
import json, sys
store = json.load(open(sys.argv[1]))
store["nookling.afkThresholdMs.v1"] = "60000"
json.dump(store, open(sys.argv[1], "w"))
PY
port=${DEV_URL##*:}

# Mina first; her cat moves right, so Bo's (which starts where hers did)
# stands apart: Bo's cat box at (100, 100), Mina's at (420, 100).
use_profile mina
mina_log="$E2E_TMP/mina.log"
start_nookling "$mina_log"
wait_for grep -qF '[startup] first cat drawn' "$mina_log" || fail "Mina has no cat"
sleep 0.5
drag 148 160 468 160
use_profile bo
bo_log="$E2E_TMP/bo.log"
start_nookling "$bo_log"
BO_PID=$NOOKLING_PID
wait_for grep -qF '[startup] first cat drawn' "$bo_log" || fail "Bo has no cat"
wait_for log_has "$mina_log" "[PresenceSocketLayer] connected" || fail "Mina's socket did not connect"
wait_for log_has "$bo_log" "[PresenceSocketLayer] connected" || fail "Bo's socket did not connect"
wait_for drawn 536 110 135 100 || fail "Bo is not in Mina's row"
wait_for drawn 216 110 135 100 || fail "Mina is not in Bo's row"
sleep 1
mina_in_bos_row() { crop_sum 196 94 80 24; } # the bubble over Mina's cat
bo_in_minas_row() { crop_sum 516 94 80 24; }
mina_awake=$(mina_in_bos_row)
bo_awake=$(bo_in_minas_row)
shot 1-both
xdotool mousemove 700 600 # the last input: Mina's minute starts now

# --- the server dies; Mina falls asleep while it is down ---
kill -9 "$DEVSERVER_PID"
wait "$DEVSERVER_PID" 2>/dev/null || true
wait_for log_has "$mina_log" "[SocketIoClient] connection lost:" || fail "Mina did not notice the loss"
wait_for log_has "$bo_log" "[SocketIoClient] connection lost:" || fail "Bo did not notice the loss"
for _ in $(seq 90); do
  log_has "$mina_log" "[AFK] → sleep" && break
  sleep 1
done
log_has "$mina_log" "[AFK] → sleep" || fail "Mina did not fall asleep"
log_has "$bo_log" "[AFK] → sleep" && fail "Bo fell asleep too"
[ "$(mina_in_bos_row)" = "$mina_awake" ] || fail "Bo's row changed while the server was down"

# --- the server comes back; Mina's program first ---
kill -STOP "$BO_PID"
"$NOOKLING_DEVSERVER" --listen "127.0.0.1:$port" --data "$E2E_TMP/devdata" --link-interval 0 \
  >"$E2E_TMP/devserver2.log" 2>&1 &
DEVSERVER_PID=$!
E2E_PIDS+=($DEVSERVER_PID)
wait_for grep -q 'listening on http://127.0.0.1:' "$E2E_TMP/devserver2.log" ||
  fail "the server did not come back on port $port: $(cat "$E2E_TMP/devserver2.log")"
mina_back() { [ "$(connected_times "$mina_log")" -ge 2 ]; }
wait_for mina_back || wait_for mina_back || fail "Mina's socket did not reconnect"
mina_known_afk() {
  curl -s -H "Authorization: Bearer $bo_token" "$DEV_URL/groups/visible-members?groupIds=$group" |
    grep -q '"presence":"afk"'
}
wait_for mina_known_afk || fail "the server does not know Mina is away"

# --- Bo's program goes on and reconnects ---
kill -CONT "$BO_PID"
bo_back() { [ "$(connected_times "$bo_log")" -ge 2 ]; }
wait_for bo_back || wait_for bo_back || fail "Bo's socket did not reconnect"
t0=$(date +%s%3N)
mina_shown_away() { [ "$(mina_in_bos_row)" != "$mina_awake" ]; }
until mina_shown_away || [ $(($(date +%s%3N) - t0)) -gt 10000 ]; do
  sleep 0.05
done
took=$(($(date +%s%3N) - t0))
mina_shown_away || fail "Bo's row still shows Mina as before the restart after $took ms"
echo "Bo's row shows Mina away $took ms after his socket came back"
[ "$took" -le 2000 ] || fail "Bo's row took $took ms to show Mina away"
sleep 0.5
shot 2-after-restart
[ "$(bo_in_minas_row)" = "$bo_awake" ] || fail "Mina's row does not show Bo as he is"
drawn 536 110 135 100 || fail "Bo left Mina's row"
kill -0 "$BO_PID" && kill -0 "$NOOKLING_PID" || fail "a program is gone"
echo "1 passed, 0 failed"
