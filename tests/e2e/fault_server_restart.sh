#!/usr/bin/env bash
# The development server dies (kill -9) in the middle of a chat and comes back
# on the same port with the same data folder. Mina chats with Sol (a scripted
# friend) in a window opened from Sol's request; while the server is down she
# sends a line with real keys and nudges Sol from her row. Her socket notices
# the loss and reconnects; the emits her client kept while disconnected reach
# the new server exactly once (the nudge reaches Sol once; the chat line, whose
# session died with the old server, is refused once by the new one) and the
# line sent before the crash is not sent again.
#
# Mina's program is held (SIGSTOP) while the server restarts, until Sol is
# back: the nudge can only be delivered to someone online, and without the
# hold it would depend on which of the two backoff timers fires first.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"
source "$(dirname "$0")/friends_lib.sh"

shot() { [ -n "${E2E_SHOTS:-}" ] && import -window root "$E2E_SHOTS/fault-restart-$1.png" || true; }
# count_in LOG TEXT — how many lines of LOG hold TEXT.
# wait_long CMD... — wait_for with three times its patience (a loaded machine).
wait_long() { for _ in 1 2 3; do wait_for "$@" && return 0; done; return 1; }
count_in() { grep -cF -- "$2" "$1" || true; }
# sol_count EVENT PYTHON-CONDITION-ON-p [FROM-LINE] — how many such events Sol heard.
sol_count() { friend_count "$E2E_TMP/sol.log" "$@"; }
sol_heard() { [ "$(sol_count "$@")" -ge 1 ]; }

t_start=$(date +%s)
start_xvfb 1280x720
start_openbox

