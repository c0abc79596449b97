#!/usr/bin/env bash
# Two real programs on one desktop, chatting with real input: Mina and Bo each
# run Nookling with a profile of their own, both in one group with Sol (a
# scripted friend on the presence socket). Mina double-clicks Bo's cat, Bo
# accepts from the toast, both windows open; lines typed with real keys reach
# both sides (a two-line message keeps its break); Bo sees Mina typing; Mina
# closes her window and Bo's window says so. Then a group chat of the three,
# left and rejoined, and a nudge from Mina: "야!" on her cat in Bo's row, Bo's
# notice, and the cooldown notice on Mina's side.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"
source "$(dirname "$0")/friends_lib.sh"

shot() { [ -n "${E2E_SHOTS:-}" ] && import -window root "$E2E_SHOTS/chat-$1.png" || true; }
click_at() { # X Y [BUTTON]
  xdotool mousemove --sync "$1" "$2"
  sleep 0.25
  xdotool click "${3:-1}"
}

start_xvfb 1280x720
start_openbox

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

# Mina first; her cat is dragged to the middle so that Bo's cat, which
# starts where hers did, stands apart.
use_profile mina
mina_log="$E2E_TMP/mina.log"
start_nookling "$mina_log"
MINA_PID=$NOOKLING_PID
wait_for grep -qF '[startup] first cat drawn' "$mina_log" || fail "Mina has no cat"
sleep 0.5
xdotool mousemove --sync 148 160
sleep 0.2
xdotool mousedown 1
for p in "300 200" "450 300" "585 420"; do
  # shellcheck disable=SC2086
  xdotool mousemove --sync $p
  sleep 0.1
done
xdotool mouseup 1
sleep 0.5
# Mina's cat box now starts at (537, 360); her row stands right of it.

use_profile bo
bo_log="$E2E_TMP/bo.log"
start_nookling "$bo_log"
BO_PID=$NOOKLING_PID
wait_for grep -qF '[startup] first cat drawn' "$bo_log" || fail "Bo has no cat"
wait_for log_has "$bo_log" "[PresenceSocketLayer] connected" || fail "Bo's socket did not connect"
sleep 2
shot 1-both

# --- a direct chat: Mina double-clicks Bo's cat in her row ---
xdotool mousemove --sync 678 428
sleep 0.3
xdotool click --repeat 2 --delay 80 1
wait_for log_has "$mina_log" "socket emit: chat:request" || fail "Mina's double click sent no request"
wait_for log_has "$bo_log" "chat request received:" || fail "Bo got no request"
sleep 0.5
shot 2-request
