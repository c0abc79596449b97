#!/usr/bin/env bash
# The whole program beside the trivial native floor (bench/floor), on one
# 1920x1080 Xvfb display under openbox and xcompmgr (a desktop as the tests
# run it; COMPOSITOR=0 for a bare X server, where the program clips its
# window's shape to what it draws), one after the other:
#   floor      the floor program idle for SECONDS;
#   idle       the program signed in (stored session) with twelve friends in
#              four rows, all online and working, idle for SECONDS;
#   chat       then two friends ask to chat, the request toasts are accepted
#              with real clicks, and both friends send a message every second
#              for SECONDS.
# For each: CPU share of one core, wake-ups per second (voluntary context
# switches of all threads), PSS, anonymous memory and RSS at the end (PSS
# shares libraries with whatever else runs; anonymous memory does not), what the window repaints
# (XDamage rectangles and pixels per second), and start-up to the first drawn
# cat. Usage: bench/whole_app.sh [build dir] [seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-$here/../build}
SECS=${2:-60}
NOOKLING=$BUILD/app/nookling
FLOOR=$BUILD/bench/nookling-floor
NOOKLING_DEVSERVER=$BUILD/devserver/nookling-server
SCREEN_W=1920
source "$here/../tests/e2e/lib.sh"
source "$here/../tests/e2e/signin_lib.sh"
source "$here/../tests/e2e/friends_lib.sh"
source "$here/bench_lib.sh"
for f in "$NOOKLING" "$FLOOR" "$NOOKLING_DEVSERVER"; do [ -x "$f" ] || fail "missing $f"; done

start_xvfb ${SCREEN_W}x1080
desktop="no window manager, no compositor"
if [ "${COMPOSITOR:-1}" = 1 ]; then
  start_openbox
  start_xcompmgr
  desktop="openbox and xcompmgr"
fi
declare -A R # results: R[phase.figure]

# damage_of WINDOW SECONDS OUT — the repaint meter over the same window, in the background.
damage_of() { python3 "$here/damage_meter.py" "$1" "$2" 70 >"$3" & }
record() { # PHASE STARTUP DAMAGEFILE
  R[$1.cpu]=$CPU R[$1.wps]=$WPS R[$1.pss]=$PSS_MB R[$1.anon]=$ANON_MB R[$1.rss]=$RSS_MB R[$1.start]=$2
  R[$1.damage]=$(cat "$3")
}

# --- the floor ------------------------------------------------------------
echo "floor: ${SECS} s idle" >&2
t0=$(date +%s%3N)
"$FLOOR" >"$E2E_TMP/floor.log" 2>&1 &
floor_pid=$!
E2E_PIDS+=($floor_pid)
start=$(first_drawn "$E2E_TMP/floor.log" "$t0") || fail "the floor never drew"
sleep 2
win=$(xdotool search --classname '^nookling-floor$' | head -n1)
damage_of "$win" "$SECS" "$E2E_TMP/floor.damage"
measure "$floor_pid" "$SECS"
wait $! 2>/dev/null || true
record floor "$start" "$E2E_TMP/floor.damage"
stop_pid "$floor_pid"

# --- the program, signed in with twelve friends ---------------------------
echo "nookling: twelve friends, ${SECS} s idle" >&2
signed_in_profile bench bench@example.com
make_friends 12
for i in "${!FRIEND_FDS[@]}"; do presence_of "$i" online working false; done
me=$(my_user_id)
log="$E2E_TMP/nookling.log"
t0=$(date +%s%3N)
start_nookling "$log"
pid=$NOOKLING_PID
start=$(first_drawn "$log" "$t0") || fail "the cat was never drawn"
# The rows load after the first paint; let them settle.
sleep 5
win=$(overlay_window)
damage_of "$win" "$SECS" "$E2E_TMP/idle.damage"
measure "$pid" "$SECS"
wait $! 2>/dev/null || true
record idle "$start" "$E2E_TMP/idle.damage"

# --- two chat windows, a message a second --------------------------------
echo "nookling: two chats, ${SECS} s of messages" >&2
chatters=(1 4) # one friend of group 0 and one of group 1
sids=()
for c in "${chatters[@]}"; do
  say "$c" "[\"chat:request\",{\"group_id\":\"${FRIEND_GROUP[c]}\",\"to_user_id\":\"$me\"}]"
  wait_for grep -q '"event":"chat:request:sent"' "${FRIEND_LOGS[c]}" || fail "no chat request sent"
  sleep 0.5
  wait_for accept_toast || fail "no chat request toast to accept"
  wait_for last_session_id "${FRIEND_LOGS[c]}" || fail "the chat with friend $c never started"
  sids+=("$(last_session_id "${FRIEND_LOGS[c]}")")
done
sleep 1
(
  for ((n = 1; n <= SECS + 2; n++)); do
    for k in "${!chatters[@]}"; do
      say "${chatters[k]}" "[\"chat:message\",{\"session_id\":\"${sids[k]}\",\"body\":\"message $n from a friend\"}]"
    done
    sleep 1
  done
) &
talk=$!
E2E_PIDS+=($talk)
sleep 1
damage_of "$win" "$SECS" "$E2E_TMP/chat.damage"
measure "$pid" "$SECS"
wait $! 2>/dev/null || true
record chat "$start" "$E2E_TMP/chat.damage"
stop_pid "$talk"
got=$(grep -c '"event":"chat:message:received"' "${FRIEND_LOGS[${chatters[0]}]}" || true)
[ "$got" -ge "$SECS" ] || echo "warning: only $got messages echoed in chat 1" >&2

# --- the table -------------------------------------------------------------
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b > 0) printf "%.1fx", a / b; else print "-" }'; }
echo
echo "whole-app benchmark (${SECS} s per phase, ${SCREEN_W}x1080 Xvfb, $desktop)"
printf '%-22s %10s %12s %12s %10s %10s\n' "" floor "idle (12)" "2 chats" "idle/flr" "chat/flr"
row() { # LABEL KEY UNIT
  printf '%-22s %10s %12s %12s %10s %10s\n' "$1" "${R[floor.$2]}$3" "${R[idle.$2]}$3" \
    "${R[chat.$2]}$3" "$(ratio "${R[idle.$2]}" "${R[floor.$2]}")" "$(ratio "${R[chat.$2]}" "${R[floor.$2]}")"
}
row "cpu (% of one core)" cpu ""
row "wake-ups / s" wps ""
row "pss (MB)" pss ""
row "anonymous (MB)" anon ""
row "rss (MB)" rss ""
printf '%-22s %10s %12s\n' "start -> first cat" "${R[floor.start]} ms" "${R[idle.start]} ms"
echo "repaints (XDamage):"
for p in floor idle chat; do printf '  %-6s %s\n' "$p" "${R[$p.damage]}"; done
