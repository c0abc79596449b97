#!/usr/bin/env bash
# The development server stops answering for a minute (SIGSTOP, then SIGCONT):
# its sockets stay open but nothing comes back, as when loopback traffic is
# dropped. Mina's program notices the silence through the heartbeat, keeps
# retrying without spinning (little CPU while the server is stopped), stays
# alive, and is connected again soon after the server goes on, her presence
# reaching Sol (a scripted friend) once more.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"
source "$(dirname "$0")/friends_lib.sh"

STALL_S=${FAULT_STALL_S:-60}

shot() { [ -n "${E2E_SHOTS:-}" ] && import -window root "$E2E_SHOTS/fault-stall-$1.png" || true; }
# wait_long CMD... — wait_for with three times its patience (a loaded machine).
wait_long() { for _ in 1 2 3; do wait_for "$@" && return 0; done; return 1; }
count_in() { grep -cF -- "$2" "$1" || true; }
# cpu_ticks PID — user + system clock ticks the process has used.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# sol_heard_status TEXT — Sol heard Mina's presence change with that status
# message after the stall (in the part of his log sol_back left).
sol_heard_status() {
  python3 - "$E2E_TMP/sol.tail" "$mina_id" "$1" <<'PY2'
import json, sys
log, user, message = sys.argv[1:]
for line in open(log):
    try:
        e = json.loads(line)
    except ValueError:
        continue
    u = (e.get("payload") or {}).get("user") or {}
    if (e.get("event") == "presence:changed" and u.get("user_id") == user
            and u.get("state") == "online" and (u.get("status") or {}).get("message") == message):
        sys.exit(0)
sys.exit(1)
PY2
}

t_start=$(date +%s)
start_xvfb 1280x720
start_openbox

signed_in_profile mina mina@example.com
mina_token=$(profile_token)
sol_token=$(session_token sol@example.com)
group=$(group_of "$mina_token" "$sol_token" Crew)
mina_id=$(user_id_of "$mina_token")
show_groups "$group"

start_friend "$sol_token" "$E2E_TMP/sol.log"

mina_log="$E2E_TMP/mina.log"
start_nookling "$mina_log"
MINA_PID=$NOOKLING_PID
wait_for grep -qF '[startup] first cat drawn' "$mina_log" || fail "Mina has no cat"
wait_long log_has "$mina_log" "[PresenceSocketLayer] connected" || fail "Mina's socket did not connect"
wait_for friend_saw "$E2E_TMP/sol.log" "$mina_id" online || fail "Sol does not see Mina online"
sleep 2 # past the start-up work, so the CPU figure below is the idle program's
shot 1-before

# --- the server stops answering ---
ticks0=$(cpu_ticks "$MINA_PID")
t0=$(date +%s%3N)
kill -STOP "$DEVSERVER_PID"
sleep "$STALL_S"
ticks1=$(cpu_ticks "$MINA_PID")
t1=$(date +%s%3N)
shot 2-stalled
kill -0 "$MINA_PID" 2>/dev/null || fail "Mina's program died while the server was stopped"
log_has "$mina_log" "[SocketIoClient] connection lost: ping timeout" ||
  fail "Mina's program did not notice the silence: $(grep -F SocketIoClient "$mina_log" | tail -n 5)"
hz=$(getconf CLK_TCK)
# Per mille of one core over the stop.
load=$(((ticks1 - ticks0) * 1000 * 1000 / hz / (t1 - t0)))
echo "Mina's program used $((ticks1 - ticks0)) ticks in $((t1 - t0)) ms: $((load / 10)).$((load % 10)) % of a core"
echo "connection attempts so far: $(count_in "$mina_log" "[SocketIoClient] connecting:")"
[ "$load" -lt 100 ] || fail "Mina's program spun while the server was stopped"

# --- the server goes on ---
sol_lines=$(wc -l <"$E2E_TMP/sol.log")
sol_back() {
  tail -n +$((sol_lines + 1)) "$E2E_TMP/sol.log" >"$E2E_TMP/sol.tail"
  grep -q '"event":"connect"' "$E2E_TMP/sol.tail"
}
connects=$(count_in "$mina_log" "[PresenceSocketLayer] connected")
t2=$(date +%s%3N)
kill -CONT "$DEVSERVER_PID"
# An attempt may be waiting out its open timeout, then the 5 s backoff.
reconnected() { [ "$(count_in "$mina_log" "[PresenceSocketLayer] connected")" -gt "$connects" ]; }
wait_long reconnected || fail "Mina is not connected again: $(grep -F SocketIoClient "$mina_log" | tail -n 5)"
echo "Mina connected again $(($(date +%s%3N) - t2)) ms after the server went on"
# Sol's socket comes back on its own schedule. The server tells a friend who
# connects later nothing of those already online, so Mina's presence is
# checked with a change she makes once both are back: a new status line.
wait_long sol_back || fail "Sol's own socket did not come back"
sol_heard_status "What's up?" && echo "Sol heard Mina's reconnect announcement"
xdotool mousemove --sync 143 82
sleep 0.3
xdotool click 1 # the bubble opens the status editor
wait_long drawn 365 360 50 20 || fail "the status editor did not open" # its Save button
sleep 0.5
xdotool key ctrl+a
xdotool type --delay 30 "back after the stall"
xdotool mousemove --sync 391 371
sleep 0.3
xdotool click 1 # "Save"
new_status_heard() { sol_back && sol_heard_status "back after the stall"; }
wait_long new_status_heard ||
  fail "Sol does not see Mina's presence after the stall: $(grep -F presence "$E2E_TMP/sol.tail" | tail -n 3)"
shot 3-after
kill -0 "$MINA_PID" 2>/dev/null || fail "Mina's program is gone"
echo "server stall: ran $(($(date +%s) - t_start)) s"
echo "1 passed, 0 failed"
