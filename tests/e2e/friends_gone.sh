#!/usr/bin/env bash
# Friends who go stop standing in my row within two seconds. Bo and Sol
# (scripted friends on the presence socket, online) share the group Den with
# me and stand in its row beside my cat. Bo leaves the group over HTTP, as
# his groups panel would, and is gone from the row while still connected;
# he then signs out and does not come back. Sol deletes her account and her
# program signs out: the row empties.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"
source "$(dirname "$0")/friends_lib.sh"

shot() { [ -n "${E2E_SHOTS:-}" ] && import -window root -crop 420x260+60+40 +repage "$E2E_SHOTS/gone-$1.png" || true; }
# column N — the box of the N-th cat of the row right of my cat box at
# (100, 100): the sprite's box below the bubble, above the name.
column() { echo "$((216 + 76 * $1 + 8)) 128 56 70"; }
# follows WHAT CMD... — waits up to 10 s for CMD and prints how long it took;
# fails when it never holds or took more than two seconds.
follows() {
  local what=$1 t0 took
  shift
  t0=$(date +%s%3N)
  until "$@" || [ $(($(date +%s%3N) - t0)) -gt 10000 ]; do
    sleep 0.05
  done
  took=$(($(date +%s%3N) - t0))
  "$@" || fail "$what: not shown after $took ms"
  echo "$what: shown after $took ms"
  [ "$took" -le 2000 ] || fail "$what took $took ms"
}

start_xvfb 1280x720
start_openbox
signed_in_profile mina mina@example.com
mina_token=$(profile_token)
bo_token=$(session_token bo@example.com)
sol_token=$(session_token sol@example.com)
den=$(group_of "$mina_token" "$bo_token" Den)
join_group "$mina_token" "$den" "$sol_token"
show_groups "$den"

FRIEND_FIFO=$E2E_TMP/bo.in start_friend "$bo_token" "$E2E_TMP/bo.log"
BO_PID=$FRIEND_PID
FRIEND_FIFO=$E2E_TMP/sol.in start_friend "$sol_token" "$E2E_TMP/sol.log"
SOL_PID=$FRIEND_PID

log="$E2E_TMP/mina.log"
start_nookling "$log"
wait_for grep -qF '[startup] first cat drawn' "$log" || fail "no cat"
wait_for log_has "$log" "[PresenceSocketLayer] connected" || fail "no presence socket"
# Bo joined first: his cat in the first column, Sol's in the second.
wait_for drawn $(column 0) || fail "Bo is not in the row"
wait_for drawn $(column 1) || fail "Sol is not in the row"
sleep 0.5
shot 1-both

# --- Bo leaves Den while connected: only Sol is left, in the first column ---
# http_status METHOD PATH TOKEN [BODY] — the status of a presence call.
http_status() {
  curl -s -o /dev/null -w '%{http_code}' -X "$1" -H "Authorization: Bearer $3" \
    -H 'Content-Type: application/json' ${4:+-d "$4"} "$DEV_URL$2"
}
[ "$(http_status DELETE "/groups/$den/members/me" "$bo_token" '{"deleteGroupIfLastOwner":false}')" = 204 ] ||
  fail "Bo could not leave"
one_left() { gone $(column 1) && drawn $(column 0); }
follows "Bo left the group" one_left
shot 2-bo-left
# Signing out afterwards brings nothing back.
stop_pid "$BO_PID"
sleep 1.5
one_left || fail "the row changed after Bo signed out"

# --- Sol deletes her account; her program then signs out ---
[ "$(http_status DELETE /me "$sol_token")" = 204 ] || fail "Sol's account was not deleted"
stop_pid "$SOL_PID"
row_empty() { gone 200 60 200 170; }
follows "Sol deleted her account" row_empty
shot 3-sol-deleted
kill -0 "$NOOKLING_PID" || fail "the program is gone"
echo "1 passed, 0 failed"