signed_in_profile mina mina@example.com
mina_token=$(profile_token)
sol_token=$(session_token sol@example.com)
group=$(group_of "$mina_token" "$sol_token" Crew)
mina_id=$(user_id_of "$mina_token")
sol_id=$(user_id_of "$sol_token")
show_groups "$group"
port=${DEV_URL##*:}

start_friend "$sol_token" "$E2E_TMP/sol.log"
SOL_PID=$FRIEND_PID

mina_log="$E2E_TMP/mina.log"
start_nookling "$mina_log"
MINA_PID=$NOOKLING_PID
wait_for grep -qF '[startup] first cat drawn' "$mina_log" || fail "Mina has no cat"
wait_long log_has "$mina_log" "[PresenceSocketLayer] connected" || fail "Mina's socket did not connect"
# Mina's cat box at (100, 100); Sol's cat stands in her row to its right.
wait_for drawn 216 110 135 100 || fail "Sol is not in Mina's row"

# --- a chat asked for by Sol, accepted from Mina's toast ---
friend_says "[\"chat:request\",{\"group_id\":\"$group\",\"to_user_id\":\"$mina_id\"}]"
wait_for log_has "$mina_log" "chat request received:" || fail "Mina got no request"
sleep 0.5
click_at 1060 83
wait_for log_has "$mina_log" "socket emit: chat:accept" || fail "Mina's Accept sent nothing"
wait_for sol_heard chat:session:started 'True' || fail "no session for Sol"
wait_for drawn 878 220 390 460 || fail "no chat window"
sleep 0.5
click_at 1072 611
xdotool type --delay 30 "before the crash"
xdotool key Return
wait_for sol_heard chat:message:received "p.get('body') == 'before the crash'" ||
  fail "Sol did not get the first line"
shot 1-chatting

# --- the server dies ---
kill -9 "$DEVSERVER_PID"
wait "$DEVSERVER_PID" 2>/dev/null || true
wait_for log_has "$mina_log" "[SocketIoClient] connection lost:" || fail "Mina did not notice the loss"
grep -F "[SocketIoClient] connection lost:" "$mina_log" | head -n1
wait_for grep -q '"event":"connect_error"' "$E2E_TMP/sol.log" || fail "Sol did not notice the loss"

# While it is down: a line typed into the chat window, and a nudge on Sol's
# cat from the row's menu (the row stays from the last HTTP answers).
click_at 1072 611
xdotool type --delay 30 "while it was down"
xdotool key Return
wait_for sh -c "grep -F 'socket emit: chat:message' '$mina_log' | grep -qF '(17 characters)'" ||
  fail "Mina's Enter sent nothing while the server was down"
click_at 240 165 3
sleep 0.6
shot 2-menu-while-down
click_at 269 217 # "Nudge"
wait_for log_has "$mina_log" "socket emit: nudge:send" || fail "Mina's Nudge sent nothing"
sleep 0.3
shot 3-while-down
# And a new status line from the status editor, which sends nothing while
# disconnected: the next connection's announcement carries it.
xdotool mousemove --sync 143 82
sleep 0.3
xdotool click 1 # the bubble opens the status editor
wait_long drawn 365 360 50 20 || fail "the status editor did not open" # its Save button
sleep 0.5
xdotool key ctrl+a
xdotool type --delay 30 "saved while down"
click_at 391 371 # "Save"
sleep 0.5
[ "$(count_in "$mina_log" "[PresenceSocketLayer] connected")" -eq 1 ] ||
  fail "Mina connected again while the server was down"

# --- the server comes back on the same port and data; Sol first ---
kill -STOP "$MINA_PID"
sol_lines=$(wc -l <"$E2E_TMP/sol.log")
"$NOOKLING_DEVSERVER" --listen "127.0.0.1:$port" --data "$E2E_TMP/devdata" --link-interval 0 \
  >"$E2E_TMP/devserver2.log" 2>&1 &
DEVSERVER_PID=$!
E2E_PIDS+=($DEVSERVER_PID)
wait_for grep -q 'listening on http://127.0.0.1:' "$E2E_TMP/devserver2.log" ||
  fail "the server did not come back on port $port: $(cat "$E2E_TMP/devserver2.log")"
sol_back() { tail -n +$((sol_lines + 1)) "$E2E_TMP/sol.log" | grep -q '"event":"connect"'; }
wait_long sol_back || fail "Sol did not reconnect" # his backoff reaches 5 s
t_cont=$(date +%s%3N)
kill -CONT "$MINA_PID"
reconnected() { [ "$(count_in "$mina_log" "[PresenceSocketLayer] connected")" -ge 2 ]; }
wait_long reconnected && [ "$(count_in "$mina_log" "[PresenceSocketLayer] connected")" -eq 2 ] ||
  fail "Mina's socket did not reconnect: $(grep -F SocketIoClient "$mina_log" | tail -n 5)"
echo "Mina reconnected $(($(date +%s%3N) - t_cont)) ms after her program went on"
wait_long sol_heard presence:changed "p['user']['user_id'] == '$mina_id' and p['user']['state'] == 'online'" \
  "$sol_lines" || fail "Sol does not see Mina online after the restart"
sleep 2 # time for any second copy to arrive
shot 4-reconnected

# The nudge reached Sol once; the line typed while down was refused once by
# the new server (its session is gone) and shown to nobody; the line from
# before the crash was not sent again.
nudges=$(sol_count nudge:received "p.get('from', {}).get('user_id') == '$mina_id'")
[ "$nudges" -eq 1 ] || fail "Sol got $nudges nudges (want 1): $(grep nudge "$E2E_TMP/sol.log")"
refused=$(count_in "$E2E_TMP/devserver2.log" "chat:message ignored")
[ "$refused" -eq 1 ] || fail "the new server saw $refused chat lines (want 1)"
[ "$(sol_count chat:message:received "p.get('body') == 'while it was down'")" -eq 0 ] ||
  fail "the line for a dead session was delivered"
[ "$(sol_count chat:message:received "p.get('body') == 'before the crash'")" -eq 1 ] ||
  fail "the line from before the crash arrived twice"
[ "$(count_in "$mina_log" "socket emit: chat:message")" -eq 2 ] || fail "Mina emitted a line twice"
[ "$(count_in "$mina_log" "socket emit: nudge:send")" -eq 1 ] || fail "Mina emitted the nudge twice"
# After the restart Sol hears Mina's presence once, with the status saved
# while down, and only after the nudge her client had kept: buffered emits
# leave before the connect-time announcement.
order=$(python3 - "$E2E_TMP/sol.log" "$sol_lines" "$mina_id" <<'PY2'
import json, sys
seen = []
for i, line in enumerate(open(sys.argv[1])):
    if i < int(sys.argv[2]):
        continue
    try:
        e = json.loads(line)
    except ValueError:
        continue
    p = e.get("payload") or {}
    if e.get("event") == "nudge:received":
        seen.append("nudge")
    elif e.get("event") == "presence:changed" and p["user"]["user_id"] == sys.argv[3]:
        seen.append("presence:" + (p["user"].get("status") or {}).get("message", ""))
print(" ".join(seen))
PY2
)
echo "Sol heard after the restart: $order"
[ "$order" = "nudge presence:saved while down" ] || fail "Sol heard, in order: $order"
kill -0 "$MINA_PID" || fail "Mina's program is gone"
echo "server restart: ran $(($(date +%s) - t_start)) s"
echo "1 passed, 0 failed"
