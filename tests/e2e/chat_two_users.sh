#!/usr/bin/env bash
# Two real programs on one desktop, chatting with real input: Mina and Bo each
# run Nookling with a profile of their own, both in one group with Sol (a
# scripted friend on the presence socket). Mina double-clicks Bo's cat, Bo
# accepts from the toast, both windows open; lines typed with real keys reach
# both sides (a two-line message keeps its break); Bo sees Mina typing; Mina
# closes her window and Bo's goes with it. Then a group chat of the three,
# left and rejoined, and a nudge from Mina: "야!" on her cat in Bo's row, Bo's
# notice, and the cooldown notice on Mina's side.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"
source "$(dirname "$0")/friends_lib.sh"

shot() { [ -n "${E2E_SHOTS:-}" ] && import -window root "$E2E_SHOTS/chat-$1.png" || true; }

start_xvfb 1280x720
start_openbox
# A cooldown that outlasts a slow machine's steps from one nudge to the next.
export DEVSERVER_ARGS="--nudge-cooldown-ms 60000"

signed_in_profile mina mina@example.com
mina_token=$(profile_token)
mina_profile=$XDG_DATA_HOME
signed_in_profile bo bo@example.com
bo_token=$(profile_token)
sol_token=$(session_token sol@example.com)
group=$(group_of "$mina_token" "$bo_token" Crew)
join_group "$mina_token" "$group" "$sol_token"
mina_id=$(user_id_of "$mina_token")
bo_id=$(user_id_of "$bo_token")
sol_id=$(user_id_of "$sol_token")
show_groups "$group" # Bo's profile
XDG_DATA_HOME=$mina_profile show_groups "$group"

start_friend "$sol_token" "$E2E_TMP/sol.log"
friend_says '["presence:update",{"state":"online","status":{"message":"here","mood":"neutral","motion":"idle","is_afk":false}}]'

# Mina first; her cat is dragged right so that Bo's cat, which starts where
# hers did, stands apart: Bo's cat box at (100, 100), Mina's at (420, 100),
# each with the other two in a row to its right.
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
wait_for log_has "$bo_log" "[PresenceSocketLayer] connected" || fail "Bo's socket did not connect"
wait_for drawn 536 110 135 100 || fail "Mina's row is empty"
wait_for drawn 216 110 135 100 || fail "Bo's row is empty"
shot 1-both

# --- a direct chat: Mina double-clicks Bo's cat in her row ---
xdotool mousemove --sync 560 165
sleep 0.3
xdotool click --repeat 2 --delay 80 1
wait_for log_has "$mina_log" "socket emit: chat:request" || fail "Mina's double click sent no request"
wait_for log_has "$bo_log" "chat request received:" || fail "Bo got no request"
sleep 0.5
shot 2-request
# Mina's toast lies over Bo's in the same corner; Bo nudges his own cat a
# little, which brings his window to the front, and accepts.
drag 148 160 148 170
click_at 1060 83
wait_for log_has "$bo_log" "socket emit: chat:accept" || fail "Bo's Accept sent nothing"
# Both windows open at the bottom right; Bo moves his by its title bar.
wait_for drawn 878 220 390 460 || fail "no chat window"
sleep 0.5
shot 3-accepted
drag 1000 232 422 252
sleep 0.5
shot 4-both-windows

