#!/usr/bin/env bash
# The profile's store file damaged between two runs: cut to half its bytes,
# cut to nothing, and overwritten with random bytes. Each time the program
# starts with the defaults (no friend row, since no group is remembered as
# shown), stays up, and its next write (the friend lists, written at start)
# leaves a whole JSON object of strings in the file again.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"
source "$(dirname "$0")/friends_lib.sh"

shot() { [ -n "${E2E_SHOTS:-}" ] && import -window root "$E2E_SHOTS/fault-store-$1.png" || true; }
wait_long() { for _ in 1 2 3; do wait_for "$@" && return 0; done; return 1; }
# store_value KEY — the key's value in the store file; fails unless the file
# is a JSON object whose values are all strings.
store_value() {
  python3 - "$store" "$1" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
assert isinstance(d, dict) and all(isinstance(v, str) for v in d.values())
print(d[sys.argv[2]])
PY
}
store_whole() { store_value nookling.hiddenFriends.v1 >/dev/null; }

t_start=$(date +%s)
start_xvfb 1280x720
start_openbox

signed_in_profile mina mina@example.com
mina_token=$(profile_token)
sol_token=$(session_token sol@example.com)
group=$(group_of "$mina_token" "$sol_token" Crew)
show_groups "$group"
store="$XDG_DATA_HOME/Nookling/localstore.json"
start_friend "$sol_token" "$E2E_TMP/sol.log"

# run LABEL — starts the program, waits for its cat and the store's first
# write, and leaves it running (NOOKLING_PID).
run() {
  local log="$E2E_TMP/mina-$1.log"
  start_nookling "$log"
  wait_long log_has "$log" '[startup] first cat drawn' || fail "$1: no cat: $(tail -n 5 "$log")"
  wait_long log_has "$log" "[PresenceSocketLayer] connected" || fail "$1: the socket did not connect"
  wait_long store_whole || fail "$1: the store was not written whole: $(head -c 200 "$store" | od -c | head)"
}

# --- a sound store: Sol's row is shown ---
run sound
wait_long drawn 216 110 135 100 || fail "Sol's row is missing with a sound store"
[ "$(store_value nookling.visibleGroupIds.v1)" = "[\"$group\"]" ] || fail "the shown group was not kept"
shot 1-sound
stop_pid "$NOOKLING_PID"
cp "$store" "$E2E_TMP/sound.json"
size=$(stat -c %s "$E2E_TMP/sound.json")

for damage in half empty garbage; do
  case $damage in
  half) head -c $((size / 2)) "$E2E_TMP/sound.json" >"$store" ;;
  empty) : >"$store" ;;
  garbage) head -c 4096 /dev/urandom >"$store" ;;
  esac
  echo "$damage: $(stat -c %s "$store") bytes"
  run "$damage"
  sleep 1.5 # the friends layer has had its answers
  kill -0 "$NOOKLING_PID" 2>/dev/null || fail "$damage: the program died"
  [ "$(store_value nookling.visibleGroupIds.v1)" = "[]" ] ||
    fail "$damage: the shown groups are not the default: $(store_value nookling.visibleGroupIds.v1)"
  [ "$(store_value nookling.memberOrders.v1)" = "{}" ] || fail "$damage: member orders are not the default"
  drawn 216 110 135 100 && fail "$damage: a friend row is shown from a damaged store"
  shot "2-$damage"
  stop_pid "$NOOKLING_PID"
  cp "$E2E_TMP/sound.json" "$store"
done
echo "store damage: ran $(($(date +%s) - t_start)) s"
echo "1 passed, 0 failed"