# --- messages with real keys; Bo sees Mina typing ---
row_height() { # X Y — height of what is drawn in a window's feed
  local b
  b=$(bbox_non_white $(($1 + 10)) $(($2 + 150)) 370 190)
  b=${b#*x}
  echo "${b%%+*}"
}
drawn 310 390 370 190 && fail "Bo's feed is not empty before anything was said"
click_at 1072 611
xdotool type --delay 40 "hello bo"
wait_for drawn 310 390 370 190 || fail "Bo sees no typing row"
shot 5-typing
# The typing row goes 900 ms after the last key.
feed_empty() { ! drawn 310 390 370 190; }
wait_for feed_empty || fail "Bo's typing row did not go"
xdotool key shift+Return
xdotool type --delay 40 "line two"
xdotool key Return
wait_for log_has "$mina_log" "socket emit: chat:message" || fail "Mina's Enter sent nothing"
grep -F "socket emit: chat:message" "$mina_log" | grep -qF "(17 characters)" ||
  fail "the message lost its line break: $(grep -F 'chat:message' "$mina_log")"
wait_for drawn 310 390 370 190 || fail "Bo's feed shows no message"
sleep 0.5
two_lines=$(row_height 300 240)
click_at 494 631
xdotool type --delay 40 "hi mina"
xdotool key Return
wait_for log_has "$bo_log" "socket emit: chat:message" || fail "Bo's Enter sent nothing"
sleep 0.8
shot 6-messages
# Bo's feed: Mina's two-line row, then his own one-line row under it.
both_rows=$(row_height 300 240)
one_line=$((both_rows - two_lines - 6))
echo "rows: two lines ${two_lines} px, one line ${one_line} px"
[ "$two_lines" -ge $((one_line * 3 / 2)) ] || fail "Mina's message is not two lines on Bo's side"
# Mina's feed has both rows too.
[ "$(row_height 878 220)" -eq "$both_rows" ] || fail "Mina's feed differs: $(row_height 878 220) vs $both_rows"

# --- Mina closes her window: a direct chat ends for both ---
click_at 1246 238
wait_for log_has "$mina_log" "socket emit: chat:close" || fail "Mina's close sent nothing"
wait_for gone 300 240 390 460 || fail "Bo's window stayed after Mina closed hers"
gone 878 220 390 460 || fail "Mina's window is still there"
shot 7-closed

# --- a group chat of the three: Mina asks from her row's group label ---
sol_request() { # the id of the last request Sol received
  python3 - "$E2E_TMP/sol.log" <<'PY'
import json, sys
rid = ""
for line in open(sys.argv[1]):
    try:
        e = json.loads(line)
    except ValueError:
        continue
    if e.get("event") == "chat:request:received":
        rid = (e.get("payload") or {}).get("request_id", "")
print(rid)
PY
}
sol_heard() { # EVENT CONDITION — Sol's log has such an event
  [ "$(friend_count "$E2E_TMP/sol.log" "$1" "$2")" -ge 1 ]
}
click_at 540 76 3
sleep 0.6
shot 8-group-menu
click_at 569 102 # "Group chat"
wait_for log_has "$mina_log" "socket emit: chat:group:request" || fail "Mina's Group chat sent nothing"
wait_for sh -c "[ -n \"\$(grep -c chat:request:received '$E2E_TMP/sol.log' | grep -v '^0')\" ]" ||
  fail "Sol got no group invite"
[ -n "${E2E_SHOTS:-}" ] && sleep 0.5
shot 8b-group-pending # Mina's toasts: "Waiting for ... to join group chat."
friend_says "[\"chat:accept\",{\"request_id\":\"$(sol_request)\"}]"
wait_for grep -c "chat request received:" "$bo_log" >/dev/null
sleep 0.5
drag 148 170 148 160 # Bo to the front again
click_at 1060 83
wait_for sol_heard chat:session:started 'p.get("kind") == "group"' || fail "no group session for Sol"
wait_for drawn 878 220 390 460 || fail "no group window"
sleep 1
shot 9-group
# Bo's window lies over Mina's; he leaves the chat by closing it.
click_at 1246 238
wait_for sol_heard chat:participant:left "p.get('user_id') == '$bo_id'" || fail "Sol did not hear Bo leave"
sleep 0.5
shot 10-bo-left
# Mina writes two lines to the group; Sol gets them with the break.
click_at 1072 611
xdotool type --delay 30 "all here?"
xdotool key shift+Return
xdotool type --delay 30 "bo left"
xdotool key Return
wait_for sol_heard chat:message:received "p.get('body') == 'all here?\\nbo left'" ||
  fail "Sol did not get Mina's two lines: $(grep message "$E2E_TMP/sol.log")"
# Bo rejoins from the group label of his row.
click_at 220 76 3
sleep 0.6
click_at 249 100
wait_for sol_heard chat:participant:rejoined "p.get('user_id') == '$bo_id'" || fail "Bo did not rejoin"
sleep 1
shot 11-rejoined

# --- a nudge from Mina: "야!" on her cat in Bo's row for 1600 ms ---
click_at 1246 238 # Bo closes the group chat; Mina's stays
yell_sum() { # the bubble over Mina's cat in Bo's row
  import -window root -crop 70x26+200+92 +repage "$E2E_TMP/yell.png"
  md5sum <"$E2E_TMP/yell.png"
}
calm=$(yell_sum)
notice_sum() { # the notice line in the top-right corner
  import -window root -crop 250x60+1012+10 +repage "$E2E_TMP/notice.png"
  md5sum <"$E2E_TMP/notice.png"
}
click_at 560 165 3
sleep 0.6
xdotool mousemove --sync 589 217
sleep 0.25
t0=$(date +%s%3N)
xdotool click 1 # "Nudge"
on="" off=""
for _ in $(seq 80); do
  now=$(date +%s%3N)
  if [ "$(yell_sum)" != "$calm" ]; then
    [ -n "$on" ] || { on=$now; shot 12-nudged; }
  elif [ -n "$on" ]; then
    off=$now
    break
  fi
  sleep 0.03
done
[ -n "$on" ] || fail "no yell on Mina's cat in Bo's row"
[ -n "$off" ] || fail "the yell did not end"
echo "yell shown $((on - t0)) ms after the click, for $((off - on)) ms"
[ $((off - on)) -ge 1300 ] && [ $((off - on)) -le 2100 ] || fail "the yell lasted $((off - on)) ms"
log_has "$mina_log" "socket emit: nudge:send" || fail "Mina's Nudge sent nothing"
# Both notices sit in the top-right corner: Mina's window is in front now
# ("Nudged bo."); Bo's is brought to the front by the window manager.
mina_notice=$(notice_sum)
[ -n "${E2E_SHOTS:-}" ] && cp "$E2E_TMP/notice.png" "$E2E_SHOTS/chat-13-notice-mina.png"
for id in $(xdotool search --all --pid "$BO_PID" --classname '^nookling$'); do
  read -r _ _ w _ < <(window_geometry "$id")
  [ "$w" -gt 1000 ] && xdotool windowraise "$id"
done
sleep 0.3
bo_notice=$(notice_sum)
[ -n "${E2E_SHOTS:-}" ] && cp "$E2E_TMP/notice.png" "$E2E_SHOTS/chat-14-notice-bo.png"
[ "$bo_notice" != "$mina_notice" ] || fail "Bo shows no notice of his own"
# A second nudge meets the cooldown, and Mina is told (once both notices
# above have gone, so that only hers can show).
notices_gone() { gone 1012 10 250 60; }
wait_for notices_gone || fail "the nudge notices stayed"
click_at 560 165 3
sleep 0.6
click_at 589 217
wait_for drawn 1012 10 250 60 || fail "no cooldown notice on Mina's side"
sleep 0.3
cool=$(notice_sum)
[ -n "${E2E_SHOTS:-}" ] && cp "$E2E_TMP/notice.png" "$E2E_SHOTS/chat-15-cooldown.png"
[ "$cool" != "$mina_notice" ] && [ "$cool" != "$bo_notice" ] || fail "the cooldown notice is not Mina's own"
[ "$(yell_sum)" = "$calm" ] || fail "a refused nudge made Mina's cat yell"
echo "1 passed, 0 failed"
